// The project file behind the container (name, download, upload), the
// container's life cycle, its trace destination and the exit route.

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "MultipartUpload.h"
#include "ProjectLibraries.h"
#include "RouteSupport.h"
#include "bv/IAssemblyContainer.h"

using namespace bvhttp;

namespace {

// The upload file the container stores into now, if any: it is removed once
// the storage file name moves away from it.
std::string g_currentUpload;

// Called right after the storage name is set. The current upload is removed, and forgotten, only
// when that name now points elsewhere; when the name is the upload itself, the file stays.
void dropUploadUnlessStorage(std::string const& storage)
{
    if (!g_currentUpload.empty() && g_currentUpload != storage) {
        unlink(g_currentUpload.c_str());
        g_currentUpload.clear();
    }
}

// The reply shape of the single-value getters: an array of one object, [{"id": id, "name": name}].
json_t* singleEntry(char const* id, std::string const& name)
{
    json_t* array = json_array();
    json_array_append_new(array, json_pack("{s:s, s:s}", "id", id, "name", name.c_str()));
    return array;
}

// Starts an HTML page with that title; the caller adds the rest, closes body and html, and frees
// the buffer after replying.
evbuffer* pageStart(evhttp_request* request, char const* title)
{
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "text/html");
    evbuffer* page = evbuffer_new();
    evbuffer_add_printf(page, "<html>\n  <head>\n    <title>%s</title>\n  </head>\n  <body>\n",
                        title);
    return page;
}

}  // namespace

void api_cb_store(evhttp_request* request, void* argument)
{
    logRequest(request);
    // The result of StoreState is not looked at; the reply is OK either way.
    containerOf(argument)->StoreState(nullptr);
    replyOk(request);
}

void api_cb_reinit(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    evbuffer* page = pageStart(request, "Reinitialize");
    // Initialize is tried only after UnInitialize has succeeded. The page says which step failed,
    // and the reply is OK in every case.
    if (container->UnInitialize(nullptr) != BV_OK) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: Assembly Container uninit failure");
        evbuffer_add_printf(page, "<p>Error during UnInitialize</p>");
    } else if (container->Initialize(nullptr) != BV_OK) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: Assembly Container init failure");
        evbuffer_add_printf(page, "<p>Error during Initialize</p>\n");
    } else {
        evbuffer_add_printf(page, "<p>ReInitialize OK</p>\n");
    }
    evbuffer_add_printf(page, "</body></html>\n");
    replyOk(request, page);
    evbuffer_free(page);
}

void api_cb_exit(evhttp_request* request, void* argument)
{
    logRequest(request);
    // A short delay lets the reply go out before the loop ends.
    timeval const flush = {0, 100 * 1000};
    // For this route the callback's argument is the event base itself, not a container.
    event_base_loopexit(static_cast<event_base*>(argument), &flush);
    replyOk(request);
}

namespace {

// The destination as the trace library is to get it; false when it is
// refused. The library creates and appends to any file it is named, so a
// file is confined as project files are, and is never the project file
// itself; a blank or control character would let the text name further
// options of the trace configuration.
bool confineTraceDestination(IAssemblyContainer* container, std::string& destination)
{
    // Any byte up to and including space, and DEL, refuses the whole text, while bytes above 0x7F
    // pass; "file:/logs/a b" is refused for its blank.
    for (char const c : destination) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    }
    static char const kFile[] = "file:";
    // A destination that is not a file passes unchanged, once its characters are accepted.
    if (destination.compare(0, sizeof kFile - 1, kFile) != 0)
        return true;
    // confineToProjectFolder gives an empty path for a file outside the folder, as the routes here
    // read it. The storage name goes through it too, so two spellings of the project file compare
    // equal.
    std::string const path = confineToProjectFolder(destination.substr(sizeof kFile - 1));
    CMetaString storage;
    container->get_StorageFileName(storage);
    if (path.empty() || path == confineToProjectFolder(text(storage)))
        return false;
    // The trace library is given the confined path, not the client's text.
    destination = kFile + path;
    return true;
}

}  // namespace

