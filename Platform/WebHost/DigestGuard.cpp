#include "DigestGuard.h"

#include "Md5.h"

#include <event2/util.h>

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

// The parameters of a Digest header value: name=value or name="value",
// separated by commas.
std::map<std::string, std::string> parameters(const std::string& value)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == ','))
            ++at;
        size_t const equals = value.find('=', at);
        if (equals == std::string::npos)
            break;
        std::string const name = value.substr(at, equals - at);
        at = equals + 1;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            size_t const end = value.find('"', at + 1);
            if (end == std::string::npos)
                break;
            text = value.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            size_t const end = value.find(',', at);
            text = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? value.size() : end;
        }
        out[name] = text;
    }
    return out;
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

std::string DigestGuard::nonceAt(std::time_t when) const
{
    std::string const stamp = std::to_string(static_cast<long long>(when));
    return stamp + ":" + md5(stamp + ":" + m_secret);
}

std::time_t DigestGuard::nonceTime(const std::string& nonce) const
{
    // The nonce comes from the client unchecked: its digits are counted
    // against the range before they are added up.
    size_t const colon = nonce.find(':');
    if (colon == std::string::npos || colon == 0)
        return -1;
    std::time_t when = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (nonce[i] < '0' || nonce[i] > '9')
            return -1;
        std::time_t const digit = nonce[i] - '0';
        if (when > (std::numeric_limits<std::time_t>::max() - digit) / 10)
            return -1;
        when = when * 10 + digit;
    }
    return sameText(nonce, nonceAt(when)) ? when : -1;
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

std::string DigestGuard::challenge(bool stale) const
{
    return "Digest realm=\"" + m_realm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           nonceAt(now()) + "\"" + (stale ? ", stale=true" : "");
}

DigestGuard::Verdict DigestGuard::check(const std::string& method, const std::string& uri,
                                        const std::string& authorization) const
{
    if (authorization.compare(0, 7, "Digest ") != 0)
        return Verdict::Refused;
    auto p = parameters(authorization.substr(7));
    if (p["realm"] != m_realm || p["uri"] != uri || p["qop"] != "auth" || p["nc"].empty() ||
        p["cnonce"].empty() || (!p["algorithm"].empty() && p["algorithm"] != "MD5"))
        return Verdict::Refused;
    std::time_t const made = nonceTime(p["nonce"]);
    std::time_t const at = now();
    if (made < 0 || made > at)
        return Verdict::Refused;
    std::string const ha1 = storedDigest(p["username"]);
    if (ha1.empty() || p["username"].find(':') != std::string::npos)
        return Verdict::Refused;
    std::string const ha2 = md5(method + ":" + p["uri"]);
    std::string const expected =
        md5(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    if (!sameText(expected, p["response"]))
        return Verdict::Refused;
    // Only a client that knows the password learns that its nonce aged.
    return at - made <= kNonceLifetime ? Verdict::Allowed : Verdict::Stale;
}
