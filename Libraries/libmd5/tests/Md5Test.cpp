// The one MD5 of the system (RTSP Digest, nonces and the web user's
// digest file): RFC 1321's test suite and lengths around the padding.

#include "Md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Md5, KnownDigests)
{
    struct Case {
        char const* text;
        char const* digest;
    };
    // RFC 1321's test suite, and lengths around the padding boundary.
    Case const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (Case const& c : cases) {
        char out[33];
        ASSERT_TRUE(md5_hex(c.text, std::strlen(c.text), out, sizeof out));
        EXPECT_STREQ(out, c.digest) << c.text;
    }
    char small[32] = "untouched";
    EXPECT_FALSE(md5_hex("a", 1, small, sizeof small));
    EXPECT_STREQ(small, "untouched");
}

TEST(Md5, LengthsAroundTheBlockBoundaries)
{
    // Digests of runs of "a" taken from coreutils' md5sum.
    struct Case {
        std::size_t length;
        char const* digest;
    };
    Case const cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (Case const& c : cases) {
        std::string const text(c.length, 'a');
        char out[40];
        ASSERT_TRUE(md5_hex(text.data(), text.size(), out, sizeof out)) << c.length;
        EXPECT_STREQ(out, c.digest) << c.length;
    }
}

}  // namespace
