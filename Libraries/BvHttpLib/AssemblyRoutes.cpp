// Assemblies, branches and the I/O objects of the member "Device".

#include <event2/http.h>
#include <jansson.h>
#include <unistd.h>

#include <string>

#include "RouteSupport.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IIoObjectList.h"

using namespace bvhttp;

namespace {

// Drops empty names and the pseudo-branches "All" and "None" from branch listings.
bool listedBranch(std::string const& name)
{
    return !name.empty() && name != "All" && name != "None";
}

// Maps an engine branch state code to the label and state text the API reports.
struct BranchStateText
{
    int code;
    char const* label;
    char const* state;
};

constexpr BranchStateText kBranchStates[] = {
    {1, "Start", "stop"},
    {2, "Stop", "run"},
    {3, "Resume", "pause"},
    {4, "Stop Pending", "stop-pending"},
    {5, "Run Pending", "run-pending"},
    {6, "Pause Pending", "pause-pending"},
    {7, "Transition", "transition"},
};

json_t* branchStateEntry(int code)
{
    char const* label = "Invalid";
    char const* state = "invalid";
    // Unknown codes keep "Invalid"/"invalid". For example, code 3 yields label "Resume" and state
    // "pause".
    for (BranchStateText const& entry : kBranchStates) {
        if (entry.code == code) {
            label = entry.label;
            state = entry.state;
        }
    }
    return json_pack("{s:s, s:s, s:s}", "id", "State", "name", label, "state", state);
}

// Together these bound the wait in api_cb_getBranchState to 5 reads with 4 sleeps of 500 ms
// between them, about 2 s at most.
constexpr int kBranchStateReads = 5;
constexpr useconds_t kBranchStateWaitMicroseconds = 500 * 1000;

// Numbers go out as JSON strings of decimal digits, e.g. 42 becomes "42".
json_t* decimal(unsigned long long value)
{
    return json_string(std::to_string(value).c_str());
}

// Only video frame formats gain picture fields. Any other format, or no format, leaves the port
// entry unchanged.
void addPictureFields(json_t* port, __DATA_FORMAT_ const* format)
{
    if (!format || format->formatId != BV_DATA_FORMAT_VIDEO_FRAME)
        return;
    json_object_set_new(port, "width", decimal(format->width));
    // The reported height is the sum of the two height fields, e.g. 540 and 540 give 1080.
    json_object_set_new(port, "height",
                        decimal(static_cast<unsigned long long>(format->height[0]) +
                                format->height[1]));
    json_object_set_new(port, "fps", decimal(format->frameRate));
    json_object_set_new(port, "scanMode",
                        json_string((format->flags & BV_DATA_FORMAT_INTERLACED) ? "Interlaced"
                                                                                : "Progressive"));
}

json_t* portEntry(_IOOBJECT_PORT const& port)
{
    json_t* entry = json_object();
    json_object_set_new(entry, "portId", decimal(port.portId));
    // A port without a format reports formatId "0".
    json_object_set_new(entry, "formatId", decimal(port.format ? port.format->formatId : 0));
    addPictureFields(entry, port.format);
    return entry;
}

json_t* connectionArray(IIoObjectList* list, _IOOBJECT_CONNECTION* connections, unsigned count)
{
    json_t* array = json_array();
    for (unsigned i = 0; i < count; ++i) {
        _IOOBJECT_CONNECTION const& c = connections[i];
        json_t* entry = json_object();
        json_object_set_new(entry, "sourceId", decimal(c.sourceObject));
        json_object_set_new(entry, "srcPortId", decimal(c.sourcePort));
        json_object_set_new(entry, "destinationId", decimal(c.destinationObject));
        json_object_set_new(entry, "destPortId", decimal(c.destinationPort));
        json_array_append_new(array, entry);
    }
    // The array from the engine is handed back here once it has been copied, so callers must not
    // use it afterwards.
    list->FreeArray(connections);
    return array;
}

// Takes ownership of `connections` whatever the result. On failure it is freed and no key is
// added. An empty result is dropped, so the key is absent rather than [].
void addConnections(json_t* port, char const* key, IIoObjectList* list, BVRESULT result,
                    _IOOBJECT_CONNECTION* connections, unsigned count)
{
    if (result != BV_OK || !connections) {
        list->FreeArray(connections);
        return;
    }
    json_t* array = connectionArray(list, connections, count);
    if (json_array_size(array) > 0)
        json_object_set_new(port, key, array);
    else
        json_decref(array);
}

json_t* ioObjectEntry(IIoObjectList* list, std::uint32_t id)
{
    json_t* entry = json_object();
    CMetaString name, shell;
    int shape = 0;
    list->get_ObjectName(id, name);
    list->get_ShellName(id, shell);
    list->get_Shape(id, &shape);
    json_object_set_new(entry, "ObjectId", decimal(id));
    json_object_set_new(entry, "name", json_string(text(name).c_str()));
    json_object_set_new(entry, "shellName", json_string(text(shell).c_str()));
    json_object_set_new(entry, "shape", json_string(std::to_string(shape).c_str()));

    _IOOBJECT_PORT* ports = nullptr;
    unsigned count = 0;
    // The "inputs" key appears only when the call succeeds with at least one port.
    if (list->get_InputPorts(id, &ports, &count) == BV_OK && ports && count > 0) {
        json_t* inputs = json_array();
        for (unsigned i = 0; i < count; ++i) {
            json_t* port = portEntry(ports[i]);
            _IOOBJECT_CONNECTION* connections = nullptr;
            unsigned connectionCount = 0;
            BVRESULT result = list->get_PossibleConnections(id, ports[i].portId, &connections,
                                                            &connectionCount);
            addConnections(port, "possibleConnections", list, result, connections,
                           connectionCount);
            // Reset between the two queries so the second call's outputs never hold the pointer
            // that was just freed.
            connections = nullptr;
            connectionCount = 0;
            result = list->get_CurrentConnections(id, ports[i].portId, &connections,
                                                  &connectionCount);
            addConnections(port, "currentConnection", list, result, connections,
                           connectionCount);
            json_array_append_new(inputs, port);
        }
        json_object_set_new(entry, "inputs", inputs);
    }
    // Called on every path, including a failed or empty query. `ports` starts as null in those
    // cases.
    list->FreeArray(ports);

    ports = nullptr;
    count = 0;
    // Output ports get no connection lists, only their port fields.
    if (list->get_OutputPorts(id, &ports, &count) == BV_OK && ports && count > 0) {
        json_t* outputs = json_array();
        for (unsigned i = 0; i < count; ++i)
            json_array_append_new(outputs, portEntry(ports[i]));
        json_object_set_new(entry, "outputs", outputs);
    }
    list->FreeArray(ports);
    return entry;
}

}  // namespace

