// The console's API routes against the sample decoder project.

#include <event2/http.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ConsoleFixture.h"

TEST_F(ConsoleTest, ListsAssembliesWithTheSelectedFirstAndSwitchesThroughTheTree)
{
    startConsole();
    JsonPtr assemblies = getJson("/api/getAssemblies");
    // The order of the sample's assemblies, with the selected UDP first.
    EXPECT_EQ(names(assemblies.get()),
              (std::vector<std::string>{"Decoder: UDP", "Decoder: RTP", "Decoder: RTSP",
                                        "Decoder: Zixi", "Decoder: SRT", "Decoder: DVB-ASI"}));
    // Each assembly's id equals its name.
    EXPECT_EQ(names(assemblies.get(), "id"), names(assemblies.get()));

    // %20 encodes the space in the assembly name.
    JsonPtr tree = getJson("/api/getAssemblyTree?assemblyId=Decoder:%20RTSP");
    ASSERT_EQ(json_array_size(tree.get()), 1u);
    json_t* segment = json_array_get(tree.get(), 0);
    EXPECT_EQ(member(segment, "data"), "Decode");
    EXPECT_EQ(member(json_object_get(segment, "attr"), "id"), "Decode");
    EXPECT_EQ(member(json_object_get(segment, "attr"), "rel"), "defaultNode");
    std::vector<std::string> ids;
    size_t index;
    json_t* child;
    // Child ids take the form member//segment, so the device in the Decode segment appears as
    // "Device//Decode".
    json_array_foreach(json_object_get(segment, "children"), index, child)
        ids.push_back(member(json_object_get(child, "attr"), "id"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Device//Decode"), ids.end());

    // Asking for a tree also selects that assembly, so it now leads the list.
    assemblies = getJson("/api/getAssemblies");
    EXPECT_EQ(names(assemblies.get()).front(), "Decoder: RTSP");
}

TEST_F(ConsoleTest, EveryMemberOfEveryAssemblyIsInTheTree)
{
    pugi::xml_document project;
    ASSERT_TRUE(project.load_file(m_Project.c_str()));
    startConsole();
    pugi::xml_node const assemblies = project.child("Project").child("AssemblySection");
    for (pugi::xml_node const assembly : assemblies.children("Assembly")) {
        std::string const name = assembly.attribute("Name").value();
        SCOPED_TRACE(name);
        std::vector<std::string> members;
        for (pugi::xml_node const entry : assembly.child("MemberList").children("Member"))
            members.push_back(entry.attribute("Name").value());
        // Names hold spaces and colons, so they are encoded before they go into the query.
        JsonPtr tree = getJson("/api/getAssemblyTree?assemblyId=" + encoded(name));
        std::vector<std::string> shown;
        size_t index;
        json_t* segment;
        // The "data" of every child in every segment is gathered, so members spread over several
        // segments are all counted.
        json_array_foreach(tree.get(), index, segment)
        {
            std::vector<std::string> const children =
                names(json_object_get(segment, "children"), "data");
            shown.insert(shown.end(), children.begin(), children.end());
        }
        // Both lists are sorted because the tree's order need not follow the file. Duplicates are
        // kept, so each member must appear as many times as the file lists it.
        std::sort(members.begin(), members.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, members);
    }
}

TEST_F(ConsoleTest, ASetThatCouldNotBeStoredIsRefused)
{
    // A project whose "Clock Control" has no group in its profile: the
    // component runs, but nothing of it would reach the file.
    std::string project = readFile(m_Project);
    std::string const group = "<Group Name=\"Clock Control\" Link=\"None\" AccessFlags=\"0\"/>";
    std::string::size_type const at = project.find(group);
    ASSERT_NE(at, std::string::npos);
    // The group is cut out of the text, and the file is rewritten before the console starts.
    project.erase(at, group.size());
    std::ofstream(m_Project, std::ios::trunc) << project;
    startConsole();

    std::string const ungrouped = "Correction interval (sec)//Clock Control";
    // A member without a profile group is refused with the reason phrase "API call failed".
    HttpReply const reply = get("/api/setTreeProperty?Id=" + encoded(ungrouped) + "&value=3");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.headers.find("404 API call failed\r\n"), std::string::npos) << reply.headers;
    std::string const body = m_Scratch.path("request.json");
    // The same member sent as a JSON body is refused as well.
    std::ofstream(body) << "[{\"id\":\"" << ungrouped << "\",\"access\":\"readonly\"}]";
    EXPECT_EQ(curl("/api/setTreeProperty", "--data-binary '@" + body + "'").status, 404);

    // A grouped member is set and stored as before.
    std::string const grouped = "CC Line Number//SEI to RDD11";
    EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(grouped) + "&value=21").status, 200);
    EXPECT_EQ(get("/api/store").status, 200);
    std::string const stored = readFile(m_Project);
    EXPECT_NE(stored.find("<Property Name=\"CC Line Number\""), std::string::npos);
    // The stored file gains the grouped property and holds nothing of the refused member.
    EXPECT_EQ(stored.find("Correction interval"), std::string::npos);
}

