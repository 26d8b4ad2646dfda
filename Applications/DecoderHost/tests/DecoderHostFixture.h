#pragma once

// The application with the real engine, the sample projects, the simulated
// board and a scripted management peer on the decoder socket, in a scratch
// root.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DecoderHost.h"
#include "bv/EngineEvents.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IEventHub.h"
#include "bvtest/EventLog.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/ScriptedServicePeer.h"
#include "simboard/SimBoard.h"
#include "sysmng/SysMngCommands.h"

namespace decoderhosttest {

using bvtest::PeerMessage;
using bvtest::ScriptedPeer;

inline constexpr uint32_t kNoMessage = 0xFFFFFFFFu;
// How long an answer may take: a stream set rebuilds an assembly before it
// answers, which takes seconds under the thread checker.
inline constexpr int kAnswerWait = 20000;

inline std::string ReadFile(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DecoderHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Board.install());
        std::filesystem::create_symlink(BV_ENGINE_LIBRARY, m_Root.path("usr/lib/libbrevanta.so"));
        std::filesystem::create_directories(m_Root.path("conf"));
        for (char const* file : {"decoder.xml", "scanner.xml", "talkback.xml"})
            std::filesystem::copy_file(std::string(BV_SAMPLE_PROJECTS_DIR) + "/" + file,
                                       project(file));
    }
    void TearDown() override
    {
        for (Subscription& subscription : m_Subscriptions) {
            subscription.events->Unsubscribe(subscription.cookie, nullptr);
            subscription.events->Release();
        }
        m_Subscriptions.clear();
        stop();
    }

    std::string project(char const* file) const { return m_Root.path(std::string("conf/") + file); }

    std::unique_ptr<CDecoderHost> make(std::vector<std::string> arguments)
    {
        std::vector<char const*> argv;
        for (std::string const& argument : arguments)
            argv.push_back(argument.c_str());
        return std::make_unique<CDecoderHost>(int(argv.size()), argv.data());
    }
    std::vector<std::string> fullCommandLine() const
    {
        return {"DecoderHost", project("decoder.xml"), project("scanner.xml"),
                project("talkback.xml")};
    }

    // Starts the application on the full command line, its loop on a thread,
    // and takes its connection.
    void start()
    {
        m_Host = make(fullCommandLine());
        ASSERT_EQ(m_Host->Init(), 0);
        m_Loop = std::thread([this] { m_RunResult = m_Host->Run(); });
        ASSERT_TRUE(m_Peer.accept());
    }
    void stop()
    {
        if (m_Loop.joinable()) {
            CDecoderHost::RequestQuit();
            m_Loop.join();
        }
        m_Host.reset();
    }

    // The answer to a request: "" for a success, whose record goes to
    // *record when asked, else the failure's message or what went wrong.
    std::string request(uint32_t code, void const* payload = nullptr, uint32_t length = 0,
                        std::vector<uint8_t>* record = nullptr)
    {
        if (!m_Peer.send(code, ++m_RequestId, payload, length))
            return "not sent";
        PeerMessage const answer = m_Peer.receiveType(CMD_ACKNOWLEDGE, kAnswerWait);
        if (answer.type != CMD_ACKNOWLEDGE || answer.id != m_RequestId ||
            answer.payload.size() < sizeof(SysMngAck))
            return "no acknowledgement";
        SysMngAck ack;
        std::memcpy(&ack, answer.payload.data(), sizeof ack);
        if (ack.cmd != code)
            return "acknowledges another code";
        if (ack.len != answer.payload.size() - sizeof ack)
            return "length differs from the data";
        if (ack.result == 1) {
            if (record)
                record->assign(answer.payload.begin() + sizeof ack, answer.payload.end());
            return "";
        }
        if (ack.len != sizeof(SysMngErrorRecord))
            return "failure without its text";
        SysMngErrorRecord error;
        std::memcpy(&error, answer.payload.data() + sizeof ack, sizeof error);
        return error.message;
    }
    // The record a GET answers; zero-filled after a failure, which the test
    // is told of.
    template <class Record>
    Record requestRecord(uint32_t code)
    {
        std::vector<uint8_t> bytes;
        Record record{};
        EXPECT_EQ(request(code, nullptr, 0, &bytes), "") << "code " << code;
        EXPECT_EQ(bytes.size(), sizeof record) << "code " << code;
        if (bytes.size() == sizeof record)
            std::memcpy(&record, bytes.data(), sizeof record);
        return record;
    }
    // Returns once the application has finished the handlers before: it
    // answers one request at a time.
    void waitForHandlers()
    {
        EXPECT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, ++m_RequestId));
        EXPECT_EQ(m_Peer.receiveType(CMD_FPGA_INFO, kAnswerWait).id, m_RequestId);
    }

    // The branch states a container reports, whatever raises them, until
    // the test ends.
    void subscribe(IAssemblyContainer* container, EventLog* log)
    {
        ASSERT_NE(container, nullptr);
        void* raw = nullptr;
        ASSERT_EQ(container->QueryInterface(BVIID_IEventSubscription, &raw), BV_OK);
        Subscription subscription{static_cast<IEventSubscription*>(raw), 0};
        ASSERT_EQ(subscription.events->Subscribe(&DecoderHostTest::onBranchEvent, log,
                                                 &subscription.cookie),
                  BV_OK);
        m_Subscriptions.push_back(subscription);
    }
    static BVRESULT onBranchEvent(void* context, __BV_EVENT* event)
    {
        if (event->identifier == BV_EVENT_BRANCH_STOPPED ||
            event->identifier == BV_EVENT_BRANCH_RUNNING)
            static_cast<EventLog*>(context)->add(event->identifier, event->text);
        return BV_NOTFOUND;
    }

    struct Subscription
    {
        IEventSubscription* events;
        unsigned int cookie;
    };
    std::vector<Subscription> m_Subscriptions;
    ScopedRoot m_Root{{"tmp", "usr/lib"}};
    ScopedEnv m_Components{"BV_COMPONENTS", BV_SAMPLE_COMPONENTS_DIR};
    ScopedEnv m_Audio{"BV_AUDIO_EXTRA_DEVICES", "null"};
    ScopedEnv m_TraceLibrary{"./", BV_P7_DIR};
    simboard::SimBoard m_Board{simboard::SimBoardConfig()};
    ScriptedPeer m_Peer;
    std::unique_ptr<CDecoderHost> m_Host;
    std::thread m_Loop;
    int m_RunResult = -1;
    int32_t m_RequestId = 1000;
};

}  // namespace decoderhosttest
