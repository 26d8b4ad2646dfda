// The property tree: segments and their components, the profile selection
// of a segment and the typed parameters of a component.

#include <event2/buffer.h>
#include <event2/http.h>
#include <jansson.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IxParameter.h"
#include "RouteSupport.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBaseParameter.h"

using namespace bvhttp;

namespace {

// Joins the parts of an id. "component//segment" names a tree node, as getAssemblyTree makes it,
// and "parameter//component" names a parameter, as parameterProperty makes it; getProperty also
// takes "parameter//component//segment".
constexpr char kSeparator[] = "//";
// Bits of a parameter's access flags, as the JSON words read and write them: 1 is "readonly" and 2
// is "hidden".
constexpr int kReadOnlyFlag = 1;
constexpr int kHiddenFlag = 2;

// The parameter list of the segment's first member of that name, or null.
IBaseParameter* parameterHost(IAssemblyContainer* container, CMetaString const& component)
{
    IBaseParameter* host = nullptr;
    // A failed query that still handed back an interface has it released, so the caller gets an
    // interface only with BV_OK, and releases what it gets.
    BVRESULT const result = container->QueryComponentInterfaceByName(
        component, BVIID_IBaseParameter, reinterpret_cast<void**>(&host));
    if (result != BV_OK && host) {
        host->Release();
        return nullptr;
    }
    return host;
}

bool segmentHasComponent(IAssemblyContainer* container, CMetaString const& segment,
                         std::string const& component)
{
    CMetaString name;
    // Components are walked by the container's first/next pair until a call fails, and their names
    // are compared as exact text.
    for (BVRESULT r = container->get_FirstComponent(segment, name); r == BV_OK;
         r = container->get_NextComponent(name)) {
        if (text(name) == component)
            return true;
    }
    return false;
}

void addEnumValue(json_t* property, IxParameter* parameter)
{
    // Adds the current text of an enum parameter as "value" and every text it can take as "items";
    // a parameter with no enum view gets neither. The view is released at the end.
    IxParameterEnum* view = nullptr;
    if (parameter->QueryInterface(BVIID_IxParameterEnum, reinterpret_cast<void**>(&view)) !=
            BV_OK ||
        !view)
        return;
    CMetaString value;
    view->get_Text(value);
    json_object_set_new(property, "value", json_string(text(value).c_str()));
    json_t* items = json_array();
    CMetaString item;
    for (BVRESULT r = view->get_FirstText(item); r == BV_OK; r = view->get_NextText(item))
        json_array_append_new(items, json_string(text(item).c_str()));
    json_object_set_new(property, "items", items);
    view->Release();
}

json_t* parameterProperty(IAssemblyContainer* container, IxParameter* parameter,
                          CMetaString const& component)
{
    CMetaString name;
    parameter->get_Name(name);
    std::string const parameterName = text(name);
    json_t* property = json_object();
    // The id is "parameter//component", the form putProperty takes back.
    json_object_set_new(property, "id",
                        json_string((parameterName + kSeparator + text(component)).c_str()));
    json_object_set_new(property, "name", json_string(parameterName.c_str()));
    int type = -1;
    parameter->get_Type(&type);
    // Type codes as this code maps them: 0 enum, 1 integer, 2 bool, 3 text; any other code gives
    // an entry with only id, name and flags. Integers are read through the container as 64-bit
    // values and sent as decimal strings. Bools come from the parameter itself as "true" or
    // "false", and texts come through the container.
    switch (type) {
    case 0:
        json_object_set_new(property, "type", json_string("enum"));
        addEnumValue(property, parameter);
        break;
    case 1: {
        long long value = 0;
        container->get_ComponentParameter64(component, name, &value);
        json_object_set_new(property, "type", json_string("integer"));
        json_object_set_new(property, "value", json_string(std::to_string(value).c_str()));
        break;
    }
    case 2: {
        int value = 0;
        parameter->get_Value(&value);
        json_object_set_new(property, "type", json_string("bool"));
        json_object_set_new(property, "value", json_string(value ? "true" : "false"));
        break;
    }
    case 3: {
        CMetaString value;
        container->get_ComponentParameterText(component, name, value);
        json_object_set_new(property, "type", json_string("text"));
        json_object_set_new(property, "value", json_string(text(value).c_str()));
        break;
    }
    default:
        break;
    }
    int flags = 0;
    // When the flags cannot be read, the entry has neither "visibility" nor "access".
    if (parameter->get_AccessFlags(&flags) == BV_OK) {
        json_object_set_new(property, "visibility",
                            json_string((flags & kHiddenFlag) ? "hidden" : "visible"));
        json_object_set_new(property, "access",
                            json_string((flags & kReadOnlyFlag) ? "readonly" : "writable"));
    }
    return property;
}

// Appends one enum entry for the segment, whose id is the segment name, name "Profiles", value the
// selected profile and items every profile. The container's error is returned when the segment
// gives no profile, and 0 otherwise.
int segmentProperty(IAssemblyContainer* container, char const* segmentName, json_t* array)
{
    CMetaString const segment(segmentName);
    CMetaString profile;
    BVRESULT const result = container->get_Profile(segment, profile);
    if (result != BV_OK) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: get_Profile failed");
        return result;
    }
    json_t* items = json_array();
    CMetaString name;
    for (BVRESULT r = container->get_FirstProfile(segment, name); r == BV_OK;
         r = container->get_NextProfile(name))
        json_array_append_new(items, json_string(text(name).c_str()));
    // The "o" of the format takes over the reference to items.
    json_array_append_new(array, json_pack("{s:s, s:s, s:s, s:s, s:o}", "id", segmentName, "name",
                                           "Profiles", "type", "enum", "value",
                                           text(profile).c_str(), "items", items));
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: selected profile is %s", text(profile).c_str());
    return 0;
}

