/*
 * Builds and checks Digest credentials without qop. The server side parses an Authorization value,
 * rebuilds the expected response from the configured H(A1) and the nonce it issued, and compares
 * the two. The client side takes realm and nonce from a challenge and writes its Authorization
 * line. Both sides share one directive parser, which splits on commas and strips blanks and quotes
 * from each value.
 */
#include "Digest.h"

#include <cstring>
#include <vector>

#include "Md5.h"
#include "RtspDefs.h"
#include "RtspText.h"
#include "RtspTrace.h"

namespace {

constexpr char kDigestPrefix[] = "Digest ";
constexpr std::size_t kNameLimit = 15;
constexpr std::size_t kClientValueLimit = 63;

std::string md5_of(std::string const& text)
{
    // 32 hex digits plus the terminating NUL.
    char hex[33];
    md5_hex(text.data(), text.size(), hex, sizeof hex);
    return hex;
}

void keep(std::string& field, bool& flag, char const* value)
{
    field = value;
    flag = true;
}

}  // namespace

std::string digest_ha1(char const* user, char const* realm, char const* password)
{
    return md5_of(std::string(user) + ':' + realm + ':' + password);
}

std::string digest_response(char const* ha1, char const* nonce, char const* method,
                            char const* uri)
{
    std::string const ha2 = md5_of(std::string(method) + ':' + uri);
    return md5_of(std::string(ha1) + ':' + nonce + ':' + ha2);
}

bool read_digest_directives(char const* value, digest_directives& out)
{
    // Cleared first, so no value from an earlier use survives, even when false is returned.
    out = digest_directives{};
    if (!value || std::strncmp(value, kDigestPrefix, sizeof kDigestPrefix - 1) != 0)
        return false;
    // A writable copy of the text after the prefix, NUL included, since each comma is overwritten
    // with a terminator.
    std::vector<char> text(value + sizeof kDigestPrefix - 1, value + std::strlen(value) + 1);
    char* cursor = text.data();
    while (cursor) {
        char* const comma = std::strchr(cursor, ',');
        if (comma)
            *comma = '\0';
        char* const directive = trim_blanks(cursor);
        cursor = comma ? comma + 1 : nullptr;
        char* const equals = std::strchr(directive, '=');
        // A directive without '=' takes its whole text as its name, and raw then points at the
        // empty text at its end. For example, "stale" gives the name "stale" with an empty value.
        std::size_t const nameLength = equals ? static_cast<std::size_t>(equals - directive)
                                              : std::strlen(directive);
        if (nameLength == 0)
            continue;
        // Names are cut to 15 characters before matching, so an overlong name matches none of the
        // five.
        std::string const name(directive, nameLength < kNameLimit ? nameLength : kNameLimit);
        char* const raw = equals ? equals + 1 : directive + nameLength;
        char const* const unquoted = unquote(raw);
        if (name == "username")
            keep(out.username, out.has_username, unquoted);
        else if (name == "realm")
            keep(out.realm, out.has_realm, unquoted);
        else if (name == "nonce")
            keep(out.nonce, out.has_nonce, unquoted);
        else if (name == "uri")
            keep(out.uri, out.has_uri, unquoted);
        else if (name == "response")
            keep(out.response, out.has_response, unquoted);
    }
    return true;
}

bool check_digest(char const* authorization, char const* user, char const* ha1,
                  char const* nonce, char const* method, std::string const& requestUri)
{
    // With no configured user, every request passes.
    if (!user || !*user)
        return true;
    digest_directives d;
    if (!read_digest_directives(authorization, d))
        return false;
    // All five directives must be present, or the request is refused.
    if (!d.has_username || !d.has_realm || !d.has_nonce || !d.has_uri || !d.has_response)
        return false;
    if (!nonce || !*nonce || !ha1 || !method)
        return false;
    // The realm must be the one digest_challenge sends, and the response is recomputed with the
    // uri the client gave.
    return d.username == user && d.realm == kRtspProduct && d.nonce == nonce &&
           requestUri.compare(0, d.uri.size(), d.uri) == 0 &&
           d.response == digest_response(ha1, nonce, method, d.uri.c_str());
}

std::string digest_challenge(char const* nonce)
{
    return std::string("Digest realm=\"") + kRtspProduct + "\", nonce=\"" + nonce + '"';
}

bool getAuthorizationDirectives(char const* value, std::string& realm, std::string& nonce,
                                ITraceChannel* trace)
{
    digest_directives d;
    if (!read_digest_directives(value, d)) {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: Only Digest authentication is supported");
        return false;
    }
    if (!d.has_realm || !d.has_nonce) {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: Realm and/or nonce are absent");
        return false;
    }
    // Each value is cut to 63 characters, as the header promises.
    realm = d.realm.substr(0, kClientValueLimit);
    nonce = d.nonce.substr(0, kClientValueLimit);
    return true;
}

std::string authorization_line(char const* user, char const* password, char const* realm,
                               char const* nonce, char const* method, char const* uri,
                               ITraceChannel* trace)
{
    if (!user || !*user) {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: Credentials is absent");
        return std::string();
    }
    // A null password counts as empty.
    std::string const ha1 = digest_ha1(user, realm, password ? password : "");
    std::string const response = digest_response(ha1.c_str(), nonce, method, uri);
    return std::string("Authorization: Digest username=\"") + user + "\", realm=\"" + realm +
           "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n";
}
