#pragma once

// HTTP Digest authentication (MD5, qop "auth") of the host when it serves
// without a front server: the web user's entries are read from an htdigest
// file ("user:realm:MD5(user:realm:password)") at every check, so a password
// the management service changes takes effect at the next request. Nonces
// carry their time, a serial number and a keyed digest and are accepted for
// five minutes; every challenge has a nonce of its own. A right answer to a
// nonce no longer good (aged, or not ours, such as one the host made before
// it restarted) is told apart, so that the challenge can say "stale" and a
// browser retries without asking its user. An answer is taken once:
// its nonce count must exceed every count accepted before with its nonce.
// One thread: the owner's.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

class DigestGuard
{
public:
    enum class Verdict { Allowed, Refused, Stale };
    using Clock = std::function<std::time_t()>;

    DigestGuard(std::string userFile, std::string realm, Clock clock = {});

    // Whether the Authorization header value proves a user of the file for
    // this method and request URI. An allowed answer's nonce count is kept,
    // so that a replay of it is refused as stale.
    Verdict check(const std::string& method, const std::string& uri,
                  const std::string& authorization);
    bool allows(const std::string& method, const std::string& uri,
                const std::string& authorization)
    {
        return check(method, uri, authorization) == Verdict::Allowed;
    }
    // The WWW-Authenticate value of a 401 answer, with a new nonce.
    std::string challenge(bool stale = false);

    static constexpr std::time_t kNonceLifetime = 300;
    // Nonces in use whose counts are kept; beyond them the oldest nonce is
    // forgotten and its further answers are stale.
    static constexpr size_t kNoncesKept = 1024;

private:
    struct Use {
        std::time_t made;
        uint32_t count;  // the highest nonce count accepted
    };

    std::time_t now() const;
    std::string nonceOf(std::time_t when, uint64_t serial) const;
    // When an authentic nonce of ours was made and its serial number; false
    // for any other text.
    bool origin(const std::string& nonce, std::time_t& made, uint64_t& serial) const;
    std::string storedDigest(const std::string& user) const;
    // Whether `count` exceeds the counts accepted before with the nonce of
    // `serial`; it is then kept as the highest.
    bool countGrows(uint64_t serial, std::time_t made, uint32_t count, std::time_t at);

    std::string m_userFile;
    std::string m_realm;
    std::string m_secret;
    Clock m_clock;
    uint64_t m_issued = 0;
    // By serial number: only nonces answered right and not yet aged, so that
    // challenges asked for without credentials cost nothing here.
    std::map<uint64_t, Use> m_uses;
    // Nonces below this serial were forgotten at the bound.
    uint64_t m_forgottenBelow = 0;
};