// Reads a signed 64-bit decimal as strtoll does; a text counts as a number
// when its value is not 0 or some character was taken.
bool readNumber(char const* value, int base, long long& number)
{
    char* end = nullptr;
    errno = 0;
    // "0" gives 0 with a character taken and counts, while "abc" gives 0 with none taken and does
    // not; "12x" counts as 12, the rest ignored. A text out of range saturates at LLONG_MAX or
    // LLONG_MIN and still counts.
    number = std::strtoll(value, &end, base);
    return number != 0 || end != value;
}

}  // namespace

// Appends the properties an id names. Without a separator it is the profile entry of a segment;
// "Amp//Seg1" gives every parameter of Amp, when Seg1 has Amp, and "Gain//Amp//Seg1" gives Gain
// alone. Only the segment case can return an error: an unknown component or parameter adds nothing
// and returns 0.
int getProperty(char const* id, json_t** array, IAssemblyContainer* container)
{
    std::string const identifier = id ? id : "";
    std::string::size_type const first = identifier.find(kSeparator);
    if (first == std::string::npos)
        return segmentProperty(container, identifier.c_str(), *array);
    std::string::size_type const last = identifier.rfind(kSeparator);
    std::string parameterName, component, segment;
    // For "Gain//Amp//Seg1" first is 4 and last is 9, so the component is the 3 characters between
    // the separators and the segment is all after the last one. With one separator, first and last
    // are equal and the text before it is the component.
    if (first < last) {
        parameterName = identifier.substr(0, first);
        component = identifier.substr(first + 2, last - first - 2);
    } else {
        component = identifier.substr(0, first);
    }
    segment = identifier.substr(last + 2);
    if (!segmentHasComponent(container, CMetaString(segment.c_str()), component))
        return 0;
    CMetaString const componentName(component.c_str());
    IBaseParameter* host = parameterHost(container, componentName);
    if (!host)
        return 0;
    IxParameter* parameter = nullptr;
    // All parameters are listed only with exactly one separator; "//Amp//Seg1" asks instead for a
    // parameter with an empty name.
    if (parameterName.empty() && first == last) {
        // Stops at the first failing call or null parameter.
        for (BVRESULT r = host->get_FirstParameter(&parameter); r == BV_OK && parameter;
             r = host->get_NextParameter(&parameter))
            json_array_append_new(*array, parameterProperty(container, parameter, componentName));
    } else if (host->get_Parameter(CMetaString(parameterName.c_str()), &parameter) == BV_OK &&
               parameter) {
        json_array_append_new(*array, parameterProperty(container, parameter, componentName));
    }
    host->Release();
    return 0;
}

