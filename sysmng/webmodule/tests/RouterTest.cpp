// The router: version prefix and redirects, fixed and numbered routes, the
// method check, and the headers of a JSON reply.

#include "WebModuleFixture.h"

namespace {

// Empty fixture: the router tests use WebModuleTest's request helper and fake service as they
// stand.
class WebRouter : public WebModuleTest
{
};

// One row of the prefix table: the request path, the handler result and status expected, and then
// either the Location the reply must carry or the path the request continues with.
struct PathCase {
    const char* path;
    handler_t result;
    int status;
    const char* location;  // null: no redirect
    const char* servedAs;  // the path the server goes on with
};

TEST_F(WebRouter, VersionPrefixIsRemovedOrRedirected)
{
    // Traced cases: "/v1.2.3/index.html" carries the current version, so the prefix is stripped
    // and handling goes on with "/index.html". "/v0.9/app.js" names another version, so that
    // segment is replaced and a 307 points at "/v1.2.3/app.js". "/views/a.html" starts with "/v"
    // but is served unchanged, as are paths under "/api". "/vfoo" and "/video.mp4" are expected to
    // redirect to the bare prefix and drop their rest.
    PathCase const cases[] = {
        {"/", HANDLER_FINISHED, 307, "/v1.2.3", nullptr},
        {"/v1.2.3/index.html", HANDLER_GO_ON, 0, nullptr, "/index.html"},
        {"/v1.2.3", HANDLER_GO_ON, 0, nullptr, "/"},
        {"/v1.2.3/", HANDLER_GO_ON, 0, nullptr, "/"},
        {"/v0.9/app.js", HANDLER_FINISHED, 307, "/v1.2.3/app.js", nullptr},
        {"/vfoo", HANDLER_FINISHED, 307, "/v1.2.3/", nullptr},
        {"/video.mp4", HANDLER_FINISHED, 307, "/v1.2.3/", nullptr},
        {"/views/a.html", HANDLER_GO_ON, 0, nullptr, "/views/a.html"},
        {"/img/logo.png", HANDLER_FINISHED, 307, "/v1.2.3/img/logo.png", nullptr},
        {"/api/unknown", HANDLER_GO_ON, 0, nullptr, "/api/unknown"},
        {"/api/stream/abc", HANDLER_GO_ON, 0, nullptr, "/api/stream/abc"},
        // The redirected path is written again as a target: bytes that a
        // header line cannot hold as they are, and those that would read as
        // an escape, go percent-encoded.
        {"/\r\nSet-Cookie: a=1", HANDLER_FINISHED, 307, "/v1.2.3/%0D%0ASet-Cookie:%20a=1",
         nullptr},
        {"/v0.9/a\nb", HANDLER_FINISHED, 307, "/v1.2.3/a%0Ab", nullptr},
        {"/a\x01\x1f\t\x7f b", HANDLER_FINISHED, 307, "/v1.2.3/a%01%1F%09%7F%20b", nullptr},
        {"/%41/caf\xc3\xa9\xff", HANDLER_FINISHED, 307, "/v1.2.3/%2541/caf%C3%A9%FF", nullptr},
        {"/a-z_A.Z~0:9@!$&'()*+,;=?#[]\"<>\\^`{|}", HANDLER_FINISHED, 307,
         "/v1.2.3/a-z_A.Z~0:9@!$&'()*+,;=?#[]\"<>\\^`{|}", nullptr},
    };
    // Each case is a fresh GET; SCOPED_TRACE labels a failure with its path, since every row fails
    // on the same lines.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        Response r = request(HTTP_METHOD_GET, c.path);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.status, c.status);
        // When no redirect is expected, count checks that the Location header is absent
        // altogether, not just empty.
        if (c.location) {
            EXPECT_EQ(r.headers["Location"], c.location);
        } else {
            EXPECT_EQ(r.headers.count("Location"), 0u);
        }
        // servedAs is set only on HANDLER_GO_ON rows; redirected rows leave r.path unchecked.
        if (c.servedAs) {
            EXPECT_EQ(r.path, c.servedAs);
        }
    }
}

