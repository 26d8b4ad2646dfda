// The console's API routes against the sample decoder project.

#include <event2/http.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ConsoleFixture.h"

TEST_F(ConsoleTest, ListsAssembliesWithTheSelectedFirstAndSwitchesThroughTheTree)
{
    startConsole();
    JsonPtr assemblies = getJson("/api/getAssemblies");
    EXPECT_EQ(names(assemblies.get()),
              (std::vector<std::string>{"Decoder: UDP", "Decoder: RTP", "Decoder: RTSP",
                                        "Decoder: Zixi", "Decoder: SRT", "Decoder: DVB-ASI"}));
    EXPECT_EQ(names(assemblies.get(), "id"), names(assemblies.get()));

    JsonPtr tree = getJson("/api/getAssemblyTree?assemblyId=Decoder:%20RTSP");
    ASSERT_EQ(json_array_size(tree.get()), 1u);
    json_t* segment = json_array_get(tree.get(), 0);
    EXPECT_EQ(member(segment, "data"), "Decode");
    EXPECT_EQ(member(json_object_get(segment, "attr"), "id"), "Decode");
    EXPECT_EQ(member(json_object_get(segment, "attr"), "rel"), "defaultNode");
    std::vector<std::string> ids;
    size_t index;
    json_t* child;
    json_array_foreach(json_object_get(segment, "children"), index, child)
        ids.push_back(member(json_object_get(child, "attr"), "id"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Device//Decode"), ids.end());

    assemblies = getJson("/api/getAssemblies");
    EXPECT_EQ(names(assemblies.get()).front(), "Decoder: RTSP");
}

TEST_F(ConsoleTest, BranchRoutesListStartAndStopTheDecodeBranch)
{
    startConsole();
    EXPECT_EQ(names(getJson("/api/getBranches").get()), (std::vector<std::string>{"Decode"}));
    std::vector<std::string> const members =
        names(getJson("/api/getBranchComponents?branchId=Decode").get());
    EXPECT_NE(std::find(members.begin(), members.end(), "Device"), members.end());
    EXPECT_EQ(names(getJson("/api/getBranchComponents?branchId=Nowhere").get()),
              (std::vector<std::string>{""}));

    struct Step
    {
        char const* query;
        char const* label;
        char const* state;
    };
    Step const steps[] = {
        {"branchState=Start", "Stop", "run"},
        {"branchState=ok&command=Stop", "Stop", "run"},  // commands are lower case
        {"branchState=ok&command=stop", "Start", "stop"},
        {"branchState=ok&command=start", "Stop", "run"},
        {"branchState=Stop", "Start", "stop"},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.query);
        HttpReply const reply = get(std::string("/api/startStopBranch?branchId=Decode&") + step.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body.empty());
        JsonPtr state = getJson("/api/getBranchState?branchId=Decode");
        ASSERT_EQ(json_array_size(state.get()), 1u);
        EXPECT_EQ(member(json_array_get(state.get(), 0), "id"), "State");
        EXPECT_EQ(member(json_array_get(state.get(), 0), "name"), step.label);
        EXPECT_EQ(member(json_array_get(state.get(), 0), "state"), step.state);
    }
}

TEST_F(ConsoleTest, MissingQueryParametersAreNotFound)
{
    startConsole();
    struct Case
    {
        char const* path;
        char const* reason;
    };
    Case const cases[] = {
        {"/api/getBranchState", "Document was not found"},
        {"/api/getBranchComponents?other=1", "Document was not found"},
        {"/api/startStopBranch?branchId=Decode", "Document was not found"},
        {"/api/getAssemblyTree", "Document was not found 2"},
        {"/api/getAssemblyTree?x=1", "Document was not found 3"},
        {"/api/getTreeProperties?x=1", "Document was not found 3"},
        {"/api/setTreeProperty?Id=Decode", "Document was not found 3"},
        {"/api/putTraceDestination?x=1", "Document was not found"},
        {"/api/putXMLFileName?x=1", "Document was not found"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        HttpReply const reply = get(c.path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_NE(reply.headers.find(std::string("404 ") + c.reason + "\r\n"), std::string::npos)
            << reply.headers;
    }
}

TEST_F(ConsoleTest, ReadsAndSetsParametersOfTheDevice)
{
    startConsole();
    JsonPtr properties = getJson("/api/getTreeProperties?id=Device//Decode");
    ASSERT_GT(json_array_size(properties.get()), 0u);
    // A writable enumeration with a second item, and a writable integer.
    json_t* enumeration = nullptr;
    json_t* integer = nullptr;
    size_t index;
    json_t* property;
    json_array_foreach(properties.get(), index, property)
    {
        EXPECT_EQ(member(property, "id"), member(property, "name") + "//Device");
        if (member(property, "access") != "writable")
            continue;
        if (!enumeration && member(property, "type") == "enum" &&
            json_array_size(json_object_get(property, "items")) > 1)
            enumeration = property;
        if (!integer && member(property, "type") == "integer")
            integer = property;
    }
    ASSERT_TRUE(enumeration);
    std::string const id = member(enumeration, "id");
    std::string const current = member(enumeration, "value");
    std::string other;
    json_array_foreach(json_object_get(enumeration, "items"), index, property)
    {
        if (json_string_value(property) != current)
            other = json_string_value(property);
    }
    HttpReply reply = get("/api/setTreeProperty?Id=" + encoded(id) + "&value=" + encoded(other));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");
    JsonPtr after = getJson("/api/getTreeProperties?Id=" + encoded(id + "//Decode"));
    ASSERT_EQ(json_array_size(after.get()), 1u);
    EXPECT_EQ(member(json_array_get(after.get(), 0), "value"), other);

    // The three-part identifier names the component with its segment.
    EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(id + "//Decode") + "&value=x").status, 404);

    if (integer) {
        std::string const intId = member(integer, "id");
        EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(intId) + "&value=x12").status, 404);
        EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(intId) + "&access=readonly").status, 200);
        JsonPtr flags = getJson("/api/getTreeProperties?Id=" + encoded(intId + "//Decode"));
        EXPECT_EQ(member(json_array_get(flags.get(), 0), "access"), "readonly");
    }

    // The segment's profile selection.
    JsonPtr profiles = getJson("/api/getTreeProperties?Id=Decode");
    ASSERT_EQ(json_array_size(profiles.get()), 1u);
    EXPECT_EQ(member(json_array_get(profiles.get(), 0), "name"), "Profiles");
    EXPECT_EQ(member(json_array_get(profiles.get(), 0), "type"), "enum");
}

