/*
 * Checks the Digest helpers from both ends. digest_ha1 (MD5 of "user:realm:password") and
 * digest_response (MD5 of "HA1:nonce:MD5(method:uri)") are compared with values that a Python
 * script computes for the same rows. check_digest is then fed headers that each differ from a
 * correct one in a single input, and read_digest_directives is fed malformed directive lists. A
 * challenge from digest_challenge is parsed, answered with authorization_line and verified by
 * check_digest. Finally, the tests check which client refusals are logged and where long realm and
 * nonce values are cut.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Digest.h"
#include "RtspDefs.h"
#include "bvtest/RecordingTraceChannel.h"
#include "bvtest/RunCommand.h"

namespace {

// One input row. Every field is pasted verbatim into a single-quoted Python literal, so none may
// contain a quote or a backslash.
struct Credentials {
    char const* user;
    char const* realm;
    char const* password;
    char const* nonce;
    char const* method;
    char const* uri;
};

// The rows vary the realm and include a password with ':' and '@', an IPv6 URI, all-empty fields,
// non-ASCII bytes and a URI with a query. The non-ASCII bytes must be valid UTF-8, because Python
// reads the script as text and .encode() writes it back as UTF-8 before hashing.
Credentials const kCredentials[] = {
    {"admin", kRtspProduct, "secret", "5ff90b420beab93e8645c5f734037872", "DESCRIBE",
     "rtsp://127.0.0.1:554/live"},
    {"operator", "RTSP Server", "p@ss:word", "abc", "SETUP", "rtsp://[::1]:8554/live/track1"},
    {"", "", "", "", "PLAY", ""},
    {"\xc3\xa9l\xc3\xa8ve", "R", "mot de passe", "n-o_n.c+e", "TEARDOWN", "rtsp://h/x?y=1&z"},
};

// H(A1) and the response for every row, computed by Python's hashlib.
std::vector<std::string> pythonDigests()
{
    std::ostringstream script;
    script << "import hashlib\n"
              "h = lambda s: hashlib.md5(s.encode()).hexdigest()\n"
              "rows = [\n";
    // One tuple per row, in kCredentials order, so the printed lines follow the array indices.
    for (Credentials const& c : kCredentials)
        script << "  ('" << c.user << "','" << c.realm << "','" << c.password << "','" << c.nonce
               << "','" << c.method << "','" << c.uri << "'),\n";
    // Each row prints two words, H(A1) then the response, so row i lands at words 2i and 2i+1.
    script << "]\n"
              "for u, r, p, n, m, uri in rows:\n"
              "  ha1 = h(u + ':' + r + ':' + p)\n"
              "  print(ha1, h(ha1 + ':' + n + ':' + h(m + ':' + uri)))\n";
    // Starts at -1, so a runCommand that never sets the code still fails the check.
    int code = -1;
    // The heredoc delimiter is quoted, so the shell passes the script through without expanding $,
    // backquotes or backslashes.
    std::string const output =
        runCommand("python3 - <<'PYEOF'\n" + script.str() + "PYEOF\n", &code);
    EXPECT_EQ(code, 0);
    std::vector<std::string> words;
    std::istringstream in(output);
    // Splitting on blanks drops the line structure; the size check in the test catches missing or
    // extra output.
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Builds a Digest header value with five quoted directives in one fixed order, separated by ", ".
std::string authorization(char const* user, char const* realm, char const* nonce,
                          char const* uri, std::string const& response)
{
    return std::string("Digest username=\"") + user + "\", realm=\"" + realm + "\", nonce=\"" +
           nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"";
}

}  // namespace

TEST(Digest, AnswersEqualThoseOfPythonHashlib)
{
    std::vector<std::string> const expected = pythonDigests();
    // Four rows give eight words. A mismatch means the script failed or printed something else,
    // and the indexing below would compare wrong pairs.
    ASSERT_EQ(expected.size(), 2 * std::size(kCredentials));
    for (std::size_t i = 0; i < std::size(kCredentials); ++i) {
        Credentials const& c = kCredentials[i];
        std::string const ha1 = digest_ha1(c.user, c.realm, c.password);
        EXPECT_EQ(ha1, expected[2 * i]) << c.user;
        EXPECT_EQ(digest_response(ha1.c_str(), c.nonce, c.method, c.uri), expected[2 * i + 1])
            << c.user;
    }
}

// check_digest takes the header, user, HA1, current nonce, method and request URI. Each failing
// case changes one input against the right answer. The passing cases show that the uri directive
// may be a prefix of the request URI, provided the response was computed for that uri.
TEST(Digest, ServerCheckPassesOnlyTheRightAnswer)
{
    char const* const nonce = "0123456789abcdef0123456789abcdef";
    std::string const ha1 = digest_ha1("admin", kRtspProduct, "secret");
    std::string const uri = "rtsp://127.0.0.1:554/live";
    std::string const good = digest_response(ha1.c_str(), nonce, "DESCRIBE", uri.c_str());
    std::string const requestUri = "rtsp://127.0.0.1:554/live/track1";
    // Computed for SETUP over the shorter uri, which the header's uri directive names, while the
    // request itself targets .../track1.
    std::string const prefixAnswer =
        digest_response(ha1.c_str(), nonce, "SETUP", "rtsp://127.0.0.1:554/live");
    std::string const otherRealmHa1 = digest_ha1("admin", "elsewhere", "secret");
    std::string const otherRealmAnswer =
        digest_response(otherRealmHa1.c_str(), nonce, "DESCRIBE", uri.c_str());

    // nonce is the one the server last issued; null means none was issued yet.
    struct Case {
        char const* what;
        std::string header;
        char const* method;
        std::string requestUri;
        char const* nonce;
        bool passes;
    };
    Case const cases[] = {
        {"right answer", authorization("admin", kRtspProduct, nonce, uri.c_str(), good),
         "DESCRIBE", uri, nonce, true},
        {"uri a prefix of the request URI",
         authorization("admin", kRtspProduct, nonce, uri.c_str(), prefixAnswer), "SETUP",
         requestUri, nonce, true},
        {"blanks around directives",
         "Digest  username = \"admin\" ,realm=\"" + std::string(kRtspProduct) + "\",nonce=\"" +
             nonce + "\", uri=\"" + uri + "\",   response=\"" + good + "\"",
         "DESCRIBE", uri, nonce, false},
        {"other realm with its right answer",
         authorization("admin", "elsewhere", nonce, uri.c_str(), otherRealmAnswer), "DESCRIBE",
         uri, nonce, false},
        {"wrong user", authorization("root", kRtspProduct, nonce, uri.c_str(), good), "DESCRIBE",
         uri, nonce, false},
        {"stale nonce", authorization("admin", kRtspProduct, nonce, uri.c_str(), good),
         "DESCRIBE", uri, "ffffffffffffffffffffffffffffffff", false},
        {"no nonce issued yet", authorization("admin", kRtspProduct, nonce, uri.c_str(), good),
         "DESCRIBE", uri, nullptr, false},
        {"other method", authorization("admin", kRtspProduct, nonce, uri.c_str(), good), "PLAY",
         uri, nonce, false},
        {"uri not a prefix", authorization("admin", kRtspProduct, nonce, uri.c_str(), good),
         "DESCRIBE", "rtsp://127.0.0.1:554/other", nonce, false},
        {"Basic scheme", "Basic YWRtaW46c2VjcmV0", "DESCRIBE", uri, nonce, false},
        {"response missing",
         "Digest username=\"admin\", realm=\"" + std::string(kRtspProduct) + "\", nonce=\"" +
             nonce + "\", uri=\"" + uri + "\"",
         "DESCRIBE", uri, nonce, false},
        {"empty header", "", "DESCRIBE", uri, nonce, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(check_digest(c.header.c_str(), "admin", ha1.c_str(), c.nonce, c.method,
                               c.requestUri),
                  c.passes)
            << c.what;
    // Blanks in front of '=' belong to the name: the blank case above has no
    // "username" directive.
    EXPECT_TRUE(check_digest(nullptr, "", "", nullptr, "DESCRIBE", uri)) << "no user: no check";
    // Once a user is configured, a missing header fails.
    EXPECT_FALSE(check_digest(nullptr, "admin", ha1.c_str(), nonce, "DESCRIBE", uri));
}

// Shows the directive reader's rules. An empty name and an empty entry between commas are skipped,
// and a value wrapped in several quotes is unquoted to r. An unquoted value such as nonce=n is
// taken as it stands, and names are cut to 15 characters, so usernameusername1 matches nothing.
// The scheme word is case sensitive: "digest" is refused.
TEST(Digest, DirectiveNamesAreCutAndEmptyOnesSkipped)
{
    digest_directives d;
    ASSERT_TRUE(read_digest_directives(
        "Digest =\"x\", , realm=\"\"\"r\"\"\", usernameusername1=\"long\", nonce=n", d));
    EXPECT_TRUE(d.has_realm);
    EXPECT_EQ(d.realm, "r");
    EXPECT_FALSE(d.has_username);  // the 17-character name is cut to 15
    EXPECT_EQ(d.nonce, "n");
    EXPECT_FALSE(read_digest_directives("digest realm=\"r\"", d));
}

// The challenge's realm is kRtspProduct, and the line answered for it must verify against the HA1
// computed for that realm. The empty trace shows that a good exchange logs nothing.
TEST(Digest, ChallengeAndClientAnswerFitTogether)
{
    char const* const nonce = "0123456789abcdef0123456789abcdef";
    std::string const challenge = digest_challenge(nonce);
    EXPECT_EQ(challenge, "Digest realm=\"RTSP HUB svn-93885\", nonce=\"" + std::string(nonce) + "\"");

    RecordingTraceChannel trace;
    std::string realm, gotNonce;
    ASSERT_TRUE(getAuthorizationDirectives(challenge.c_str(), realm, gotNonce, &trace));
    EXPECT_EQ(realm, kRtspProduct);
    EXPECT_EQ(gotNonce, nonce);

    std::string const line = authorization_line("admin", "secret", realm.c_str(),
                                                gotNonce.c_str(), "DESCRIBE",
                                                "rtsp://127.0.0.1/live", &trace);
    ASSERT_EQ(line.substr(0, 15), "Authorization: ");
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    // "Authorization: " is 15 characters and the trailing CRLF is 2, so the value starts at 15 and
    // is 17 characters shorter than the line.
    std::string const value = line.substr(15, line.size() - 17);
    std::string const ha1 = digest_ha1("admin", kRtspProduct, "secret");
    EXPECT_TRUE(check_digest(value.c_str(), "admin", ha1.c_str(), nonce, "DESCRIBE",
                             "rtsp://127.0.0.1/live"));
    EXPECT_TRUE(trace.records().empty());
}

// Each refusal is logged once, as a warning with its own text: a scheme other than Digest, or a
// missing realm or nonce.
TEST(Digest, ClientRefusalsAreLogged)
{
    struct Case {
        char const* value;
        char const* message;
    };
    Case const cases[] = {
        {"Basic realm=\"x\"", "RTSP HUB: Only Digest authentication is supported"},
        {"Digest realm=\"x\"", "RTSP HUB: Realm and/or nonce are absent"},
        {"Digest nonce=\"x\"", "RTSP HUB: Realm and/or nonce are absent"},
    };
    for (Case const& c : cases) {
        RecordingTraceChannel trace;
        std::string realm, nonce;
        EXPECT_FALSE(getAuthorizationDirectives(c.value, realm, nonce, &trace)) << c.value;
        ASSERT_EQ(trace.records().size(), 1u) << c.value;
        EXPECT_EQ(trace.records()[0].text, c.message);
        EXPECT_EQ(trace.records()[0].level, BV_TRACE_WARNING);
    }
    // Values of 100 characters are accepted but cut to 63, and a null trace channel is allowed.
    std::string const longValue = "Digest realm=\"" + std::string(100, 'r') + "\", nonce=\"" +
                                  std::string(100, 'n') + "\"";
    std::string realm, nonce;
    ASSERT_TRUE(getAuthorizationDirectives(longValue.c_str(), realm, nonce, nullptr));
    EXPECT_EQ(realm, std::string(63, 'r'));
    EXPECT_EQ(nonce, std::string(63, 'n'));

    // An empty user yields an empty string instead of a header line, with one trace record.
    RecordingTraceChannel trace;
    EXPECT_EQ(authorization_line("", "pw", "r", "n", "PLAY", "u", &trace), "");
    ASSERT_EQ(trace.records().size(), 1u);
    EXPECT_EQ(trace.records()[0].text, "RTSP HUB: Credentials is absent");
}