// The module's kept version is cleared first. The first of the two requests must then ask the
// service with CMD_GENERAL_GET, and the second must reuse that answer; the fake service's log is
// counted for that command type. The kept text must match the prefix the other tests redirect to.
TEST_F(WebRouter, VersionIsAskedOnceAndKept)
{
    tolmar_sysmgmt_forget_module_state();
    m_service.forget();
    request(HTTP_METHOD_GET, "/index.html");
    request(HTTP_METHOD_GET, "/other.html");
    size_t asked = 0;
    for (auto const& r : m_service.received())
        asked += r.type == CMD_GENERAL_GET;
    EXPECT_EQ(asked, 1u);
    EXPECT_STREQ(tolmar_sysmgmt_version_text(), "1.2.3");
}

// With the service left silent and no wait, the version falls back to text built from today's
// local date. The redirect for "/" then uses it as "/v" plus that text, and a later answer from
// the service must not replace it.
TEST_F(WebRouter, SilentServiceGivesTheDateVersionForTheModulesLife)
{
    tolmar_sysmgmt_forget_module_state();
    m_service.answer(nullptr);
    m_p->waitSeconds = 0;
    Response const r = request(HTTP_METHOD_GET, "/");
    time_t const now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char expected[100];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 when the expected text is
    // formatted.
    snprintf(expected, sizeof expected, "apo%4d%02d02%d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday);
    EXPECT_STREQ(tolmar_sysmgmt_version_text(), expected);
    EXPECT_EQ(r.headers.at("Location"), std::string("/v") + expected);
    // A service that answers later does not change it.
    m_service.acknowledge(1);
    request(HTTP_METHOD_GET, "/x");
    EXPECT_STREQ(tolmar_sysmgmt_version_text(), expected);
}

// A method the route does not take must finish with 405, send no body and no Content-Type, and
// never reach the service. Allow lists the route's methods in the route's own order, so login
// gives "POST,GET". The last case shows that "/api/network/" with a trailing slash still matches
// its route, and that HTTP_METHOD_OTHER is refused like any named method.
TEST_F(WebRouter, WrongMethodAnswers405WithTheRoutesMethods)
{
    struct {
        http_method_t method;
        const char* path;
        const char* allow;
    } const cases[] = {
        {HTTP_METHOD_POST, "/api/stream/12", "GET,PUT,DELETE"},
        {HTTP_METHOD_DELETE, "/api/configuration/activate/3", "PUT"},
        {HTTP_METHOD_PUT, "/api/stream", "GET,POST"},
        {HTTP_METHOD_GET, "/api/general/uidLed", "POST"},
        {HTTP_METHOD_DELETE, "/api/login", "POST,GET"},
        {HTTP_METHOD_OTHER, "/api/network/", "GET,PUT"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // The log is cleared per case so the emptiness check covers only this request.
        m_service.forget();
        Response r = request(c.method, c.path);
        EXPECT_EQ(r.result, HANDLER_FINISHED);
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.headers["Allow"], c.allow);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.headers.count("Content-Type"), 0u);
        EXPECT_TRUE(m_service.received().empty());
    }
}

// A single trailing slash is removed before matching, so "/api/stream/" reaches the stream list
// and sends CMD_STREAM_GET. With "//" only one slash is removed, the remaining path is expected to
// match no route, and the request goes on without any command.
TEST_F(WebRouter, TrailingSlashIsCutOnce)
{
    m_service.acknowledge(1);
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/stream/").status, 200);
    EXPECT_EQ(lastCommand().type, CMD_STREAM_GET);
    m_service.forget();
    Response const twice = request(HTTP_METHOD_GET, "/api/stream//");
    EXPECT_EQ(twice.result, HANDLER_GO_ON);
    EXPECT_TRUE(m_service.received().empty());
}

