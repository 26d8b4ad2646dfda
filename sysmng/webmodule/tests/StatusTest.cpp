// How the outcome of a command becomes the HTTP status and body, against a
// scripted service: rejections with and without error records, replies that
// do not fit, time-outs, late acknowledgements and a restarted service.

#include "WebModuleFixture.h"

#include <chrono>
#include <thread>

namespace {

using Messages = ScriptedService::Messages;

// Packs each (message, property) pair into a zeroed SysMngErrorRecord and appends the records back
// to back, which is the reply layout the module reads as a list of errors. Copying at most size -
// 1 bytes leaves the last byte zero, so each field stays terminated and longer text is cut. An
// empty vector gives empty data.
Bytes errorRecords(std::vector<std::pair<std::string, std::string>> const& errors)
{
    Bytes data;
    for (auto const& [message, property] : errors) {
        SysMngErrorRecord record{};
        strncpy(record.message, message.c_str(), sizeof record.message - 1);
        strncpy(record.property, property.c_str(), sizeof record.property - 1);
        Bytes const one = bytesOf(record);
        data.insert(data.end(), one.begin(), one.end());
    }
    return data;
}

class WebStatus : public WebModuleTest
{
};

TEST_F(WebStatus, SettingsWriteOutcomes)
{
    // A successful acknowledgement with no data makes a settings write answer 204.
    m_service.acknowledge(1);
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/decoder/video", {"outputResolution=3"}).status, 204);

    // A rejection carrying three records becomes a 400 list in record order. The expected body
    // shows quotes escaped with a backslash and '<' written as &lt;.
    m_service.acknowledge(0, errorRecords({{"Invalid value", "outputResolution"},
                                           {"Say \"no\"", "isHdmi"},
                                           {"a<b", "aspectRatio"}}));
    Response const rejected = request(HTTP_METHOD_PUT, "/api/decoder/video", {"isHdmi=1"});
    EXPECT_EQ(rejected.result, HANDLER_FINISHED);
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.body,
              "[\n{\"message\" : \"Invalid value\", \"property\" : \"outputResolution\"},\n"
              "{\"message\" : \"Say \\\"no\\\"\", \"property\" : \"isHdmi\"},\n"
              "{\"message\" : \"a&lt;b\", \"property\" : \"aspectRatio\"}\n]");

    // A rejection with no records has nothing to list, so the handler reports an error with 500
    // and an empty body instead of a 400 list.
    m_service.acknowledge(0);
    Response const bare = request(HTTP_METHOD_PUT, "/api/decoder/video");
    EXPECT_EQ(bare.result, HANDLER_ERROR);
    EXPECT_EQ(bare.status, 500);
    EXPECT_EQ(bare.body, "");

    // Data that are no whole number of error records are no error list.
    m_service.acknowledge(0, Bytes(700, 'x'));
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/sap").status, 500);
}

TEST_F(WebStatus, ErrorListThatDoesNotFitAnswers507)
{
    // Eleven records, each with a 240-character message and property, are expected to overflow the
    // JSON buffer. The module then answers 507 with the body cut to exactly kJsonBufferStep bytes,
    // still starting as a list.
    std::vector<std::pair<std::string, std::string>> errors(
        11, {std::string(240, 'm'), std::string(240, 'p')});
    m_service.acknowledge(0, errorRecords(errors));
    Response const r = request(HTTP_METHOD_PUT, "/api/decoder/video");
    EXPECT_EQ(r.result, HANDLER_FINISHED);
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r.body.size(), kJsonBufferStep);
    EXPECT_EQ(r.body.compare(0, 14, "[\n{\"message\" :"), 0);
    // Ten such errors still fit.
    errors.resize(9);
    // Nine of the same records are expected to answer a normal 400 list.
    m_service.acknowledge(0, errorRecords(errors));
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/decoder/video").status, 400);
}

