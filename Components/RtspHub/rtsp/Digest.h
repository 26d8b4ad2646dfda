#pragma once

#include <string>

class ITraceChannel;

// Digest authentication in the RFC 2069 form (no qop), as the RTSP peers of
// this system speak it. Digests are 32 lower-case hexadecimal digits.

// H(A1) = MD5("user:realm:password").
std::string digest_ha1(char const* user, char const* realm, char const* password);
// MD5("H(A1):nonce:MD5(method:uri)").
std::string digest_response(char const* ha1, char const* nonce, char const* method,
                            char const* uri);

// The directives of an "Authorization" or "WWW-Authenticate" value.
struct digest_directives {
    std::string username, realm, nonce, uri, response;
    bool has_username = false, has_realm = false, has_nonce = false, has_uri = false,
         has_response = false;
};
// False when the value does not begin with "Digest ".
bool read_digest_directives(char const* value, digest_directives& out);

// Server: whether a request passes. user and ha1 are the configured ones
// (an empty user lets everything pass); nonce is the one last issued on the
// connection (null or empty before the first challenge: nothing passes).
bool check_digest(char const* authorization, char const* user, char const* ha1,
                  char const* nonce, char const* method, std::string const& requestUri);
// The "WWW-Authenticate" value of a 401 with this nonce.
std::string digest_challenge(char const* nonce);

// Client: the realm and nonce of a "WWW-Authenticate" value, each cut to 63
// characters. Returns false (and logs) when no authorization is possible.
bool getAuthorizationDirectives(char const* value, std::string& realm, std::string& nonce,
                                ITraceChannel* trace);
// The "Authorization" header line with its CR LF; empty (and logged) when
// user is empty.
std::string authorization_line(char const* user, char const* password, char const* realm,
                               char const* nonce, char const* method, char const* uri,
                               ITraceChannel* trace);
