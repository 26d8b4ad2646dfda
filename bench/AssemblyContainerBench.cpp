// The assembly container's costs as an application sees them: building a
// project of 20 members, switching between two assemblies that share all
// but one member (rebuilt in place, next to a full rebuild of the same
// switch), and parameter access by name.

#include <benchmark/benchmark.h>

#include <string>

#include "BenchCheck.h"
#include "BenchEngine.h"
#include "MetaString.h"
#include "bv/IAssemblyContainer.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"

namespace {

constexpr int kPasses = 18;  // with the source and the sink, 20 members

std::string member(std::string const& name, std::string const& reference)
{
    return "        <Member Name=\"" + name + "\" Branch=\"Decode\" Reference=\"" + reference +
        "\"/>\n";
}

std::string wire(std::string const& from, std::string const& to)
{
    return "        <Wire Source=\"" + from + "\" Out=\"Out\" Destination=\"" + to +
        "\" In=\"In\"/>\n";
}

// Source -> Pass 1 ... Pass 18 -> Sink; in assembly "B" the last pass is
// made from another component entry, so it is the one member rebuilt.
std::string assembly(char const* name, char const* lastPassReference)
{
    std::string members = member("Source", "Test Source");
    std::string wires;
    std::string previous = "Source";
    for (int i = 1; i <= kPasses; ++i) {
        std::string const pass = "Pass " + std::to_string(i);
        members += member(pass, i == kPasses ? lastPassReference : "Test Pass");
        wires += wire(previous, pass);
        previous = pass;
    }
    members += member("Sink", "Test Sink");
    wires += wire(previous, "Sink");
    return std::string("    <Assembly Name=\"") + name + "\">\n      <MemberList>\n" + members +
        "      </MemberList>\n      <ConnectionList>\n" + wires +
        "      </ConnectionList>\n      <RootMembers>\n        <Member Name=\"Source\"/>\n"
        "      </RootMembers>\n    </Assembly>\n";
}

std::string component(char const* name, char const* classId, bool input, bool output)
{
    std::string text = std::string("    <Component Name=\"") + name + "\" BVCID=\"" + classId +
        "\" Module=\"BvTestComponents\" Path=\"$(BV_TEST_COMPONENTS)\">\n";
    if (input)
        text += "      <Inputs><Input Name=\"In\" Index=\"1\"/></Inputs>\n";
    if (output)
        text += "      <Outputs><Output Name=\"Out\" Index=\"1\"/></Outputs>\n";
    return text + "    </Component>\n";
}

std::string project(char const* selected)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n"
                       "  <AssemblyContainerSection>\n    <SelectedAssembly Name=\"") +
        selected + "\"/>\n  </AssemblyContainerSection>\n  <AssemblySection>\n" +
        assembly("A", "Test Pass") + assembly("B", "Test Pass B") +
        "  </AssemblySection>\n  <ComponentsSection>\n" +
        component("Test Source", "CID_BvTest.Source", false, true) +
        component("Test Pass", "CID_BvTest.Pass", true, true) +
        component("Test Pass B", "CID_BvTest.Pass", true, true) +
        component("Test Sink", "CID_BvTest.Sink", true, false) +
        "  </ComponentsSection>\n  <ProfilesSection>\n    <Profile Name=\"None\" Kind=\"None\"/>\n"
        "  </ProfilesSection>\n  <ConfigurationSection/>\n</Project>\n";
}

// The environment the engine finds its libraries through, two project
// files that differ in the selected assembly only, and a container.
class Fixture
{
public:
    Fixture()
    {
        m_ProjectA = m_Scratch.write("a.xml", project("A"));
        m_ProjectB = m_Scratch.write("b.xml", project("B"));
        m_Container = bvbench::newAssemblyContainer();
        if (m_Container)
            use(m_ProjectA);
    }
    ~Fixture()
    {
        if (!m_Container)
            return;
        m_Container->UnInitialize(nullptr);
        m_Container->Release();
    }
    Fixture(Fixture const&) = delete;
    Fixture& operator=(Fixture const&) = delete;

