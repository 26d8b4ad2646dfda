// The sample project files, through the engine loaded as the application
// loads it, on the simulated board: each assembly of each project builds
// and its branches start and stop, and the decoder's clock corrections come
// back to the board over the feedback wire.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BvLoader.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBaseComponent.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bv/RefHolder.h"
#include "bvtest/Ports.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"
#include "yarolumo_ioctl.h"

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

    // An assembly container over a scratch copy of the sample project.
    IAssemblyContainer* open(char const* file)
    {
        std::string const copy = m_Scratch.path(file);
        if (!std::filesystem::copy_file(std::string(BV_SAMPLE_PROJECTS_DIR) + "/" + file, copy))
            return nullptr;
        IAssemblyContainer* container = nullptr;
        if (bvCreateAssemblyContainer(m_Engine, &container) != BV_OK || !container)
            return nullptr;
        if (container->put_StorageFileName(CMetaString(copy.c_str())) != BV_OK ||
            container->Initialize(nullptr) != BV_OK) {
            container->Release();
            return nullptr;
        }
        return container;
    }

    // Hands "Clock Control" one clock-information packet as the board does,
    // from the packet pool the component offers the board on its pin 1.
    void sendClockInformation(IAssemblyContainer* container, ClockInfo const& info)
    {
        void* view = nullptr;
        ASSERT_EQ(container->QueryInterface(BVIID_IBaseComponent, &view), BV_OK);
        CRefHolder<IBaseComponent> const engine(static_cast<IBaseComponent*>(view));
        CRefHolder<IBaseComponent> clock;
        ASSERT_EQ(engine->get_SubComponentByName(CMetaString("Clock Control"), clock.receive()), BV_OK);
        ASSERT_EQ(clock->QueryInterface(BVIID_IQueryInterfaceProvider, &view), BV_OK);
        CRefHolder<IQueryInterfaceProvider> const provider(static_cast<IQueryInterfaceProvider*>(view));
        ASSERT_EQ(provider->QueryPinInterface(1, &view), BV_OK);
        CRefHolder<IQueryInterface> const pinObject(static_cast<IQueryInterface*>(view));
        ASSERT_EQ(pinObject->QueryInterface(BVIID_IStreamPacketAllocator, &view), BV_OK);
        CRefHolder<IStreamPacketAllocator> const pool(static_cast<IStreamPacketAllocator*>(view));

        IStreamPacket* raw = nullptr;
        ASSERT_EQ(pool->getFreePacket(&raw), BV_OK);
        CRefHolder<IStreamPacket> const packet(raw);
        unsigned char* data = nullptr;
        packet->getPointer(&data);
        std::memcpy(data, &info, sizeof(info));
        packet->putFormatID(FID_CLOCK_INFO);
        packet->putActualDataLength(sizeof(info));
        EXPECT_EQ(clock->Receive(30, packet.get()), BV_OK);
    }

    BvHandle* m_Engine = nullptr;
    ScopedEnv m_Components{"BV_COMPONENTS", BV_SAMPLE_COMPONENTS_DIR};
    TempDirectory m_Scratch;
    simboard::SimBoard m_Board{simboard::SimBoardConfig()};
    // The machine may have no sound card: ALSA's null device stands in for
    // the talkback's capture and playback.
    ScopedEnv m_Audio{"BV_AUDIO_EXTRA_DEVICES", "null"};
};

TEST_F(SampleProjects, TheUdpReceiversPoolHoldsSeveralDatagramsAPacketAndOutlastsStalls)
{
    // The receiver's own default, 16 packets of one datagram each, lasts
    // about 8 ms of a 20 Mbit/s stream: a demultiplexer kept off its
    // processor longer than that on a busy board makes it skip data.
    IAssemblyContainer* const container = open("decoder.xml");
    ASSERT_TRUE(container);
    ASSERT_EQ(container->put_Assembly(CMetaString("Decoder: UDP")), BV_OK);
    for (auto const& [name, expected] : {std::pair<char const*, int>{"Packet Size", 16384}, {"Packets Number", 64}}) {
        int value = 0;
        EXPECT_EQ(container->get_ComponentParameter(CMetaString("UDP Receiver"), CMetaString(name), &value), BV_OK);
        EXPECT_EQ(expected, value) << name;
    }
    container->UnInitialize(nullptr);
    container->Release();
}

