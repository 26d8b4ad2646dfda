#pragma once

// One printed report: lines of "label : value" whose labels are padded to one
// width, with headers and blank lines between them, after "Received data:".

#include "CmdGeneral.h"

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

class c_report
{
public:
    // A "label : value" line.
    void add(const char* label, std::string value);
    void addf(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A line printed as it is (headers, blank lines, counts).
    void line(std::string text);
    void print() const;

private:
    // An empty label marks a line printed as it is.
    std::vector<std::pair<std::string, std::string>> m_lines;
};

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A value name, or `unknown` for a value outside the table.
std::string name_or(int32_t value, const _enum_value_t* values, const char* unknown);
const char* on_off(bool on);   // "On" / "Off"
const char* yes_no(bool yes);  // "yes" / "no"

// The stream address as a URL: scheme, address (bracketed when it holds a
// colon), port and "/path" when `path` is not empty.
std::string print_url(uint32_t protocol, const char* address, uint32_t port, const char* path);
std::string print_url_scheme(const char* scheme, const char* address, uint32_t port,
                             const char* path);

// Every secret shows as the same mask, so its length is not told either.
inline const char* kSecretMask = "********";

// Tables the reports and the argument tables share.
extern const _enum_value_t val_stream_type[];
extern const _enum_value_t val_stream_iface[];
extern const _enum_value_t val_fw_iface[];
extern const _enum_value_t val_hd_mode[];
extern const _enum_value_t val_sd_mode[];
extern const _enum_value_t val_disp[];
extern const _enum_value_t val_hdmi[];
extern const _enum_value_t val_pair[];

// The stream list report (also the answer to a stream change).
void print_stream_report(const uint8_t* data, uint32_t length);
void print_config_report(const uint8_t* data, uint32_t length);
