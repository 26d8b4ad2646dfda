#pragma once

// The text checks every settings record's validation uses. Each returns 0
// for a valid text and 1 otherwise; the address checks rewrite a valid text
// in its canonical form. The field must already end inside its bytes.

#include <cstddef>
#include <cstdint>
#include <string>

// "a.b.c.d", each at most 255; rewritten as "%u.%u.%u.%u". `bytes` (may be
// null) receives the four numbers.
int sysmng_check_ipv4(char* text, std::size_t size, uint8_t* bytes = nullptr);
// Groups of hex digits with at most one "::" and an optional IPv4 tail;
// rewritten as eight upper-case four-digit groups.
int sysmng_check_ipv6(char* text, std::size_t size);
// IPv4 first, then IPv6.
int sysmng_check_ip(char* text, std::size_t size);
// day.month.year (year 2015 to 2035).
int sysmng_check_date(const char* text);
// day.month; `day` and `month` (may be null) receive the values.
int sysmng_check_day_month(const char* text, unsigned* day = nullptr, unsigned* month = nullptr);
// hours:minutes:seconds.
int sysmng_check_time(const char* text);

// "1 day 0 hours", "24 hours 0 minutes", "60 seconds", "Unknown", ...
std::string sysmng_uptime_text(uint64_t seconds);

template <std::size_t N>
int sysmng_check_ipv4(char (&field)[N], uint8_t* bytes = nullptr)
{
    return sysmng_check_ipv4(field, N, bytes);
}
template <std::size_t N>
int sysmng_check_ipv6(char (&field)[N])
{
    return sysmng_check_ipv6(field, N);
}
template <std::size_t N>
int sysmng_check_ip(char (&field)[N])
{
    return sysmng_check_ip(field, N);
}