TEST_F(SampleProjects, TalkbackVolumesAreDecibelsSoEveryGainOfTheRecordFits)
{
    // The application writes the record's gains with offsets of +8 and -6:
    // microphone -9 to 35, speaker -41 to 6, as decibels. A percentage
    // (0 to 100) would refuse every speaker gain but the loudest.
    IAssemblyContainer* const container = open("talkback.xml");
    ASSERT_TRUE(container);
    ASSERT_EQ(container->put_Assembly(CMetaString("Talkback")), BV_OK);
    struct Range
    {
        char const* member;
        char const* parameter;
        int lowest, highest;
    };
    for (Range const& range : {Range{"Audio Capture", "Input Volume", -9 + 8, 35 + 8},
                               Range{"Audio Render", "Output Volume", -41 - 6, 6 - 6}}) {
        SCOPED_TRACE(range.member);
        int value = -1;
        EXPECT_EQ(container->get_ComponentParameter(CMetaString(range.member), CMetaString(range.parameter),
                                                    &value),
                  BV_OK);
        EXPECT_EQ(value, 0) << "0 dB until the first settings";
        for (int const gain : {range.lowest, range.highest}) {
            EXPECT_EQ(container->put_ComponentParameter(CMetaString(range.member),
                                                        CMetaString(range.parameter), gain),
                      BV_OK)
                << gain;
            EXPECT_EQ(container->get_ComponentParameter(CMetaString(range.member),
                                                        CMetaString(range.parameter), &value),
                      BV_OK);
            EXPECT_EQ(value, gain);
        }
    }
    container->UnInitialize(nullptr);
    container->Release();
}

TEST_F(SampleProjects, EveryAssemblyBuildsAndRunsItsBranches)
{
    for (SampleProject const& project : kProjects) {
        SCOPED_TRACE(project.file);
        IAssemblyContainer* const container = open(project.file);
        ASSERT_TRUE(container);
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

// The board sends its clock information to "Clock Control" in packets of
// that component's own pool; the correction that answers a full interval
// goes back to the board's pin 30 and sets the VCXO.
TEST_F(SampleProjects, ClockCorrectionsOfTheDecoderAssemblyReachTheBoard)
{
    IAssemblyContainer* const container = open("decoder.xml");
    ASSERT_TRUE(container);
    ASSERT_EQ(container->put_Assembly(CMetaString("Decoder: UDP")), BV_OK);
    ASSERT_EQ(container->put_ComponentParameter(CMetaString("Clock Control"),
                                                CMetaString("Correction interval (sec)"), 1),
              BV_OK);
    ASSERT_EQ(container->Start(0, CMetaString("Decode")), BV_OK);

    unsigned const settingsBefore = m_Board.fpga().requestCount(yarolumo::kIoctlSetVcxo);
    // 1 ms more buffered than wanted for a whole second.
    sendClockInformation(container, {501000, 500000, 0});
    sendClockInformation(container, {501000, 500000, 10000000});

    EXPECT_EQ(m_Board.fpga().requestCount(yarolumo::kIoctlSetVcxo), settingsBefore + 1);
    std::vector<std::uint8_t> const written = m_Board.fpga().lastWrite(yarolumo::kIoctlSetVcxo);
    yarolumo::VcxoRecord record = {};
    ASSERT_GE(written.size(), sizeof(record));
    std::memcpy(&record, written.data(), sizeof(record));
    // Centre plus the proportional part, 1000 us / 10.
    EXPECT_EQ(record.value, 0x8000u + 100);

    EXPECT_EQ(container->Stop(0, CMetaString("Decode")), BV_OK);
    EXPECT_EQ(container->UnInitialize(nullptr), BV_OK);
    EXPECT_EQ(container->Release(), 0u);
}

}  // namespace
