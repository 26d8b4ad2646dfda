// The standalone host's Digest check against answers a client computes, with
// the guard's clock in the test's hand.

#include "DigestGuard.h"

#include "Md5.h"

#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <vector>

// Verdicts by name in a failure's message.
void PrintTo(DigestGuard::Verdict verdict, std::ostream* out)
{
    *out << (verdict == DigestGuard::Verdict::Allowed  ? "Allowed"
             : verdict == DigestGuard::Verdict::Stale ? "Stale"
                                                      : "Refused");
}

namespace {

constexpr const char* kRealm = "Yaro Lumo Dec";

std::string md5(const std::string& text)
{
    char hex[33];
    md5_hex(text.data(), text.size(), hex, sizeof hex);
    return hex;
}

// The Authorization value a client sends for this nonce, password and
// nonce count.
std::string answer(const std::string& nonce, const std::string& password,
                   const std::string& method = "GET", const std::string& uri = "/api/general",
                   const std::string& count = "00000001")
{
    std::string const ha1 = md5(std::string("user:") + kRealm + ":" + password);
    std::string const ha2 = md5(method + ":" + uri);
    std::string const response =
        md5(ha1 + ":" + nonce + ":" + count + ":0a4f113b:auth:" + ha2);
    return "Digest username=\"user\", realm=\"" + std::string(kRealm) + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", algorithm=MD5, response=\"" + response +
           "\", qop=auth, nc=" + count + ", cnonce=\"0a4f113b\"";
}

// The answer with nonce count `count`, as a client sends it on its way.
std::string answer(const std::string& nonce, unsigned count)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", count);
    return answer(nonce, "secret", "GET", "/api/general", hex);
}

std::string nonceOf(const std::string& challenge)
{
    size_t const start = challenge.find("nonce=\"") + 7;
    return challenge.substr(start, challenge.find('"', start) - start);
}

class DigestGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream(m_users) << "user:" << kRealm << ":"
                               << md5(std::string("user:") + kRealm + ":secret") << "\n";
    }

    TempDirectory m_folder;
    std::string m_users = m_folder.path("users");
    std::time_t m_now = 1700000000;
    DigestGuard m_guard{m_users, kRealm, [this] { return m_now; }};
};

TEST_F(DigestGuardTest, AnAgedNonceAnsweredRightIsStale)
{
    std::string const nonce = nonceOf(m_guard.challenge());
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonce, 1)),
              DigestGuard::Verdict::Allowed);
    m_now += DigestGuard::kNonceLifetime;
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonce, 2)),
              DigestGuard::Verdict::Allowed);
    m_now += 1;
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonce, 3)),
              DigestGuard::Verdict::Stale);
    // A wrong password learns nothing about the nonce.
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonce, "wrong")),
              DigestGuard::Verdict::Refused);
    EXPECT_NE(m_guard.challenge(true).find(", stale=true"), std::string::npos);
    EXPECT_EQ(m_guard.challenge(false).find("stale"), std::string::npos);
    // The fresh nonce of the stale challenge is accepted.
    EXPECT_EQ(m_guard.check("GET", "/api/general",
                            answer(nonceOf(m_guard.challenge(true)), "secret")),
              DigestGuard::Verdict::Allowed);
}

// Nonces not of this guard, answered with the right password: none passes,
// and none may upset the check. They are stale, as the nonces of the host's
// run before a restart are, so that a client that knows the password asks
// for a new nonce; with a wrong password they are refused.
TEST_F(DigestGuardTest, MadeUpNoncesNeverPass)
{
    std::string const real = nonceOf(m_guard.challenge());
    std::string const mac = real.substr(real.find(':'));
    std::string const digest = real.substr(real.rfind(':') + 1);
    struct Case {
        const char* name;
        std::string nonce;
    } const cases[] = {
        {"twenty digits", "99999999999999999999" + mac},
        {"largest time", "9223372036854775807" + mac},
        {"one past the largest time", "9223372036854775808" + mac},
        {"negative", "-1" + mac},
        {"no time", mac},
        {"no digest", "1700000000"},
        {"other digest", "1700000000:0123456789abcdef0123456789abcdef"},
        {"later time, same digest", "1700000001" + mac},
        {"leading zero", "01700000000" + mac},
        {"no serial", "1700000000:" + digest},
        {"empty serial", "1700000000::" + digest},
        {"other serial, same digest", "1700000000:1:" + digest},
        {"serial beyond any number", "1700000000:99999999999999999999999:" + digest},
        {"serial with a sign", "1700000000:+0:" + digest},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(m_guard.check("GET", "/api/general", answer(c.nonce, "secret")),
                  DigestGuard::Verdict::Stale)
            << c.name;
        EXPECT_EQ(m_guard.check("GET", "/api/general", answer(c.nonce, "wrong")),
                  DigestGuard::Verdict::Refused)
            << c.name;
    }
    // A nonce from the guard's future, as after its clock was set back, is
    // no good either.
    m_now -= 10;
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(real, "secret")),
              DigestGuard::Verdict::Stale);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(real, "wrong")),
              DigestGuard::Verdict::Refused);
}