// Numbered routes read the trailing number as decimal, leading zeros included ("0042" is 42). They
// send it in a SysMngIdRecord whose two fields both hold that number; acknowledge(1) makes the
// service accept, so each answers 204.
TEST_F(WebRouter, NumberedRoutesCarryTheirNumber)
{
    m_service.acknowledge(1);
    struct {
        http_method_t method;
        const char* path;
        uint32_t code;
        int32_t number;
    } const cases[] = {
        {HTTP_METHOD_DELETE, "/api/stream/1007", CMD_STREAM_DEL, 1007},
        {HTTP_METHOD_PUT, "/api/stream/select/0042", CMD_STREAM_SELECT, 42},
        {HTTP_METHOD_DELETE, "/api/configuration/2001", CMD_CONFIGURATION_DEL, 2001},
        {HTTP_METHOD_PUT, "/api/configuration/activate/3", CMD_CONFIGURATION_ACTIVATE, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request(c.method, c.path).status, 204);
        Received const sent = lastCommand();
        EXPECT_EQ(sent.type, c.code);
        SysMngIdRecord const id{c.number, c.number};
        // The payload is compared byte for byte with a record built the same way.
        EXPECT_EQ(sent.payload, bytesOf(id));
    }
}

// Cut to 32 bits, 4294968297 would be stream 1001.
TEST_F(WebRouter, NumbersThatDoNotFitNameNoRoute)
{
    m_service.acknowledge(1);
    for (const char* path : {"/api/stream/4294968297", "/api/stream/2147483648",
                             "/api/stream/select/99999999999999999999999",
                             "/api/configuration/4294969297",
                             "/api/configuration/activate/18446744073709551617"}) {
        SCOPED_TRACE(path);
        for (http_method_t method : {HTTP_METHOD_GET, HTTP_METHOD_PUT, HTTP_METHOD_DELETE}) {
            Response const r = request(method, path);
            EXPECT_EQ(r.result, HANDLER_GO_ON);
            EXPECT_EQ(r.status, 0);
        }
    }
    EXPECT_TRUE(m_service.received().empty());
    EXPECT_EQ(request(HTTP_METHOD_DELETE, "/api/stream/2147483647").status, 204);
}

// POST "/api/login" answers a fixed "[ {} ]" and shows the headers every JSON reply carries. The
// paths after it name routes or route prefixes that have no GET function; they finish with status
// 0, no body and no headers at all.
TEST_F(WebRouter, JsonReplyCarriesItsHeadersAndNoFunctionRoutesNone)
{
    Response const fixed = request(HTTP_METHOD_POST, "/api/login");
    EXPECT_EQ(fixed.result, HANDLER_FINISHED);
    EXPECT_EQ(fixed.status, 200);
    EXPECT_EQ(fixed.body, "[ {} ]");
    EXPECT_EQ(fixed.headers.at("Content-Type"), "text/json");
    EXPECT_EQ(fixed.headers.at("Access-Control-Max-Age"), "0");
    EXPECT_EQ(fixed.headers.at("Cache-Control"),
              "max-age=0,no-cache,no-store,post-check=0,pre-check=0,must-revalidate");
    EXPECT_EQ(fixed.headers.at("Expires"), "-1");

    for (const char* path : {"/api/configuration/activate", "/api/talkback", "/api/login",
                             "/api/stream/select"}) {
        SCOPED_TRACE(path);
        Response const none = request(HTTP_METHOD_GET, path);
        EXPECT_EQ(none.result, HANDLER_FINISHED);
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.body, "");
        EXPECT_TRUE(none.headers.empty());
    }
}

// starts_with takes the prefix first and the text second and returns 1 or 0. Only the prefix's
// length is compared, so "/v" matches "/views", an empty prefix matches anything, and a text
// shorter than the prefix does not match.
TEST(WebStartsWith, WholePrefixOnly)
{
    EXPECT_EQ(starts_with("/api", "/api/stream"), 1);
    EXPECT_EQ(starts_with("/api", "/ap"), 0);
    EXPECT_EQ(starts_with("", "x"), 1);
    EXPECT_EQ(starts_with("/v", "/views"), 1);
}

}  // namespace
