// Stream selection and channel start/stop of the application, with the
// real engine and the sample projects, driven by the scripted peer.

#include <cstring>

#include "DecoderHostFixture.h"
#include "StreamRecordBuilder.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngStreamRecords.h"

namespace {

using namespace decoderhosttest;


class ChannelControlTest : public DecoderHostTest
{
protected:
    // The answer to a request; failures give their text, success "".
    std::string request(uint32_t code, void const* payload = nullptr, uint32_t length = 0)
    {
        if (!m_Peer.send(code, ++m_Id, payload, length))
            return "not sent";
        PeerMessage const answer = m_Peer.receiveType(CMD_ACKNOWLEDGE);
        if (answer.type != CMD_ACKNOWLEDGE || answer.id != m_Id ||
            answer.payload.size() < sizeof(SysMngAck))
            return "no acknowledgement";
        SysMngAck ack;
        std::memcpy(&ack, answer.payload.data(), sizeof ack);
        if (ack.cmd != code)
            return "acknowledges another code";
        if (ack.result == 1)
            return "";
        if (answer.payload.size() != sizeof ack + sizeof(SysMngErrorRecord))
            return "failure without its text";
        SysMngErrorRecord error;
        std::memcpy(&error, answer.payload.data() + sizeof ack, sizeof error);
        return error.message;
    }
    std::string setStream(stream_params_t const& record)
    {
        std::string const answer = request(CMD_STREAM_SET, &record, sizeof record);
        // The writes follow the acknowledgement; the next answer comes after them.
        EXPECT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, ++m_Id));
        EXPECT_EQ(m_Peer.receiveType(CMD_FPGA_INFO).id, m_Id);
        return answer;
    }
    std::string assembly()
    {
        CMetaString name;
        m_Host->DecoderContainer()->get_Assembly(name);
        return name.charArray() ? name.charArray() : "";
    }
    int branch(char const* name)
    {
        int state = 0;
        m_Host->DecoderContainer()->get_BranchState(CMetaString(name), &state);
        return state;
    }
    int32_t integer(char const* component, char const* parameter)
    {
        int32_t value = -12345;
        EXPECT_TRUE(m_Host->GetComponentParameter(CMetaString(component), CMetaString(parameter),
                                                  &value))
            << component << " / " << parameter;
        return value;
    }
    std::string text(char const* component, char const* parameter)
    {
        CMetaString value;
        EXPECT_TRUE(m_Host->GetComponentParameterText(CMetaString(component),
                                                      CMetaString(parameter), value))
            << component << " / " << parameter;
        return value.charArray() ? value.charArray() : "";
    }
    // The status pushed after a channel command.
    int32_t pushedStatus()
    {
        PeerMessage const push = m_Peer.receiveType(CMD_DECODER_STATUS);
        if (push.payload.size() != sizeof(decoder_status_t))
            return -1;
        decoder_status_t status;
        std::memcpy(&status, push.payload.data(), sizeof status);
        EXPECT_EQ(status.streamId, 12);
        return int32_t(status.status);
    }

    int32_t m_Id = 100;
};

TEST_F(ChannelControlTest, ChannelStartsAndStopsTheDecodeBranch)
{
    start();
    EXPECT_EQ(request(CMD_CHANNEL_START), "[DEC] : Decoder is not configured");
    // Stopping is always acknowledged, also before any stream.
    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(branch("Decode"), 1);

    ASSERT_EQ(setStream(Stream(0, "239.10.0.9", 5000, 12)), "");
    EXPECT_EQ(branch("Decode"), 1);
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), 2);
    // Starting a running channel leaves it running.
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), 2);

    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
    EXPECT_EQ(branch("Decode"), 1);
    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
}

}  // namespace