TEST_F(WebStatus, RejectionPerPattern)
{
    // The same bare rejection answers differently by route pattern. For example, PUT /api/stream/5
    // gives 404 with HANDLER_FINISHED, while DELETE and GET on the same path give 404 with
    // HANDLER_ERROR, and PUT /api/channel/start gives 500 with HANDLER_FINISHED.
    struct {
        http_method_t method;
        const char* path;
        int status;
        handler_t result;
    } const cases[] = {
        {HTTP_METHOD_PUT, "/api/stream/5", 404, HANDLER_FINISHED},
        {HTTP_METHOD_PUT, "/api/configuration/9", 404, HANDLER_FINISHED},
        {HTTP_METHOD_DELETE, "/api/stream/5", 404, HANDLER_ERROR},
        {HTTP_METHOD_GET, "/api/stream/5", 404, HANDLER_ERROR},
        {HTTP_METHOD_GET, "/api/decoder/video", 500, HANDLER_ERROR},
        {HTTP_METHOD_GET, "/api/stream", 500, HANDLER_ERROR},
        {HTTP_METHOD_POST, "/api/stream", 500, HANDLER_ERROR},
        {HTTP_METHOD_PUT, "/api/channel/start", 500, HANDLER_FINISHED},
        {HTTP_METHOD_POST, "/api/security/certificate", 500, HANDLER_ERROR},
    };
    // One rejection with no records is scripted before the loop for all nine requests.
    m_service.acknowledge(0);
    for (auto const& c : cases) {
        // Three cases share /api/stream/5 and two share /api/stream, so a failure there is told
        // apart by the order of the traces rather than by the path.
        SCOPED_TRACE(c.path);
        Response const r = request(c.method, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(WebStatus, ShortRepliesPerPattern)
{
    // 32 zero bytes are expected to be too short for every reply below. A GET on a stream id
    // answers 404, while the other routes answer 500.
    m_service.acknowledge(1, Bytes(32, 0));
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/decoder/video").status, 500);
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/stream/1001").status, 404);
    EXPECT_EQ(request(HTTP_METHOD_POST, "/api/stream").status, 500);
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/stream").status, 500);  // 32 is no whole stream
    EXPECT_EQ(request(HTTP_METHOD_POST, "/api/general/firmwareUpgrade").status, 500);
    // A success with no data is a valid list of zero streams, "[ ]", unlike the 32 bytes above,
    // which are part of a record.
    m_service.acknowledge(1);
    Response const empty = request(HTTP_METHOD_GET, "/api/stream");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "[ ]");
}

TEST_F(WebStatus, FileReplyOnSuccessAndRejection)
{
    // A rejected upload answers 400 with the file reply itself as the body, its quotes escaped.
    file_reply_t reply{};
    strcpy(reply.status, "error");
    strcpy(reply.message, "Certificate \"x\" invalid");
    m_service.acknowledge(0, bytesOf(reply));
    Response const r = request(HTTP_METHOD_POST, "/api/security/certificate");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "[ {\"status\" : \"error\", \"message\" : \"Certificate \\\"x\\\" invalid\"} ]");
    // Without a file part the request names no file.
    file_request_t sent;
    // The command carries one file_request_t and nothing more, and its path is empty because the
    // form had no file part.
    memcpy(&sent, lastCommand().payload.data(), sizeof sent);
    EXPECT_EQ(lastCommand().payload.size(), sizeof sent);
    EXPECT_STREQ(sent.path, "");
    // The struct is reused. Copying "" only zeroes the first byte of message, which is enough for
    // a C string.
    strcpy(reply.status, "ok");
    strcpy(reply.message, "");
    m_service.acknowledge(1, bytesOf(reply));
    EXPECT_EQ(request(HTTP_METHOD_POST, "/api/general/firmwareUpgrade").status, 200);
}

// A body larger than the module takes is refused from its declared length,
// before any of it is read (here none of it has arrived), in the shape the
// route answers: the file reply for an upload, the error list for a form.
TEST_F(WebStatus, BodyAboveItsLimitIsRefusedAs413BeforeItIsRead)
{
    // Scripted once for the whole test. A zeroed file reply with success is what the upload at the
    // limit later gets.
    m_service.acknowledge(1, Bytes(sizeof(file_reply_t), 0));
    std::string const type = "multipart/form-data; boundary=b";
    // The declared length of 4097 is one byte over the limit, while only "--b\r\n" is in the file.
    // The refusal therefore comes from the declared length.
    m_p->uploadLimit = 4096;
    Response const upload = request(HTTP_METHOD_POST, "/api/general/firmwareUpgrade",
                                    {"--b\r\n"}, type, true, 4097);
    EXPECT_EQ(upload.result, HANDLER_FINISHED);
    EXPECT_EQ(upload.status, 413);
    EXPECT_EQ(upload.body, "[ {\"status\" : \"error\", \"message\" : \"File too large\"} ]");
    EXPECT_EQ(upload.headers.at("Content-Type"), "text/json");

    // A form body of 101 bytes against a limit of 100 is refused in the error-list shape, with an
    // empty property.
    m_p->formLimit = 100;
    Response const form = request(HTTP_METHOD_PUT, "/api/security", {std::string(101, 'a')});
    EXPECT_EQ(form.status, 413);
    EXPECT_EQ(form.body, "[\n{\"message\" : \"Request too large\", \"property\" : \"\"}\n]");
    // Neither refused request produced a command.
    EXPECT_TRUE(m_service.received().empty());

    // At the limit both are read and sent.
    std::string const head = "--b\r\nContent-Disposition: form-data; name=\"packageName\"; "
                             "filename=\"fw.pkg\"\r\n\r\n";
    std::string const tail = "\r\n--b--\r\n";
    // The filler fills the part so that head, filler and tail add up to exactly 4096 bytes, the
    // upload limit.
    std::string const whole = head + std::string(4096 - head.size() - tail.size(), 'f') + tail;
    ASSERT_EQ(whole.size(), 4096u);
    // With no declared length, the length is the 4096 bytes written, equal to the limit and so
    // accepted.
    EXPECT_EQ(request(HTTP_METHOD_POST, "/api/general/firmwareUpgrade", {whole}, type, true)
                  .status,
              200);
    EXPECT_EQ(lastCommand().type, CMD_GENERAL_FIRMWARE_UPGRADE);
    // 100 bytes equals formLimit, so the form is read and sent.
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/security", {std::string(100, 'a')}).status, 204);
}

TEST_F(WebStatus, ReplyLargerThanTheMessageBufferIsReadWhole)
{
    // Twelve stream records, with ids 1001 to 1012 and names "stream 0" to "stream 11". The ASSERT
    // makes sure the reply really exceeds kMessageBufferSize.
    Bytes list;
    for (int i = 0; i < 12; ++i) {
        stream_params_t stream{};
        stream.id = 1001 + i;
        snprintf(stream.name, sizeof stream.name, "stream %d", i);
        Bytes const one = bytesOf(stream);
        list.insert(list.end(), one.begin(), one.end());
    }
    ASSERT_GT(list.size(), kMessageBufferSize);
    m_service.acknowledge(1, list);
    Response const r = request(HTTP_METHOD_GET, "/api/stream");
    EXPECT_EQ(r.status, 200);
    // The last record is the one most likely to be lost if the reply were cut. Finding id 1012 and
    // "stream 11", and the list closing, shows the whole reply was read.
    EXPECT_NE(r.body.find("\"id\" : \"1012\""), std::string::npos);
    EXPECT_NE(r.body.find("\"name\" : \"stream 11\""), std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.size() - 3), "}\n]");
    // The module's message buffer has grown past its starting size to hold the reply.
    EXPECT_GT(m_p->messageSize, kMessageBufferSize);
}

