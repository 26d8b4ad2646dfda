// A program that calls nothing of the simulator: it only reaches the board's
// EEPROM through the system-call port, as the board code does.
//   probe present          "yes" when the EEPROM file opens, else "no"
//   probe poke OFFSET BYTE writes one byte
//   probe peek OFFSET      prints one byte in decimal
//   probe devices          "yes" when the key device and the watchdog open

#include "sysport/SysPort.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "devices") == 0) {
        const int key = sp_open_fixed("/dev/input/event0", O_RDONLY);
        const int watchdog = sp_open_fixed("/dev/watchdog", O_RDWR);
        std::printf("%s\n", key >= 0 && watchdog >= 0 ? "yes" : "no");
        return 0;
    }
    const int fd = sp_open_fixed("/sys/bus/i2c/drivers/at24/1-0054/eeprom", O_RDWR);
    if (argc >= 2 && std::strcmp(argv[1], "present") == 0) {
        std::printf("%s\n", fd >= 0 ? "yes" : "no");
        return 0;
    }
    if (fd < 0)
        return 2;
    unsigned char byte = 0;
    int status = 1;
    if (argc == 4 && std::strcmp(argv[1], "poke") == 0) {
        byte = static_cast<unsigned char>(std::strtoul(argv[3], nullptr, 0));
        status = sp_pwrite(fd, &byte, 1, std::atol(argv[2])) == 1 ? 0 : 1;
    } else if (argc == 3 && std::strcmp(argv[1], "peek") == 0) {
        if (sp_pread(fd, &byte, 1, std::atol(argv[2])) == 1) {
            std::printf("%u\n", byte);
            status = 0;
        }
    }
    sp_close(fd);
    return status;
}
