#pragma once

// HTTP Digest authentication (MD5, qop "auth") of the host when it serves
// without a front server: the web user's entries are read from an htdigest
// file ("user:realm:MD5(user:realm:password)") at every check, so a password
// the management service changes takes effect at the next request. Nonces
// carry their time and a keyed digest and are accepted for five minutes.

#include <ctime>
#include <string>

class DigestGuard
{
public:
    DigestGuard(std::string userFile, std::string realm);

    // True when the Authorization header value proves a user of the file
    // for this method and request URI.
    bool allows(const std::string& method, const std::string& uri,
                const std::string& authorization) const;
    // The WWW-Authenticate value of a 401 answer.
    std::string challenge() const;

private:
    std::string nonceAt(std::time_t when) const;
    bool nonceIsFresh(const std::string& nonce) const;
    std::string storedDigest(const std::string& user) const;

    std::string m_userFile;
    std::string m_realm;
    std::string m_secret;
};