namespace {

int putProfile(IAssemblyContainer* container, char const* id, char const* value)
{
    // The segment is the text after "/@" in the id, or the whole id without that marker. A missing
    // value, or a segment without a profile, is refused with -1; the result of put_Profile is not
    // looked at.
    char const* marker = std::strstr(id, "/@");
    CMetaString const segment(marker ? marker + 2 : id);
    if (!value) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: profile with no value");
        return -1;
    }
    CMetaString profile;
    if (container->get_Profile(segment, profile) != BV_OK) {
        GWA_LOG(BV_TRACE_WARNING, "GraphWebApp: unexpected Id '%s'", id);
        return -1;
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: select profile %s of segment %s", value,
            segment.charArray());
    container->put_Profile(segment, CMetaString(value));
    return 0;
}

// Finds a parameter by walking the host's list and comparing names as text; null when none
// matches.
IxParameter* findParameter(IBaseParameter* host, std::string const& name)
{
    IxParameter* parameter = nullptr;
    CMetaString found;
    for (BVRESULT r = host->get_FirstParameter(&parameter); r == BV_OK && parameter;
         r = host->get_NextParameter(&parameter)) {
        parameter->get_Name(found);
        if (text(found) == name)
            return parameter;
    }
    return nullptr;
}

// Puts a value according to the parameter's type. Integers and bools return the container's
// result, and a text that is not a number returns 1 with nothing put. Enum, text and unknown types
// return 0, and their put is not checked.
int putValue(IAssemblyContainer* container, IxParameter* parameter, CMetaString const& component,
             CMetaString const& name, char const* value)
{
    int type = -1;
    parameter->get_Type(&type);
    long long number = 0;
    switch (type) {
    case 1:
        // Only base 10 is read for an integer: "12" puts 12, "0x10" puts 0, and "abc" is refused.
        if (!readNumber(value, 10, number)) {
            GWA_LOG(BV_TRACE_ERROR,
                    "GraphWebApp: Server: Could not set Value \"%s\" in BV_INT \"%s\" of "
                    "Component \"%s\"!",
                    value, name.charArray(), component.charArray());
            return 1;
        }
        GWA_LOG(BV_TRACE_INFO,
                "GraphWebApp: Server: Set Value %s in BV_INT \"%s\" of Component \"%s\"", value,
                name.charArray(), component.charArray());
        return container->put_ComponentParameter64(component, name, number);
    case 2: {
        int flag = 0;
        // A bool takes "true" or "false", or else any number that strtoll reads with a base of its
        // own. "0x10" and "010" are true and "0" is false, each with a warning, while "yes" is
        // refused with 1.
        if (std::strcmp(value, "true") == 0) {
            flag = 1;
        } else if (std::strcmp(value, "false") != 0) {
            if (!readNumber(value, 0, number)) {
                GWA_LOG(BV_TRACE_ERROR,
                        "GraphWebApp: Server: Could not set Value \"%s\" in BV_BOOL \"%s\" of "
                        "Component \"%s\"!",
                        value, name.charArray(), component.charArray());
                return 1;
            }
            flag = number != 0;
            GWA_LOG(BV_TRACE_WARNING,
                    "GraphWebApp: Server: Value \"%s\" should be \"true\" or \"false\" for "
                    "BV_BOOL \"%s\" of Component \"%s\", interpreting as \"%s\"",
                    value, name.charArray(), component.charArray(), flag ? "true" : "false");
        }
        GWA_LOG(BV_TRACE_INFO,
                "GraphWebApp: Server: Set Value %s in BV_BOOL \"%s\" of Component \"%s\"", value,
                name.charArray(), component.charArray());
        return container->put_ComponentParameter(component, name, flag);
    }
    case 0:
    // Enum and text values both go in as text.
    case 3:
        container->put_ComponentParameterText(component, name, CMetaString(value));
        GWA_LOG(BV_TRACE_INFO,
                "GraphWebApp: Server: Set Text \"%s\" in Parameter \"%s\" of Component \"%s\"",
                value, name.charArray(), component.charArray());
        return 0;
    default:
        return 0;
    }
}

