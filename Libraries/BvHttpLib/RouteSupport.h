#pragma once

// What every route of the console shares: logging to the current trace
// channel, query lookup, replies, and the folder project files are confined
// to.

#include <string>
#include <string_view>

#include "BvHttpLib.h"
#include "MetaString.h"
#include "bv/ITraceChannel.h"

struct evhttp_request;
struct evbuffer;
typedef struct json_t json_t;
class IAssemblyContainer;

#define GWA_LOG(level, ...)                                                                 \
    do {                                                                                    \
        if (ITraceChannel* channel_ = bvhttplib_getTraceChannel())                          \
            channel_->Trace(0, level, 1, __LINE__, __FILE__, __func__, __VA_ARGS__);        \
    } while (0)

namespace bvhttp {

// Looks name up (case ignored) in the query part of the request URI. False
// when the URI has no query, the query does not parse or lacks the name.
bool queryParameter(evhttp_request* request, char const* name, std::string& value);
// The query part of the request URI, or null when it has none.
char const* queryOf(evhttp_request* request);

// The argument the API routes are registered with.
inline IAssemblyContainer* containerOf(void* argument)
{
    return static_cast<IAssemblyContainer*>(argument);
}

void logRequest(evhttp_request* request);
void setJsonType(evhttp_request* request);
void addCrossOrigin(evhttp_request* request);
// 200 "OK" with the cross-origin header; body may be null.
void replyOk(evhttp_request* request, evbuffer* body = nullptr);
// 200 with the compact JSON text of value (which the call consumes).
void replyJson(evhttp_request* request, json_t* value);
void replyError(evhttp_request* request, int code, char const* reason);

json_t* nameEntry(char const* name);
std::string text(CMetaString const& value);
// The request body in place (the input buffer made contiguous), valid as
// long as the request: bodies are never copied.
std::string_view bodyOf(evhttp_request* request);

// The folder of the project file named at start, without links or "..".
// Project files the API names or writes must resolve inside it.
void setProjectFolder(std::string const& projectFile);
std::string const& projectFolder();
// The path with its links and ".." resolved (a missing last element is
// allowed), when it lies inside the project folder; empty otherwise.
std::string confineToProjectFolder(std::string const& path);

}  // namespace bvhttp

// Route handlers; the argument is the container unless stated.
void api_cb_getAssemblyTree(evhttp_request*, void*);
void api_cb_getProperties(evhttp_request*, void*);
void api_cb_setProperty(evhttp_request*, void*);
void api_cb_getAssemblies(evhttp_request*, void*);
void api_cb_getBranches(evhttp_request*, void*);
void api_cb_getBranchState(evhttp_request*, void*);
void api_cb_getBranchComponents(evhttp_request*, void*);
void api_cb_startStopBranch(evhttp_request*, void*);
void api_cb_getIoObjectList(evhttp_request*, void*);
void api_cb_store(evhttp_request*, void*);
void api_cb_exit(evhttp_request*, void*);  // argument: the event base
void api_cb_reinit(evhttp_request*, void*);
void api_cb_putTraceDestination(evhttp_request*, void*);
void api_cb_getTraceDestination(evhttp_request*, void*);
void api_cb_reconnectTrace(evhttp_request*, void*);
void api_cb_putXMLFileName(evhttp_request*, void*);
void api_cb_getXMLFileName(evhttp_request*, void*);
void api_cb_getXMLContent(evhttp_request*, void*);
void api_cb_postXml(evhttp_request*, void*);

// The property operations behind the tree routes.
int getProperty(char const* id, json_t** array, IAssemblyContainer* container);
int putProperty(IAssemblyContainer* container, char const* id, char const* value,
                char const* access, char const* visibility);
