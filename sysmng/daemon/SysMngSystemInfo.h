#pragma once

// Readers of the system information: host name, software version, boot
// mode and partition, free space, board temperature and fan speed. Files are
// the appliance's fixed paths under the root prefix; the sensors are read
// through the board's I2C bus and thermal zone. Each returns 0 on success
// and 1 on failure unless it says otherwise.

#include <cstddef>
#include <cstdint>

enum SysMngBootMode {
    SYSMNG_BOOT_NAND_A = 0,
    SYSMNG_BOOT_NAND_B = 1,
    SYSMNG_BOOT_FACTORY = 2,
    SYSMNG_BOOT_NETWORK = 3,
};

enum SysMngPartition {
    SYSMNG_PART_UBOOT_CURRENT = 0,
    SYSMNG_PART_UBOOT_ENV = 1,
    SYSMNG_PART_ROOTFS_FACTORY = 2,
    SYSMNG_PART_ROOTFS_A = 3,
    SYSMNG_PART_ROOTFS_B = 4,
    SYSMNG_PART_CONF = 5,
    SYSMNG_PART_LOGS = 6,
    SYSMNG_PART_INITRD = 7,
    SYSMNG_PART_NFS = 8,
};

int get_hostname_info(char* buffer, size_t size);
int get_version_info(char* buffer, size_t size, int factory);
int get_boot_mode(int* mode);
int get_boot_info(int* mode, int* partition, int* root);
const char* print_boot_mode(int mode);
const char* print_part_name(int partition);

// Boot mode and partition of a kernel command line; 0 or 1.
int sysmng_parse_cmdline(const char* cmdline, int* mode, int* partition);

// Free bytes of the file system holding the appliance path; 0 on error, and
// the largest value when the count does not fit.
uint32_t get_free_space(const char* path);
// Block size times blocks, saturated to 32 bits.
uint32_t sysmng_saturated_bytes(unsigned long long blockSize, unsigned long long blocks);

// Sensors 0 and 1: the I2C sensor's remote and local temperature; sensor 2:
// the SoC's thermal zone. Degrees Celsius.
int get_board_temp(int sensor, int* value);
int get_fan_speed(int* value);

// The first four bytes of the running program's build ID (the linker's GNU
// build ID note) as a big-endian number, so that it reads as the ID's first
// eight hexadecimal digits; it changes with every build whose code differs.
// 1 for a program linked without one.
uint32_t sysmng_software_build();