// Whether the component is a member of a segment, that is, has its group in
// the selected profile: only there are its values stored by "/api/store".
bool storedInProfile(IAssemblyContainer* container, std::string const& component)
{
    CMetaString segment;
    // Tries every segment of the container's list; the first one that has the component decides.
    for (BVRESULT r = container->get_FirstSegment(segment); r == BV_OK;
         r = container->get_NextSegment(segment)) {
        if (segmentHasComponent(container, segment, component))
            return true;
    }
    return false;
}

// One flag bit: its field name for the log, its bit, and the words that set and clear it.
struct FlagWords
{
    char const* field;
    int bit;
    char const* set;
    char const* clear;
};

constexpr FlagWords kAccessWords = {"access", kReadOnlyFlag, "readonly", "writable"};
constexpr FlagWords kVisibilityWords = {"visibility", kHiddenFlag, "hidden", "visible"};

// The operation's result after the step (unchanged when the flags cannot
// be read), and whether the operation goes on after it.
int putFlag(IxParameter* parameter, FlagWords const& words, char const* word,
            CMetaString const& name, CMetaString const& component, int result, bool& goOn)
{
    int flags = 0;
    // Unreadable flags skip the step: result and goOn come back as they went in.
    BVRESULT const read = parameter->get_AccessFlags(&flags);
    if (read != BV_OK)
        return result;
    if (std::strcmp(word, words.set) == 0) {
        // The other bits are kept, so flags 3 (readonly and hidden) with "writable" become 2.
        flags |= words.bit;
    } else if (std::strcmp(word, words.clear) == 0) {
        flags &= ~words.bit;
    } else {
        // A word that is neither stops the steps after this one.
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: field %s - unknown value %s", words.field,
                word);
        goOn = false;
        return read;
    }
    GWA_LOG(BV_TRACE_INFO,
            "GraphWebApp: Server: Set field %s to value %s in Parameter %s of Component %s",
            words.field, word, name.charArray(), component.charArray());
    BVRESULT const written = parameter->put_AccessFlags(flags);
    if (written != BV_OK)
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: failed to put_AccessFlag");
    return written;
}

}  // namespace

// Applies to one parameter, in this order, a value, an access word and a visibility word. Each
// step that is given replaces the result of the one before, and any nonzero result at the end
// gives -1. An id without a separator selects a profile instead.
int putProperty(IAssemblyContainer* container, char const* id, char const* value,
                char const* access, char const* visibility)
{
    if (!id) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: null args");
        return -1;
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Id <%s>", id);
    if (!container) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: null pAC");
        return -1;
    }
    std::string const identifier = id;
    std::string::size_type const separator = identifier.find(kSeparator);
    if (separator == std::string::npos)
        return putProfile(container, id, value);
    // Everything after the first separator is the component: "Gain//Amp" gives "Gain" and "Amp".
    CMetaString const name(identifier.substr(0, separator).c_str());
    CMetaString const component(identifier.substr(separator + 2).c_str());
    IBaseParameter* host = parameterHost(container, component);
    IxParameter* parameter = host ? findParameter(host, text(name)) : nullptr;
    if (!parameter) {
        if (host)
            host->Release();
        GWA_LOG(BV_TRACE_WARNING, "GraphWebApp: unexpected Id '%s'", id);
        return -1;
    }
    // The component is checked only once the parameter has been found; the host is released on
    // every path out.
    if (!storedInProfile(container, text(component))) {
        host->Release();
        GWA_LOG(BV_TRACE_ERROR,
                "GraphWebApp: Server: Component \"%s\" has no group in the selected profile, "
                "so a change of it could not be stored",
                component.charArray());
        return -1;
    }
    int result = 0;
    bool goOn = true;
    if (value)
        result = putValue(container, parameter, component, name, value);
    if (access)
        result = putFlag(parameter, kAccessWords, access, name, component, result, goOn);
    if (visibility && goOn)
        result = putFlag(parameter, kVisibilityWords, visibility, name, component, result,
                         goOn);
    host->Release();
    return result == 0 ? 0 : -1;
}