// Lists the selected assembly first, then every other assembly the container enumerates.
void api_cb_getAssemblies(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    setJsonType(request);
    json_t* array = json_array();
    CMetaString selected;
    container->get_Assembly(selected);
    std::string const selectedName = text(selected);
    json_array_append_new(array, nameEntry(selectedName.c_str()));
    CMetaString name;
    for (BVRESULT r = container->get_FirstAssembly(name); r == BV_OK;
         r = container->get_NextAssembly(name)) {
        // Skipping the selected name keeps it from appearing twice.
        if (text(name) != selectedName)
            json_array_append_new(array, nameEntry(text(name).c_str()));
    }
    replyJson(request, array);
}

// Replies with the names of the container's real branches, in enumeration order.
void api_cb_getBranches(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    setJsonType(request);
    json_t* array = json_array();
    CMetaString name;
    if (container->get_FirstBranch(name) == BV_OK) {
        std::string const first = text(name);
        if (listedBranch(first))
            json_array_append_new(array, nameEntry(first.c_str()));
        // Stops when enumeration fails or wraps around to the first name, so a cyclic enumeration
        // cannot loop forever.
        while (container->get_NextBranch(name) == BV_OK && text(name) != first) {
            if (listedBranch(text(name)))
                json_array_append_new(array, nameEntry(text(name).c_str()));
        }
    } else if (listedBranch(text(name))) {
        json_array_append_new(array, nameEntry(text(name).c_str()));
    }
    replyJson(request, array);
}