TEST_F(ConsoleTest, BranchRoutesListStartAndStopTheDecodeBranch)
{
    startConsole();
    EXPECT_EQ(names(getJson("/api/getBranches").get()), (std::vector<std::string>{"Decode"}));
    std::vector<std::string> const members =
        names(getJson("/api/getBranchComponents?branchId=Decode").get());
    EXPECT_NE(std::find(members.begin(), members.end(), "Device"), members.end());
    // An unknown branch answers with a one-element array whose object has no "name", which member
    // turns into "".
    EXPECT_EQ(names(getJson("/api/getBranchComponents?branchId=Nowhere").get()),
              (std::vector<std::string>{""}));

    struct Step
    {
        char const* query;
        char const* label;
        char const* state;
    };
    // The label is the action the console offers next, "Stop" while running. Each step is checked
    // against the state the previous step left.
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
        // A switch answers 200 with an empty body. The state is read back separately.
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
    // The reason phrase differs between routes, including the numbered variants, and the search
    // includes the CRLF so that "found" alone does not match "found 2".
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
        // Each property id joins the property name and the component name with "//".
        EXPECT_EQ(member(property, "id"), member(property, "name") + "//Device");
        if (member(property, "access") != "writable")
            continue;
        // Keeps the first writable enumeration with at least two items and the first writable
        // integer.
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
    // other ends as the last item whose text differs from the current value.
    json_array_foreach(json_object_get(enumeration, "items"), index, property)
    {
        if (json_string_value(property) != current)
            other = json_string_value(property);
    }
    HttpReply reply = get("/api/setTreeProperty?Id=" + encoded(id) + "&value=" + encoded(other));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");
    // Setting takes the two-part id, while reading one property takes the three-part id that ends
    // in the segment.
    JsonPtr after = getJson("/api/getTreeProperties?Id=" + encoded(id + "//Decode"));
    ASSERT_EQ(json_array_size(after.get()), 1u);
    EXPECT_EQ(member(json_array_get(after.get(), 0), "value"), other);

    // The three-part identifier names the component with its segment.
    EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(id + "//Decode") + "&value=x").status, 404);

    // The integer checks run only if the device offers a writable integer.
    if (integer) {
        std::string const intId = member(integer, "id");
        // A non-numeric value is refused. A request that changes only the access flag is accepted,
        // and the flag reads back as readonly.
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
        // Only "Fail Count" must be read-only. The other parameters may have any access.
        if (member(property, "name") == "Fail Count")
            EXPECT_EQ(member(property, "access"), "readonly");
    }

    // A value that is not the component's default, so that reading it back
    // shows the write reached the converter.
    std::string const line = "CC Line Number//SEI to RDD11";
    JsonPtr before = getJson("/api/getTreeProperties?Id=" + encoded(line + "//Decode"));
    ASSERT_EQ(json_array_size(before.get()), 1u);
    // The value read before the write is "9", so reading 21 afterwards can only come from the
    // write.
    EXPECT_EQ(member(json_array_get(before.get(), 0), "value"), "9");
    HttpReply reply = get("/api/setTreeProperty?Id=" + encoded(line) + "&value=21");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]");
    JsonPtr after = getJson("/api/getTreeProperties?Id=" + encoded(line + "//Decode"));
    ASSERT_EQ(json_array_size(after.get()), 1u);
    EXPECT_EQ(member(json_array_get(after.get(), 0), "value"), "21");
    EXPECT_EQ(get("/api/setTreeProperty?Id=" + encoded(line) + "&value=x12").status, 404);

    // Stored, the value outlives a rebuild of the container from the file.
    EXPECT_EQ(get("/api/store").status, 200);
    EXPECT_EQ(get("/api/reinit").status, 200);
    JsonPtr stored = getJson("/api/getTreeProperties?Id=" + encoded(line + "//Decode"));
    ASSERT_EQ(json_array_size(stored.get()), 1u);
    EXPECT_EQ(member(json_array_get(stored.get(), 0), "value"), "21");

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
    // An array of objects is read, and any non-object element, a bare object or broken JSON fails
    // the whole read with 404. The setting route passes over the non-object "x", refuses an object
    // without a value, and takes an empty object with 200.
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
    // The decoder board component has no I/O object list, so the route answers with the generic
    // not-found reason.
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
    // The destination is reported back exactly as it was given.
    EXPECT_EQ(get("/api/putTraceDestination?destination=127.0.0.1:9009").status, 200);
    JsonPtr after = getJson("/api/getTraceDestination");
    EXPECT_EQ(member(json_array_get(after.get(), 0), "name"), "127.0.0.1:9009");
    EXPECT_EQ(get("/api/reconnectTrace").status, 200);
}

