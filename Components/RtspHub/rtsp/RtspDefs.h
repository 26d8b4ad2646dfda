#pragma once

// The product text: the Digest realm, the "Server" header and the SDP tool.
inline constexpr char kRtspProduct[] = "RTSP HUB svn-93885";

// Characters of nonces, RTSP session identifiers and tunnel cookies.
inline constexpr char kRtspTokenAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.+";
inline constexpr unsigned int kRtspTokenAlphabetSize = sizeof kRtspTokenAlphabet - 1;
static_assert(kRtspTokenAlphabetSize == 66, "the token alphabet has 66 characters");

// Lengths of the drawn tokens, without the NUL.
inline constexpr unsigned int kRtspNonceLength = 32;
inline constexpr unsigned int kRtspSessionIdLength = 15;
inline constexpr unsigned int kRtspCookieLength = 31;