// A missing branchId gets a 404 before any JSON header is set.
void api_cb_getBranchState(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    std::string branch;
    if (!queryParameter(request, "branchId", branch)) {
        replyError(request, 404, "Document was not found");
        return;
    }
    setJsonType(request);
    int code = 0;
    // Re-reads while the state code is above 2, which includes pause as well as pending and
    // transition states. The request's thread sleeps between reads.
    for (int read = 1;; ++read) {
        container->get_BranchState(CMetaString(branch.c_str()), &code);
        // Codes 1 and 2 end the wait at once. Any other code is reported as read the fifth time.
        if (code <= 2 || read == kBranchStateReads)
            break;
        usleep(kBranchStateWaitMicroseconds);
    }
    json_t* array = json_array();
    json_array_append_new(array, branchStateEntry(code));
    replyJson(request, array);
}

// Lists the components of the branch named by branchId.
void api_cb_getBranchComponents(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    std::string branchName;
    if (!queryParameter(request, "branchId", branchName)) {
        replyError(request, 404, "Document was not found");
        return;
    }
    setJsonType(request);
    CMetaString const branch(branchName.c_str());
    json_t* array = json_array();
    CMetaString name;
    BVRESULT const firstResult = container->get_FirstComponentOfBranch(branch, name);
    std::string const first = text(name);
    // The first name is appended whatever the first call returned, so a failed lookup still yields
    // a one-element array.
    json_array_append_new(array, nameEntry(first.c_str()));
    if (firstResult == BV_OK) {
        while (container->get_NextComponentOfBranch(branch, name) == BV_OK && text(name) != first)
            json_array_append_new(array, nameEntry(text(name).c_str()));
    }
    replyJson(request, array);
}

// branchState picks the action by its label, e.g. "Stop" runs Stop. The value "ok" instead defers
// to the command parameter, matched against "start", "stop", "pause" and "resume".
void api_cb_startStopBranch(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    std::string branch, branchState, command;
    if (!queryParameter(request, "branchId", branch) ||
        !queryParameter(request, "branchState", branchState)) {
        replyError(request, 404, "Document was not found");
        return;
    }
    setJsonType(request);
    CMetaString const name(branch.c_str());
    struct Action
    {
        char const* command;
        char const* label;
        BVRESULT (IAssemblyContainer::*run)(unsigned long long, CMetaString const&);
    };
    static Action const kActions[] = {
        {"start", "Start", &IAssemblyContainer::Start},
        {"stop", "Stop", &IAssemblyContainer::Stop},
        {"pause", "Pause", &IAssemblyContainer::Pause},
        {"resume", "Resume", &IAssemblyContainer::Resume},
    };
    bool const byCommand = branchState == "ok";
    if (byCommand)
        queryParameter(request, "command", command);
    for (Action const& action : kActions) {
        // No match runs nothing. The reply is still OK, and the action's own result is not
        // checked.
        if (byCommand ? command == action.command : branchState == action.label)
            (container->*action.run)(0, name);
    }
    replyOk(request);
}

// Replies with every I/O object of the component "Device", together with its ports and
// connections.
void api_cb_getIoObjectList(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    IBaseComponent* device = nullptr;
    IIoObjectList* list = nullptr;
    if (container->QueryComponentInterfaceByName(CMetaString("Device"), BVIID_IBaseComponent,
                                                 reinterpret_cast<void**>(&device)) == BV_OK &&
        device) {
        device->QueryInterface(BVIID_IIoObjectList, reinterpret_cast<void**>(&list));
        // Only the I/O object list interface is kept, and it is released after the reply.
        device->Release();
    }
    // A missing "Device" component or a missing interface both give 404.
    if (!list) {
        replyError(request, 404, "Document was not found");
        return;
    }
    setJsonType(request);
    json_t* array = json_array();
    std::uint32_t* ids = nullptr;
    unsigned count = 0;
    if (list->get_ObjectIds(&ids, &count) == BV_OK && ids) {
        for (unsigned i = 0; i < count; ++i)
            json_array_append_new(array, ioObjectEntry(list, ids[i]));
    }
    // Freed even when the ID query failed, in which case `ids` is still null.
    list->FreeArray(ids);
    replyJson(request, array);
    list->Release();
}