TEST_F(ConsoleTest, TraceFilesStayInTheProjectFolderAndRequestsCannotForgeTraceLines)
{
    std::string const outside = m_Scratch.path("outside.log");
    ASSERT_EQ(symlink(outside.c_str(), m_Scratch.path("project/link.log").c_str()), 0);
    ASSERT_EQ(symlink(m_Scratch.path().c_str(), m_Scratch.path("project/up").c_str()), 0);
    startConsole();
    // Each destination must be refused with 404 and leave "Unknown" in place. The list covers
    // names outside the folder, whether reached directly, through "..", or through a file or
    // directory link. It also covers the project file itself, a relative name, and text that adds
    // a second option after a space or a newline.
    std::string const refused[] = {
        "file:" + outside,
        "file:" + m_Scratch.path("project/../outside.log"),
        "file:" + m_Scratch.path("project/link.log"),
        "file:" + m_Scratch.path("project/up/outside.log"),
        "file:" + m_Project,
        "file:trace.log",
        // More than one option of the trace configuration.
        "none /P7.Addr=file:" + outside,
        "none\n/P7.Addr=file:" + outside,
    };
    for (std::string const& destination : refused) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(get("/api/putTraceDestination?destination=" + encoded(destination)).status, 404);
        JsonPtr kept = getJson("/api/getTraceDestination");
        EXPECT_EQ(member(json_array_get(kept.get(), 0), "name"), "Unknown");
    }
    // None of the refused destinations created the file outside the folder.
    EXPECT_FALSE(std::filesystem::exists(outside));
    std::string const project = readFile(m_Project);
    EXPECT_EQ(project.find("BV :"), std::string::npos);

    std::string const log = m_Scratch.path("project/trace.log");
    // An absolute name inside the project folder is taken.
    EXPECT_EQ(get("/api/putTraceDestination?destination=" + encoded("file:" + log)).status, 200);
    // A segment name with a line of its own in it: the engine traces the
    // name it does not find.
    std::string const forged = "2026-01-01 00:00:00.000000 FATAL Brevanta forged";
    // The engine traces the segment name it cannot find. The newline must appear in the log as the
    // two characters backslash and n, and never as a real line break before the forged text.
    getJson("/api/getTreeProperties?Id=" + encoded("x\n" + forged));
    std::string const traced = readFile(log);
    EXPECT_NE(traced.find("x\\n" + forged), std::string::npos) << traced;
    EXPECT_EQ(traced.find("\n" + forged), std::string::npos) << traced;
}

TEST_F(ConsoleTest, StoreWritesChangedValuesIntoTheProjectFile)
{
    startConsole();
    std::string const before = readFile(m_Project);
    // Opening the RTP tree changes the selection, which gives the store a change to write.
    ASSERT_EQ(getJson("/api/getAssemblyTree?assemblyId=Decoder:%20RTP").get() != nullptr, true);
    EXPECT_EQ(get("/api/store").status, 200);
    std::string const after = readFile(m_Project);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("<SelectedAssembly Name=\"Decoder: RTP\""), std::string::npos);
}

TEST_F(ConsoleTest, ExitEndsTheLoop)
{
    startConsole();
    // Exit answers 200 before the loop ends. runWebServer then returns 0 on its thread.
    EXPECT_EQ(get("/api/exit").status, 200);
    m_Server.join();
    EXPECT_EQ(m_ServerResult, 0);
    // Uninitialising here and clearing the pointer leaves TearDown nothing to do, because
    // stopConsole returns once the thread is no longer joinable.
    bvhttplib_uninit(m_Container);
    m_Container = nullptr;
}