TEST_F(ConsoleTest, ReadsAndSetsParametersOfTheSeiConverter)
{
    startConsole();
    JsonPtr properties = getJson("/api/getTreeProperties?id=" + encoded("SEI to RDD11//Decode"));
    std::vector<std::string> const parameters = names(properties.get());
    for (char const* name : {"Processing", "Passthrow", "CC Line Number", "AFD ANC Space Type"})
        EXPECT_NE(std::find(parameters.begin(), parameters.end(), name), parameters.end()) << name;
    size_t index;
    json_t* property;
    json_array_foreach(properties.get(), index, property)
    {
        EXPECT_EQ(member(property, "id"), member(property, "name") + "//SEI to RDD11");
        if (member(property, "name") == "Fail Count")
            EXPECT_EQ(member(property, "access"), "readonly");
    }

    // A value that is not the component's default, so that reading it back
    // shows the write reached the converter.
    std::string const line = "CC Line Number//SEI to RDD11";
    JsonPtr before = getJson("/api/getTreeProperties?Id=" + encoded(line + "//Decode"));
    ASSERT_EQ(json_array_size(before.get()), 1u);
    EXPECT_EQ(member(json_array_get(before.get(), 0), "value"), "9");
    HttpReply reply = get("/api/setTreeProperty?Id=" + encoded(line) + "&value=21");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");
    JsonPtr after = getJson("/api/getTreeProperties?Id=" + encoded(line + "//Decode"));
    ASSERT_EQ(json_array_size(after.get()), 1u);
    EXPECT_EQ(member(json_array_get(after.get(), 0), "value"), "21");
    EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(line) + "&value=x12").status, 404);

    std::string const passthrough = "Passthrow//SEI to RDD11";
    reply = get("/api/setTreeProperty?Id=" + encoded(passthrough) + "&value=Disabled");
    EXPECT_EQ(reply.status, 200);
    JsonPtr passing = getJson("/api/getTreeProperties?Id=" + encoded(passthrough + "//Decode"));
    ASSERT_EQ(json_array_size(passing.get()), 1u);
    EXPECT_EQ(member(json_array_get(passing.get(), 0), "type"), "enum");
    EXPECT_EQ(member(json_array_get(passing.get(), 0), "value"), "Disabled");
}

