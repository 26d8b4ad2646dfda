// The sample project files, through the engine loaded as the application
// loads it, on the simulated board: each assembly of each project builds
// and its branches start and stop.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BvLoader.h"
#include "bv/IAssemblyContainer.h"
#include "bvtest/Ports.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"

namespace {

constexpr int kBranchStopped = 1;
constexpr int kBranchRunning = 2;

struct SampleAssembly
{
    char const* name;
    std::vector<char const*> branches;
    // A member that will not start without a source address, which the
    // service writes before a start: member and text parameter.
    char const* addressMember = nullptr;
    char const* addressParameter = nullptr;
};

struct SampleProject
{
    char const* file;
    std::vector<SampleAssembly> assemblies;
};

std::vector<SampleProject> const kProjects = {
    {"decoder.xml",
     {{"Decoder: UDP", {"Decode"}},
      {"Decoder: RTP", {"Decode"}, "RTP Client", "Receive RTP TS stream from"},
      {"Decoder: RTSP", {"Decode"}},
      {"Decoder: Zixi", {"Decode"}},
      {"Decoder: SRT", {"Decode"}},
      {"Decoder: DVB-ASI", {"Scanner", "Decode"}}}},
    {"scanner.xml", {{"Scanner: None", {}}, {"Scanner: DVB-ASI", {"Scanner"}}}},
    {"talkback.xml", {{"Talkback", {"Talkback"}}}},
};

class SampleProjects : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Board.install());
        ASSERT_EQ(bvInitialize(&m_Engine, CMetaString(BV_ENGINE_DIR)), 0);
    }
    void TearDown() override { bvUinitialize(m_Engine); }

    BvHandle* m_Engine = nullptr;
    ScopedEnv m_Components{"BV_COMPONENTS", BV_SAMPLE_COMPONENTS_DIR};
    TempDirectory m_Scratch;
    simboard::SimBoard m_Board{simboard::SimBoardConfig()};
    // The machine may have no sound card: ALSA's null device stands in for
    // the talkback's capture and playback.
    ScopedEnv m_Audio{"BV_AUDIO_EXTRA_DEVICES", "null"};
};

TEST_F(SampleProjects, EveryAssemblyBuildsAndRunsItsBranches)
{
    for (SampleProject const& project : kProjects) {
        SCOPED_TRACE(project.file);
        std::string const copy = m_Scratch.path(project.file);
        ASSERT_TRUE(std::filesystem::copy_file(
            std::string(BV_SAMPLE_PROJECTS_DIR) + "/" + project.file, copy));
        IAssemblyContainer* container = nullptr;
        ASSERT_EQ(bvCreateAssemblyContainer(m_Engine, &container), BV_OK);
        ASSERT_EQ(container->put_StorageFileName(CMetaString(copy.c_str())), BV_OK);
        ASSERT_EQ(container->Initialize(nullptr), BV_OK);
        for (SampleAssembly const& assembly : project.assemblies) {
            SCOPED_TRACE(assembly.name);
            EXPECT_EQ(container->put_Assembly(CMetaString(assembly.name)), BV_OK);
            CMetaString selected;
            EXPECT_EQ(container->get_Assembly(selected), BV_OK);
            EXPECT_STREQ(selected.charArray(), assembly.name);
            if (assembly.addressMember) {
                std::string const address = "127.0.0.1:" + std::to_string(bvtest::freePort());
                EXPECT_EQ(container->put_ComponentParameterText(CMetaString(assembly.addressMember),
                                                                CMetaString(assembly.addressParameter),
                                                                CMetaString(address.c_str())),
                          BV_OK);
            }
            for (char const* branch : assembly.branches) {
                int state = 0;
                EXPECT_EQ(container->get_BranchState(CMetaString(branch), &state), BV_OK) << branch;
                EXPECT_EQ(state, kBranchStopped) << branch;
                EXPECT_EQ(container->Start(0, CMetaString(branch)), BV_OK) << branch;
                EXPECT_EQ(container->get_BranchState(CMetaString(branch), &state), BV_OK) << branch;
                EXPECT_EQ(state, kBranchRunning) << branch;
            }
            for (char const* branch : assembly.branches) {
                EXPECT_EQ(container->Stop(0, CMetaString(branch)), BV_OK) << branch;
                int state = 0;
                container->get_BranchState(CMetaString(branch), &state);
                EXPECT_EQ(state, kBranchStopped) << branch;
            }
        }
        EXPECT_EQ(container->StoreState(nullptr), BV_OK);
        EXPECT_EQ(container->UnInitialize(nullptr), BV_OK);
        EXPECT_EQ(container->Release(), 0u);
    }
}

}  // namespace