void api_cb_putTraceDestination(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    std::string destination;
    if (!queryParameter(request, "destination", destination)) {
        replyError(request, 404, "Document was not found");
        return;
    }
    // The client's text is kept apart so that the log shows it as it was sent.
    std::string confined = destination;
    if (!confineTraceDestination(container, confined)) {
        GWA_LOG(BV_TRACE_ERROR,
                "GraphWebApp: Server: trace destination %s refused: files stay in %s",
                destination.c_str(), projectFolder().c_str());
        replyError(request, 404, "Document was not found");
        return;
    }
    // The new destination is put between UnInitialize and Initialize; neither result is looked at,
    // and the reply is OK either way.
    container->UnInitialize(nullptr);
    container->put_TraceDestination(CMetaString(confined.c_str()));
    container->Initialize(nullptr);
    replyOk(request);
}

void api_cb_getTraceDestination(evhttp_request* request, void* argument)
{
    logRequest(request);
    setJsonType(request);
    CMetaString destination;
    containerOf(argument)->get_TraceDestination(destination);
    // An empty destination is reported as "Unknown".
    std::string const name = destination.isEmpty() ? "Unknown" : text(destination);
    replyJson(request, singleEntry("destination", name));
}

void api_cb_reconnectTrace(evhttp_request* request, void* argument)
{
    logRequest(request);
    // An empty destination is put without a re-initialization, unlike the route that sets one.
    containerOf(argument)->put_TraceDestination(CMetaString(""));
    replyOk(request);
}

void api_cb_putXMLFileName(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    std::string file;
    if (!queryParameter(request, "file", file)) {
        replyError(request, 404, "Document was not found");
        return;
    }
    // An empty result means that the file lies outside the project folder.
    std::string const confined = confineToProjectFolder(file);
    if (confined.empty()) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: project file %s is outside %s",
                file.c_str(), projectFolder().c_str());
        replyError(request, 404, "Document was not found");
        return;
    }
    container->put_StorageFileName(CMetaString(confined.c_str()));
    // The storage name is set first, so the upload is compared with the new name: naming the
    // current upload again keeps it.
    dropUploadUnlessStorage(confined);
    replyOk(request);
}

void api_cb_getXMLFileName(evhttp_request* request, void* argument)
{
    logRequest(request);
    setJsonType(request);
    CMetaString name;
    containerOf(argument)->get_StorageFileName(name);
    replyJson(request, singleEntry("file", text(name)));
}

void api_cb_getXMLContent(evhttp_request* request, void* argument)
{
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: api_cb_getXMLContent: Got a GET request for <%s>",
            evhttp_request_get_uri(request));
    CMetaString storage;
    containerOf(argument)->get_StorageFileName(storage);
    std::string const name = text(storage);
    // The file read is whatever the container names now, uploaded or not; O_CLOEXEC keeps the
    // descriptor out of any child process.
    int const fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: api_cb_getXMLContent: open error on %s",
                name.c_str());
        replyError(request, 404, "Document was not found");
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: api_cb_getXMLContent: fstat error on %s",
                name.c_str());
        close(fd);
        replyError(request, 404, "Document was not found");
        return;
    }
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    evhttp_add_header(headers, "Content-Type", "application/octet-stream");
    // The whole path goes into the file name header.
    evhttp_add_header(headers, "Content-Disposition", ("filename=" + name).c_str());
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: api_cb_getXMLContent: sending data with filename %s ",
            name.c_str());
    evbuffer* body = evbuffer_new();
    evbuffer_add_file(body, fd, 0, status.st_size);  // takes the descriptor
    replyOk(request, body);
    evbuffer_free(body);
}