TEST_F(WebStatus, LongBannerIsAnsweredWholeAsValidJson)
{
    // 8000 characters of repeated text with CR LF pairs, cut mid-sentence.
    consent_banner_t banner{};
    banner.isBannerEnabled = 1;
    std::string text;
    while (text.size() < 8000)
        text += "Authorised use only.\r\n";
    text.resize(8000);
    strcpy(banner.bannerText, text.c_str());
    m_service.acknowledge(1, bytesOf(banner));
    Response const r = request(HTTP_METHOD_GET, "/api/notice");
    EXPECT_EQ(r.status, 200);
    // The body is expected to outgrow one JSON buffer step and still be whole. Raw CR and LF must
    // not appear; they come out as \r and \n escapes, and the body ends with the object and list
    // closing.
    EXPECT_GT(r.body.size(), kJsonBufferStep);
    EXPECT_EQ(r.body.find('\n'), std::string::npos);
    EXPECT_EQ(r.body.find('\r'), std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.size() - 4), "\"} ]");
    EXPECT_NE(r.body.find("Authorised use only.\\r\\nAuthorised"), std::string::npos);
}

TEST_F(WebStatus, TimeOutAnswers408)
{
    // With a one-second wait and a service that sends nothing, both requests answer 408. The
    // handler result still follows the pattern: an error for the GET and finished for the action.
    m_p->waitSeconds = 1;
    m_service.answer(nullptr);
    Response const get = request(HTTP_METHOD_GET, "/api/decoder/video");
    EXPECT_EQ(get.status, 408);
    EXPECT_EQ(get.result, HANDLER_ERROR);
    Response const action = request(HTTP_METHOD_PUT, "/api/channel/stop");
    EXPECT_EQ(action.status, 408);
    EXPECT_EQ(action.result, HANDLER_FINISHED);
}

