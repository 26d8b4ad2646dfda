#pragma once

// Attribute numbers: written as decimal text; read as decimal (optionally
// signed) or as hexadecimal after "0x", with surrounding white space
// allowed and nothing else. A 32-bit hexadecimal value up to 0xFFFFFFFF is
// taken as its bit pattern (flag words), a 64-bit one up to
// 0xFFFFFFFFFFFFFFFF likewise. Both answer false, leaving *value alone, for
// text that is not such a number or is out of range.
bool ParseXmlInt32(char const* text, int* value);
bool ParseXmlInt64(char const* text, long long* value);
