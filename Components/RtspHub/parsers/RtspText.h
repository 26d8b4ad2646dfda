#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Small in-place text helpers of the RTSP and SDP code. They keep no state
// and may run on any thread.

// Lower-cases up to the stop character (not included) or the end.
void lower_until(char* text, char stop);
// Skips leading double quotes and cuts trailing ones; returns the new start.
char* unquote(char* text);
// Skips leading and cuts trailing white space; returns the new start.
char* trim_blanks(char* text);

// Upper-case hexadecimal, two digits a byte, NUL-terminated; out holds at
// least 2 x count + 1 bytes.
void hex_dump(std::uint8_t const* bytes, std::size_t count, char* out);

// Copies at most size - 1 bytes of text (stopping at its NUL) and always
// NUL-terminates; size 0 writes nothing. Returns the bytes copied.
std::size_t copy_bounded(char* out, std::size_t size, char const* text, std::size_t length);

// Appends the formatted text, however long, to text.
void append_vformat(std::string& text, char const* format, va_list args);