TEST_F(DigestGuardTest, TheAnswerIsBoundToMethodAndUri)
{
    std::string const nonce = nonceOf(m_guard.challenge());
    EXPECT_EQ(m_guard.check("PUT", "/api/general", answer(nonce, "secret", "GET")),
              DigestGuard::Verdict::Refused);
    EXPECT_EQ(m_guard.check("GET", "/api/channel", answer(nonce, "secret")),
              DigestGuard::Verdict::Refused);
    EXPECT_EQ(m_guard.check("PUT", "/api/channel/stop",
                            answer(nonce, "secret", "PUT", "/api/channel/stop")),
              DigestGuard::Verdict::Allowed);
}

// An answer is good once: its nonce count must exceed every count taken
// with its nonce before, and only a right answer moves the count on.
TEST_F(DigestGuardTest, ReplayedAnswersAreStale)
{
    std::string const nonce = nonceOf(m_guard.challenge());
    struct Step {
        std::string authorization;
        DigestGuard::Verdict verdict;
    } const steps[] = {
        {answer(nonce, 1), DigestGuard::Verdict::Allowed},
        {answer(nonce, 1), DigestGuard::Verdict::Stale},
        {answer(nonce, 2), DigestGuard::Verdict::Allowed},
        {answer(nonce, 1), DigestGuard::Verdict::Stale},
        {answer(nonce, 2), DigestGuard::Verdict::Stale},
        {answer(nonce, 0x10), DigestGuard::Verdict::Allowed},
        // The same count spelt otherwise is the same count.
        {answer(nonce, "secret", "GET", "/api/general", "10"), DigestGuard::Verdict::Stale},
        {answer(nonce, "wrong", "GET", "/api/general", "ffffffff"), DigestGuard::Verdict::Refused},
        {answer(nonce, 0x11), DigestGuard::Verdict::Allowed},
        {answer(nonce, "secret", "GET", "/api/general", "100000000"),
         DigestGuard::Verdict::Refused},
        {answer(nonce, "secret", "GET", "/api/general", "0000001g"),
         DigestGuard::Verdict::Refused},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        EXPECT_EQ(m_guard.check("GET", "/api/general", steps[i].authorization), steps[i].verdict)
            << "step " << i;
    // A first count of zero never grew.
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonceOf(m_guard.challenge()), 0)),
              DigestGuard::Verdict::Stale);
}

// Two clients challenged in the same second each count from one.
TEST_F(DigestGuardTest, EveryChallengeHasANonceOfItsOwn)
{
    std::string const first = nonceOf(m_guard.challenge());
    std::string const second = nonceOf(m_guard.challenge());
    EXPECT_NE(first, second);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(first, 1)),
              DigestGuard::Verdict::Allowed);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(second, 1)),
              DigestGuard::Verdict::Allowed);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(first, 2)),
              DigestGuard::Verdict::Allowed);
}

// The counts kept are bounded: the oldest nonce is forgotten for a new one,
// and a forgotten nonce's answers, replays or not, are stale from then on.
TEST_F(DigestGuardTest, ForgottenNoncesAreStale)
{
    std::vector<std::string> nonces;
    for (size_t i = 0; i <= DigestGuard::kNoncesKept; ++i) {
        nonces.push_back(nonceOf(m_guard.challenge()));
        ASSERT_EQ(m_guard.check("GET", "/api/general", answer(nonces.back(), 1)),
                  DigestGuard::Verdict::Allowed);
    }
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonces[0], 1)),
              DigestGuard::Verdict::Stale);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonces[0], 2)),
              DigestGuard::Verdict::Stale);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonces[1], 1)),
              DigestGuard::Verdict::Stale);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonces[1], 2)),
              DigestGuard::Verdict::Allowed);
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(nonces.back(), 2)),
              DigestGuard::Verdict::Allowed);
}

// The host restarted: its new guard has a key of its own, and a browser
// still holds a nonce of the old one. Answered with the right password, the
// nonce is stale, so that the browser retries with the new challenge's nonce
// instead of asking its user to log in; answered wrongly, it is refused.
TEST_F(DigestGuardTest, NoncesOfTheGuardBeforeARestartAreStale)
{
    std::string const old = nonceOf(m_guard.challenge());
    EXPECT_EQ(m_guard.check("GET", "/api/general", answer(old, 1)),
              DigestGuard::Verdict::Allowed);
    DigestGuard restarted{m_users, kRealm, [this] { return m_now; }};
    m_now += 30;
    struct Case {
        const char* name;
        std::string authorization;
        DigestGuard::Verdict verdict;
    } const cases[] = {
        {"the next count, right", answer(old, 2), DigestGuard::Verdict::Stale},
        {"a count taken before, right", answer(old, 1), DigestGuard::Verdict::Stale},
        {"a wrong password", answer(old, "wrong", "GET", "/api/general", "00000003"),
         DigestGuard::Verdict::Refused},
        {"right for another request", answer(old, "secret", "PUT", "/api/general", "00000004"),
         DigestGuard::Verdict::Refused},
        {"the new challenge's nonce", answer(nonceOf(restarted.challenge(true)), 1),
         DigestGuard::Verdict::Allowed},
    };
    for (Case const& c : cases)
        EXPECT_EQ(restarted.check("GET", "/api/general", c.authorization), c.verdict) << c.name;
}