namespace {

// Writes content to a new file of the project folder; its path, or empty.
std::string writeUpload(std::string_view content)
{
    // Without a project folder there is nowhere to confine an upload, so none is written.
    if (projectFolder().empty())
        return {};
    // For the root folder the prefix is left empty, so the path does not start with two slashes.
    // mkstemps replaces the six X and keeps the four characters of ".xml" as the suffix.
    std::string path = (projectFolder() == "/" ? "" : projectFolder()) + "/uploadedxmlXXXXXX.xml";
    int const fd = mkstemps(&path[0], 4);  // O_EXCL: never an existing file or link
    if (fd < 0)
        return {};
    size_t written = 0;
    // A write may take only part of the content. The loop goes on from where it stopped, retries
    // after a signal, and stops at an error or at a write of nothing.
    while (written < content.size()) {
        ssize_t const n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // A failed close counts as a failed write: a partial or unclosed file is removed, and no path
    // is returned.
    bool const closed = close(fd) == 0;
    if (written != content.size() || !closed) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

void logPostHeaders(evhttp_request* request)
{
    GWA_LOG(BV_TRACE_INFO, "api_cb_postXml: Got a POST request for <%s>",
            evhttp_request_get_uri(request));
    evkeyvalq* headers = evhttp_request_get_input_headers(request);
    // The headers are walked through the queue's own links, first to last.
    for (evkeyval* header = headers->tqh_first; header; header = header->next.tqe_next)
        GWA_LOG(BV_TRACE_INFO, "api_cb_postXml: %s: %s", header->key, header->value);
}

}  // namespace

void api_cb_postXml(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    // The cross-origin header comes first, so even the refusal of another method carries it.
    addCrossOrigin(request);
    if (evhttp_request_get_command(request) != EVHTTP_REQ_POST) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: Got a wrong request for <%s>",
                evhttp_request_get_uri(request));
        replyError(request, 400, nullptr);
        return;
    }
    logPostHeaders(request);
    std::string_view content;
    char const* type =
        evhttp_find_header(evhttp_request_get_input_headers(request), "Content-Type");
    // A body with no usable first part, or with an empty one, is answered 500, like a failed
    // write.
    if (!extractMultipartFile(type, bodyOf(request), content) || content.empty()) {
        GWA_LOG(BV_TRACE_ERROR, "api_cb_postXml: write xml failure");
        replyError(request, 500, nullptr);
        return;
    }
    // The content must be in a file before its libraries can be checked, since the check parses a
    // project file by its path.
    std::string const upload = writeUpload(content);
    if (upload.empty()) {
        GWA_LOG(BV_TRACE_ERROR, "api_cb_postXml: write xml failure");
        replyError(request, 500, nullptr);
        return;
    }
    std::string unknownLibrary;
    if (!referencesOnlyKnownLibraries(upload, unknownLibrary)) {
        GWA_LOG(BV_TRACE_ERROR,
                "api_cb_postXml: %s names the library %s, which the console's project does not",
                upload.c_str(), unknownLibrary.c_str());
        unlink(upload.c_str());
        replyError(request, 500, nullptr);
        return;
    }
    evbuffer* page = pageStart(request, "postXml");
    // Kept so that it can be put back if the upload does not initialize.
    CMetaString previous;
    container->get_StorageFileName(previous);
    if (container->UnInitialize(nullptr) != BV_OK) {
        GWA_LOG(BV_TRACE_ERROR, "api_cb_postXml: uninit failure");
        unlink(upload.c_str());
        evbuffer_free(page);
        replyError(request, 500, nullptr);
        return;
    }
    container->put_StorageFileName(CMetaString(upload.c_str()));
    if (container->Initialize(nullptr) == BV_OK) {
        // Dropping before recording matters, since g_currentUpload still names the previous
        // upload, which is removed unless it is this one. With upload A current and B new, A is
        // unlinked and B becomes current.
        dropUploadUnlessStorage(upload);
        g_currentUpload = upload;
        evbuffer_add_printf(page, "<p>postXMLReinit OK</p>\n");
        evbuffer_add_printf(page, "</body></html>\n");
        replyOk(request, page);
        evbuffer_free(page);
        return;
    }
    GWA_LOG(BV_TRACE_ERROR, "api_cb_postXml: init failure : restoring %s", previous.charArray());
    // The previous name is put back and the container re-initialized with it, without looking at
    // either result. The failed upload is removed, and g_currentUpload keeps what it named before.
    container->put_StorageFileName(previous);
    container->UnInitialize(nullptr);
    container->Initialize(nullptr);
    GWA_LOG(BV_TRACE_ERROR, "api_cb_postXml: previous XML restored");
    unlink(upload.c_str());
    evbuffer_free(page);
    replyError(request, 500, nullptr);
}
