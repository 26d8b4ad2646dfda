#pragma once

// HTTP Digest authentication (MD5, qop "auth") of the host when it serves
// without a front server: the web user's entries are read from an htdigest
// file ("user:realm:MD5(user:realm:password)") at every check, so a password
// the management service changes takes effect at the next request. Nonces
// carry their time and a keyed digest and are accepted for five minutes;
// a right answer to an older nonce of ours is told apart, so that the
// challenge can say "stale" and a browser retries without asking its user.

#include <ctime>
#include <functional>
#include <string>

class DigestGuard
{
public:
    enum class Verdict { Allowed, Refused, Stale };
    using Clock = std::function<std::time_t()>;

    DigestGuard(std::string userFile, std::string realm, Clock clock = {});

    // Whether the Authorization header value proves a user of the file for
    // this method and request URI.
    Verdict check(const std::string& method, const std::string& uri,
                  const std::string& authorization) const;
    bool allows(const std::string& method, const std::string& uri,
                const std::string& authorization) const
    {
        return check(method, uri, authorization) == Verdict::Allowed;
    }
    // The WWW-Authenticate value of a 401 answer.
    std::string challenge(bool stale = false) const;

    static constexpr std::time_t kNonceLifetime = 300;

private:
    std::time_t now() const;
    std::string nonceAt(std::time_t when) const;
    // The time an authentic nonce of ours was made; -1 for any other text.
    std::time_t nonceTime(const std::string& nonce) const;
    std::string storedDigest(const std::string& user) const;

    std::string m_userFile;
    std::string m_realm;
    std::string m_secret;
    Clock m_clock;
};