TEST_F(WebStatus, LateAcknowledgementDoesNotAnswerTheNextRequest)
{
    m_p->waitSeconds = 1;
    int calls = 0;
    // The first command is acknowledged with success after 1500 ms, past the one-second wait.
    // Later commands are rejected with an hdmiMode record.
    m_service.answer([&calls](const Received& r) {
        if (++calls == 1) {
            // Answered after the module stopped waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return Messages{{CMD_ACKNOWLEDGE, ackPayload(r.type, 1)}};
        }
        return Messages{{CMD_ACKNOWLEDGE,
                         ackPayload(r.type, 0, errorRecords({{"Invalid", "hdmiMode"}}))}};
    });
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/decoder/video").status, 408);
    // 1 s of waiting plus 800 ms puts the next request at about 1.8 s, after the late success
    // arrived at 1.5 s. The next request must answer its own 400 rejection, not the stale success,
    // which would give 204.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Response const next = request(HTTP_METHOD_PUT, "/api/decoder/video");
    EXPECT_EQ(next.status, 400);
    EXPECT_NE(next.body.find("hdmiMode"), std::string::npos);
}

TEST_F(WebStatus, RestartedServiceIsReachedAgain)
{
    // After a restart, the acknowledgement is scripted again before the request.
    m_service.stop();
    ASSERT_TRUE(m_service.start()) << m_service.error();
    m_service.acknowledge(1);
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/channel/start").status, 204);
    EXPECT_EQ(lastCommand().type, CMD_CHANNEL_START);
    // With no service at all the request fails and the next one still tries.
    m_service.stop();
    // A request made while the service is down answers 500. A later request reaches the restarted
    // service, so one failure does not stop later tries.
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/channel/start").status, 500);
    ASSERT_TRUE(m_service.start()) << m_service.error();
    m_service.acknowledge(1);
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/channel/start").status, 204);
}

TEST_F(WebStatus, StartFailsWithoutTheService)
{
    m_service.stop();
    // Init returns null when the service's socket cannot be reached.
    EXPECT_EQ(mod_tolmar_sysmgmt_init(), nullptr);
}

}  // namespace