    IAssemblyContainer* container() const { return m_Container; }
    BVRESULT use(std::string const& path)
    {
        return m_Container->put_StorageFileName(CMetaString(path.c_str()));
    }
    std::string const& projectA() const { return m_ProjectA; }
    std::string const& projectB() const { return m_ProjectB; }

private:
    ScopedEnv m_TraceDirectory{"./", BV_BENCH_P7_DIR};
    ScopedEnv m_Components{"BV_TEST_COMPONENTS", BV_BENCH_COMPONENT_DIR};
    TempDirectory m_Scratch;
    std::string m_ProjectA;
    std::string m_ProjectB;
    IAssemblyContainer* m_Container = nullptr;
};

// The fixture's container with project A built; after an error the
// benchmark loop does not run.
IAssemblyContainer* initialized(benchmark::State& state, Fixture& fixture)
{
    IAssemblyContainer* container = fixture.container();
    if (bvbench::check(state, container != nullptr, "no assembly container"))
        bvbench::check(state, container->Initialize(nullptr) == BV_OK, "Initialize failed");
    return container;
}

// Building and taking down members starts and joins the source's and the
// sink's threads, so the building and switching benchmarks run in real time.
void BM_InitializeTwentyMembers(benchmark::State& state)
{
    Fixture fixture;
    IAssemblyContainer* container = fixture.container();
    bvbench::check(state, container != nullptr, "no assembly container");
    for (auto _ : state) {
        if (!bvbench::check(state, container->Initialize(nullptr) == BV_OK, "Initialize failed"))
            break;
        state.PauseTiming();
        bool const down = container->UnInitialize(nullptr) == BV_OK;
        state.ResumeTiming();
        if (!bvbench::check(state, down, "UnInitialize failed"))
            break;
    }
}
BENCHMARK(BM_InitializeTwentyMembers)->Unit(benchmark::kMicrosecond)->UseRealTime();

// put_Assembly: the component container keeps the 19 shared members and
// rebuilds one, then makes every wire anew.
void BM_SwitchAssemblyInPlace(benchmark::State& state)
{
    Fixture fixture;
    IAssemblyContainer* container = initialized(state, fixture);
    CMetaString const names[] = {CMetaString("B"), CMetaString("A")};
    int next = 0;
    for (auto _ : state) {
        if (!bvbench::check(state, container->put_Assembly(names[next]) == BV_OK,
                            "put_Assembly failed"))
            break;
        next ^= 1;
    }
}
BENCHMARK(BM_SwitchAssemblyInPlace)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same switch as a full rebuild: every member torn down and made again
// from a project that selects the other assembly.
void BM_SwitchAssemblyFullRebuild(benchmark::State& state)
{
    Fixture fixture;
    IAssemblyContainer* container = initialized(state, fixture);
    std::string const* projects[] = {&fixture.projectB(), &fixture.projectA()};
    int next = 0;
    for (auto _ : state) {
        if (!bvbench::check(state, container->UnInitialize(nullptr) == BV_OK,
                            "UnInitialize failed") ||
            !bvbench::check(state, fixture.use(*projects[next]) == BV_OK,
                            "put_StorageFileName failed") ||
            !bvbench::check(state, container->Initialize(nullptr) == BV_OK, "Initialize failed"))
            break;
        next ^= 1;
    }
}
BENCHMARK(BM_SwitchAssemblyFullRebuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One write and one read by member and parameter name per iteration; the
// member sits at the end of the member list.
void BM_ComponentParameterPutGet(benchmark::State& state)
{
    Fixture fixture;
    IAssemblyContainer* container = initialized(state, fixture);
    CMetaString const component("Sink");
    CMetaString const parameter("Received");
    int value = 0;
    for (auto _ : state) {
        int const written = (value + 1) & 0xFFFF;
        BVRESULT const put = container->put_ComponentParameter(component, parameter, written);
        BVRESULT const got = container->get_ComponentParameter(component, parameter, &value);
        if (!bvbench::check(state, put == BV_OK, "put_ComponentParameter failed") ||
            !bvbench::check(state, got == BV_OK && value == written,
                            "get_ComponentParameter did not read the written value"))
            break;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ComponentParameterPutGet);

}  // namespace

BENCHMARK_MAIN();