// A right answer as clients may write it: the scheme's letter case does not
// count, blanks (spaces, tabs) may stand around "=" and the commas, the
// parameters' names are of either case, and each value may come as a token
// or a quoted string. Written so with the wrong password, it is still
// refused; a scheme that only begins with "Digest" is no Digest answer.
TEST_F(DigestGuardTest, AnswersAreReadInEveryFormClientsWrite)
{
    enum Quoting { Usual, AllQuoted, TokensBare };
    struct Form {
        const char* name;
        std::string scheme;  // with what follows it up to the first parameter
        std::string equals;
        std::string comma;
        Quoting quoting;
        bool upperNames;
        DigestGuard::Verdict verdict;
    } const forms[] = {
        {"as browsers write it", "Digest ", "=", ", ", Usual, false,
         DigestGuard::Verdict::Allowed},
        {"lower-case scheme", "digest ", "=", ", ", Usual, false, DigestGuard::Verdict::Allowed},
        {"upper-case scheme", "DIGEST ", "=", ", ", Usual, false, DigestGuard::Verdict::Allowed},
        {"mixed-case scheme", "dIgEsT ", "=", ", ", Usual, false, DigestGuard::Verdict::Allowed},
        {"blanks around the equals signs", "Digest ", " = ", ", ", Usual, false,
         DigestGuard::Verdict::Allowed},
        {"a blank before the equals signs", "Digest ", " =", ",", Usual, false,
         DigestGuard::Verdict::Allowed},
        {"tabs around the equals signs and commas", "Digest\t", "\t=\t", "\t,\t", Usual, false,
         DigestGuard::Verdict::Allowed},
        {"blanks after the scheme and before the commas", "digest  \t ", "=", " ,  ", Usual,
         false, DigestGuard::Verdict::Allowed},
        {"every value quoted", "Digest ", "=", ", ", AllQuoted, false,
         DigestGuard::Verdict::Allowed},
        {"every token value bare", "Digest ", "=", ",", TokensBare, false,
         DigestGuard::Verdict::Allowed},
        {"names in upper case", "Digest ", "=", ", ", Usual, true,
         DigestGuard::Verdict::Allowed},
        {"no blank after the scheme", "Digest", "=", ", ", Usual, false,
         DigestGuard::Verdict::Refused},
        {"a longer scheme", "Digestive ", "=", ", ", Usual, false,
         DigestGuard::Verdict::Refused},
        {"another scheme", "Basic ", "=", ", ", Usual, false, DigestGuard::Verdict::Refused},
    };
    // The answer's parameters; tokens may be sent bare, the others must
    // be quoted (a blank, a slash or a colon is no token character).
    struct Parameter {
        const char* name;
        bool token;
        bool usuallyBare;
    };
    Parameter const parameters[] = {
        {"username", true, false}, {"realm", false, false},   {"nonce", false, false},
        {"uri", false, false},     {"algorithm", true, true}, {"response", true, false},
        {"qop", true, true},       {"nc", true, true},        {"cnonce", true, false},
    };
    auto written = [&](Form const& form, const std::string& password) {
        std::string const nonce = nonceOf(m_guard.challenge());
        std::string const ha1 = md5(std::string("user:") + kRealm + ":" + password);
        std::map<std::string, std::string> const values = {
            {"username", "user"},
            {"realm", kRealm},
            {"nonce", nonce},
            {"uri", "/api/general"},
            {"algorithm", "MD5"},
            {"response", md5(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" +
                             md5("GET:/api/general"))},
            {"qop", "auth"},
            {"nc", "00000001"},
            {"cnonce", "0a4f113b"},
        };
        std::string text = form.scheme;
        for (Parameter const& p : parameters) {
            bool const bare = p.token && (form.quoting == TokensBare ||
                                          (form.quoting == Usual && p.usuallyBare));
            std::string name = p.name;
            if (form.upperNames)
                for (char& c : name)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (&p != parameters)
                text += form.comma;
            std::string const& value = values.at(p.name);
            text += name + form.equals + (bare ? value : "\"" + value + "\"");
        }
        return text;
    };
    for (Form const& form : forms) {
        std::string const right = written(form, "secret");
        EXPECT_EQ(m_guard.check("GET", "/api/general", right), form.verdict)
            << form.name << ": " << right;
        std::string const wrong = written(form, "wrong");
        EXPECT_EQ(m_guard.check("GET", "/api/general", wrong), DigestGuard::Verdict::Refused)
            << form.name << ": " << wrong;
    }
}

}  // namespace