// Selects the assembly the query names, then answers its segments as tree nodes. Each node has its
// components as children, whose ids are "component//segment". An assembly the container refuses
// gives an empty array.
void api_cb_getAssemblyTree(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    logRequest(request);
    char const* query = queryOf(request);
    if (!query) {
        replyError(request, 404, "Document was not found 2");
        return;
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Query <%s>", query);
    std::string assembly;
    if (!queryParameter(request, "assemblyId", assembly)) {
        replyError(request, 404, "Document was not found 3");
        return;
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got AssemblyId <%s>", assembly.c_str());
    setJsonType(request);
    json_t* array = json_array();
    if (container->put_Assembly(CMetaString(assembly.c_str())) == BV_OK) {
        CMetaString segment;
        for (BVRESULT r = container->get_FirstSegment(segment); r == BV_OK;
             r = container->get_NextSegment(segment)) {
            std::string const segmentName = text(segment);
            json_t* children = json_array();
            CMetaString component;
            for (BVRESULT c = container->get_FirstComponent(segment, component); c == BV_OK;
                 c = container->get_NextComponent(component)) {
                std::string const id = text(component) + kSeparator + segmentName;
                json_array_append_new(children,
                                      json_pack("{s:s, s:{s:s, s:s}}", "data",
                                                text(component).c_str(), "attr", "id", id.c_str(),
                                                "rel", "defaultNode"));
            }
            json_array_append_new(array,
                                  json_pack("{s:s, s:{s:s, s:s}, s:o}", "data", segmentName.c_str(),
                                            "attr", "id", segmentName.c_str(), "rel",
                                            "defaultNode", "children", children));
        }
    }
    replyJson(request, array);
}

namespace {

json_t* parseBody(evhttp_request* request, bool& parsed)
{
    std::string_view const body = bodyOf(request);
    json_error_t error;
    // A body with no data is parsed as an empty text, which is refused as no JSON.
    json_t* value = json_loadb(body.data() ? body.data() : "", body.size(), 0, &error);
    parsed = value != nullptr;
    if (!value) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Input error: on line %d: %s", error.line,
                error.text);
        return nullptr;
    }
    // The parsed body is logged in compact form at debug level.
    char* compact = json_dumps(value, JSON_COMPACT);
    GWA_LOG(BV_TRACE_DEBUG, "GraphWebApp:%s", compact ? compact : "");
    std::free(compact);
    return value;
}

// The properties of every element of the body's array; false (with the
// array dropped) at the first element that is not a usable request.
bool propertiesOfBody(json_t* body, json_t* array, IAssemblyContainer* container)
{
    static char const kWhere[] = "api_cb_getProperties";
    // Every element must be an object with a string "id", and the first that is not ends the
    // request. A failing getProperty is only logged, and the next element goes on.
    if (!json_is_array(body)) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp:%s: JSON argument is not an array", kWhere);
        return false;
    }
    size_t index;
    json_t* element;
    json_array_foreach(body, index, element)
    {
        if (!json_is_object(element)) {
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp:%s: JSON array does not contain an object",
                    kWhere);
            return false;
        }
        json_t* id = json_object_get(element, "id");
        if (!json_is_string(id)) {
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp:%s: JSON does not contain an \"id\"", kWhere);
            return false;
        }
        char const* idText = json_string_value(id);
        if (!idText) {
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp:%s: JSON \"id\" is NULL", kWhere);
            return false;
        }
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Id <%s>", idText);
        if (getProperty(idText, &array, container) != 0)
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: getProperty failed");
    }
    return true;
}

}  // namespace