TEST_F(ConsoleTest, JsonBodiesOfThePropertyRoutes)
{
    startConsole();
    std::string const body = m_Scratch.path("request.json");
    struct Case
    {
        char const* path;
        char const* json;
        int status;
    };
    Case const cases[] = {
        {"/api/getTreeProperties", "[{\"id\":\"Decode\"},{\"id\":\"Device//Decode\"}]", 200},
        {"/api/getTreeProperties", "[{\"id\":\"Decode\"},\"x\"]", 404},
        {"/api/getTreeProperties", "{\"id\":\"Decode\"}", 404},
        {"/api/getTreeProperties", "[{\"id\":", 404},
        {"/api/setTreeProperty", "[\"x\",{\"id\":\"Decode\",\"value\":\"Default\"}]", 200},
        {"/api/setTreeProperty", "[{\"id\":\"Decode\"}]", 404},
        {"/api/setTreeProperty", "{}", 200},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.json);
        std::ofstream(body) << c.json;
        HttpReply const reply = curl(c.path, "--data-binary '@" + body + "'");
        EXPECT_EQ(reply.status, c.status);
    }
}

TEST_F(ConsoleTest, IoObjectListOfADeviceWithoutOneIsNotFound)
{
    // The decoder board component offers no I/O object list.
    startConsole();
    HttpReply const reply = get("/api/getIoObjectList");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.headers.find("404 Document was not found\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, TraceDestinationIsUnknownUntilSet)
{
    startConsole();
    JsonPtr before = getJson("/api/getTraceDestination");
    EXPECT_EQ(member(json_array_get(before.get(), 0), "id"), "destination");
    EXPECT_EQ(member(json_array_get(before.get(), 0), "name"), "Unknown");
    EXPECT_EQ(get("/api/putTraceDestination?destination=127.0.0.1:9009").status, 200);
    JsonPtr after = getJson("/api/getTraceDestination");
    EXPECT_EQ(member(json_array_get(after.get(), 0), "name"), "127.0.0.1:9009");
    EXPECT_EQ(get("/api/reconnectTrace").status, 200);
}

TEST_F(ConsoleTest, StoreWritesChangedValuesIntoTheProjectFile)
{
    startConsole();
    std::string const before = readFile(m_Project);
    ASSERT_EQ(getJson("/api/getAssemblyTree?assemblyId=Decoder:%20RTP").get() != nullptr, true);
    EXPECT_EQ(get("/api/store").status, 200);
    std::string const after = readFile(m_Project);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("<SelectedAssembly Name=\"Decoder: RTP\""), std::string::npos);
}

TEST_F(ConsoleTest, ExitEndsTheLoop)
{
    startConsole();
    EXPECT_EQ(get("/api/exit").status, 200);
    m_Server.join();
    EXPECT_EQ(m_ServerResult, 0);
    bvhttplib_uninit(m_Container);
    m_Container = nullptr;
}
