#include "DigestGuard.h"

#include "Md5.h"

#include <event2/util.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>

namespace {

std::string md5(const std::string& text)
{
    char hex[33];
    return md5_hex(text.data(), text.size(), hex, sizeof hex) ? hex : "";
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The parameters of a Digest header value: name=value or name="value",
// separated by commas, by their names in lower case. Clients write them
// variously: a name's letter case does not count, and blanks (spaces,
// tabs) may stand around the "=" and the commas.
std::map<std::string, std::string> parameters(const std::string& value)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && (blank(value[at]) || value[at] == ','))
            ++at;
        size_t const equals = value.find('=', at);
        if (equals == std::string::npos)
            break;
        size_t nameEnd = equals;
        while (nameEnd > at && blank(value[nameEnd - 1]))
            --nameEnd;
        std::string const name = lowerCase(value.substr(at, nameEnd - at));
        at = equals + 1;
        while (at < value.size() && blank(value[at]))
            ++at;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            size_t const end = value.find('"', at + 1);
            if (end == std::string::npos)
                break;
            text = value.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            size_t const end = std::min(value.find(',', at), value.size());
            size_t textEnd = end;
            while (textEnd > at && blank(value[textEnd - 1]))
                --textEnd;
            text = value.substr(at, textEnd - at);
            at = end;
        }
        out[name] = text;
    }
    return out;
}

constexpr char kScheme[] = "digest";
constexpr size_t kSchemeLength = sizeof kScheme - 1;

// Whether the header value is of the Digest scheme, whose name's letter
// case does not count; blanks end the name, and the parameters follow.
bool digestScheme(const std::string& authorization)
{
    return authorization.size() > kSchemeLength && blank(authorization[kSchemeLength]) &&
           lowerCase(authorization.substr(0, kSchemeLength)) == kScheme;
}

bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// The decimal number in text[at, end). The text comes from the client
// unchecked: its digits are counted against the range before they are
// added up.
template <typename Number>
bool decimal(const std::string& text, size_t at, size_t end, Number& out)
{
    if (at >= end)
        return false;
    out = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        Number const digit = static_cast<Number>(text[at] - '0');
        if (out > (std::numeric_limits<Number>::max() - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

// A nonce count: eight hexadecimal digits, or fewer.
bool hexCount(const std::string& text, uint32_t& out)
{
    if (text.empty() || text.size() > 8)
        return false;
    out = 0;
    for (char const c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        out = out * 16 + digit;
    }
    return true;
}

}  // namespace

DigestGuard::DigestGuard(std::string userFile, std::string realm, Clock clock)
    : m_userFile(std::move(userFile)), m_realm(std::move(realm)), m_clock(std::move(clock))
{
    unsigned char key[16];
    evutil_secure_rng_get_bytes(key, sizeof key);
    char hex[3];
    for (unsigned char byte : key) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        m_secret += hex;
    }
}

std::time_t DigestGuard::now() const
{
    return m_clock ? m_clock() : std::time(nullptr);
}

std::string DigestGuard::nonceOf(std::time_t when, uint64_t serial) const
{
    std::string const stamp =
        std::to_string(static_cast<long long>(when)) + ":" + std::to_string(serial);
    return stamp + ":" + md5(stamp + ":" + m_secret);
}

bool DigestGuard::origin(const std::string& nonce, std::time_t& made, uint64_t& serial) const
{
    size_t const first = nonce.find(':');
    if (first == std::string::npos)
        return false;
    size_t const second = nonce.find(':', first + 1);
    if (second == std::string::npos || !decimal(nonce, 0, first, made) ||
        !decimal(nonce, first + 1, second, serial))
        return false;
    // Written anew from its numbers, so that only our own spelling passes.
    return sameText(nonce, nonceOf(made, serial));
}

std::string DigestGuard::storedDigest(const std::string& user) const
{
    std::ifstream in(m_userFile);
    std::string const prefix = user + ":" + m_realm + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() == prefix.size() + 32)
            return line.substr(prefix.size());
    return {};
}

std::string DigestGuard::challenge(bool stale)
{
    // Two clients challenged in the same second get nonces of their own, so
    // that the counts of one do not refuse the answers of the other.
    return "Digest realm=\"" + m_realm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           nonceOf(now(), m_issued++) + "\"" + (stale ? ", stale=true" : "");
}

bool DigestGuard::countGrows(uint64_t serial, std::time_t made, uint32_t count, std::time_t at)
{
    // An aged nonce is stale by its time: its count need not be kept.
    while (!m_uses.empty() && at - m_uses.begin()->second.made > kNonceLifetime)
        m_uses.erase(m_uses.begin());
    auto const used = m_uses.find(serial);
    if (used != m_uses.end()) {
        if (count <= used->second.count)
            return false;
        used->second.count = count;
        return true;
    }
    // A forgotten nonce may have been answered already: none of its
    // answers can be told from a replay any more.
    if (count == 0 || serial < m_forgottenBelow)
        return false;
    if (m_uses.size() >= kNoncesKept) {
        if (serial < m_uses.begin()->first)
            return false;
        m_forgottenBelow = m_uses.begin()->first + 1;
        m_uses.erase(m_uses.begin());
    }
    m_uses.emplace(serial, Use{made, count});
    return true;
}

DigestGuard::Verdict DigestGuard::check(const std::string& method, const std::string& uri,
                                        const std::string& authorization)
{
    if (!digestScheme(authorization))
        return Verdict::Refused;
    auto p = parameters(authorization.substr(kSchemeLength));
    uint32_t count = 0;
    if (p["realm"] != m_realm || p["uri"] != uri || p["qop"] != "auth" ||
        !hexCount(p["nc"], count) || p["cnonce"].empty() ||
        (!p["algorithm"].empty() && p["algorithm"] != "MD5"))
        return Verdict::Refused;
    std::string const ha1 = storedDigest(p["username"]);
    if (ha1.empty() || p["username"].find(':') != std::string::npos)
        return Verdict::Refused;
    std::string const ha2 = md5(method + ":" + p["uri"]);
    std::string const expected =
        md5(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    if (!sameText(expected, p["response"]))
        return Verdict::Refused;
    // Right for the nonce it carries: only a client that knows the password
    // learns that the nonce is no good. A browser told so retries with a new
    // nonce instead of asking its user to log in: after a restart, when its
    // nonce is of the run before, made with a key that is gone (or from
    // before a clock was set back); when its nonce aged; and when its
    // requests overtook one another on parallel connections, so that one
    // answer looks replayed. A replayer learns nothing it can use.
    std::time_t made = 0;
    uint64_t serial = 0;
    std::time_t const at = now();
    if (!origin(p["nonce"], made, serial) || made > at || at - made > kNonceLifetime)
        return Verdict::Stale;
    return countGrows(serial, made, count, at) ? Verdict::Allowed : Verdict::Stale;
}