// Two forms: a query "Id" names one property, or, without a query, the body is a JSON array of
// objects with "id" whose properties are answered in one array. A bad body is answered 404, with
// none of them.
void api_cb_getProperties(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    char const* query = queryOf(request);
    if (query) {
        logRequest(request);
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Query <%s>", query);
        std::string id;
        if (!queryParameter(request, "Id", id)) {
            replyError(request, 404, "Document was not found 3");
            return;
        }
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Id <%s>", id.c_str());
        setJsonType(request);
        json_t* array = json_array();
        if (getProperty(id.c_str(), &array, container) != 0)
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: getProperty failed");
        replyJson(request, array);
        return;
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: getTreeProperties with JSON");
    bool parsed = false;
    json_t* body = parseBody(request, parsed);
    json_t* array = json_array();
    bool const good = parsed && propertiesOfBody(body, array, container);
    // json_decref accepts null, so an unparsed body needs no test.
    json_decref(body);
    if (!good) {
        json_decref(array);
        replyError(request, 404, "Document was not found getProperties");
        return;
    }
    replyJson(request, array);
}

namespace {

// Null when the member is missing or not a string, which putProperty reads as not given.
char const* stringMember(json_t* object, char const* key)
{
    json_t* member = json_object_get(object, key);
    return json_is_string(member) ? json_string_value(member) : nullptr;
}

// Applies the elements in order. A body that is not an array sets nothing and still gives true.
// Elements that are not objects, or have no string id, are skipped. The first failing putProperty
// ends the loop with false, and the elements before it stay applied.
bool setFromBody(json_t* body, IAssemblyContainer* container)
{
    if (!json_is_array(body)) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: not an array");
        return true;
    }
    size_t index;
    json_t* element;
    json_array_foreach(body, index, element)
    {
        if (!json_is_object(element)) {
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: not an obj");
            continue;
        }
        char const* id = stringMember(element, "id");
        if (!id) {
            GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: id not a string");
            continue;
        }
        if (putProperty(container, id, stringMember(element, "value"),
                        stringMember(element, "access"), stringMember(element, "visibility")) != 0)
            return false;
    }
    return true;
}

}  // namespace

void api_cb_setProperty(evhttp_request* request, void* argument)
{
    IAssemblyContainer* container = containerOf(argument);
    char const* query = queryOf(request);
    if (query) {
        logRequest(request);
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got Query <%s>", query);
        std::string id, word;
        if (!queryParameter(request, "Id", id)) {
            replyError(request, 404, "Document was not found 3");
            return;
        }
        // Only the first of these that the query has is applied:
        // "?Id=Gain//Amp&access=readonly&value=3" puts the value and ignores the access.
        char const* kinds[] = {"value", "access", "visibility"};
        int kind = -1;
        for (int i = 0; i < 3 && kind < 0; ++i) {
            if (queryParameter(request, kinds[i], word))
                kind = i;
        }
        if (kind < 0) {
            replyError(request, 404, "Document was not found 3");
            return;
        }
        char const* w = word.c_str();
        if (putProperty(container, id.c_str(), kind == 0 ? w : nullptr, kind == 1 ? w : nullptr,
                        kind == 2 ? w : nullptr) != 0) {
            replyError(request, 404, "API call failed");
            return;
        }
    } else {
        bool parsed = false;
        json_t* body = parseBody(request, parsed);
        if (!parsed) {
            replyError(request, 404, "Document was not found 2");
            return;
        }
        bool const good = setFromBody(body, container);
        json_decref(body);
        if (!good) {
            replyError(request, 404, "API call failed");
            return;
        }
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp:OK");
    }
    // A successful set is answered with an empty JSON array.
    setJsonType(request);
    evbuffer* reply = evbuffer_new();
    evbuffer_add(reply, "[]", 2);
    replyOk(request, reply);
    evbuffer_free(reply);
}
