#pragma once

// Components for the tests of the component base: they record their hooks
// in a journal shared by the components of one test and can forward what
// they receive.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BaseComponentImpl.h"
#include "bv/RefHolder.h"
#include "StreamPacket.h"

class HookJournal
{
public:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.push_back(std::move(line));
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Lines;
    }
    // How often exactly this line was written.
    int count(std::string const& line)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (std::string const& l : m_Lines)
            n += l == line;
        return n;
    }
    // The lines that end with " what", in order, without that ending.
    std::vector<std::string> who(std::string const& what)
    {
        std::vector<std::string> names;
        for (std::string const& line : lines())
            if (line.size() > what.size() && line.compare(line.size() - what.size(), what.size(), what) == 0)
                names.push_back(line.substr(0, line.size() - what.size() - 1));
        return names;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.clear();
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

class TestComponent : public IBaseComponentImpl
{
public:
    explicit TestComponent(HookJournal* journal = nullptr) : m_Journal(journal) {}

    // Behaviour.
    int forwardPin = -1;                 // OnReceive delivers what it gets on this pin
    BVRESULT startResult = BV_OK;        // OnStart's answer
    std::function<void(int, IStreamPacket*)> onReceive;  // runs inside OnReceive

    // What happened.
    std::atomic<int> received{0};
    std::atomic<int> refused{0};         // forwards the next one refused
    std::thread::id receiveThread;
    std::vector<int> receivedPins;
    std::vector<std::string> commands;

    bool running() const { return IsRunning(); }
    using IBaseComponentImpl::RaiseEvent;

protected:
    BVRESULT OnWarmUp() override { return note("warm-up", BV_OK); }
    BVRESULT OnStart() override { return note("start", startResult); }
    BVRESULT OnStop() override { return note("stop", BV_OK); }
    BVRESULT OnCompleteStop() override { return note("complete-stop", BV_OK); }
    BVRESULT OnPause() override { return note("pause", BV_OK); }
    BVRESULT OnResume() override { return note("resume", BV_OK); }
    BVRESULT OnConnect(int pin, IBaseComponent*, int peerPin) override
    {
        return note("connect " + std::to_string(pin) + ">" + std::to_string(peerPin), BV_OK);
    }
    BVRESULT OnDisconnect(int pin, IBaseComponent*, int peerPin) override
    {
        return note("disconnect " + std::to_string(pin) + ">" + std::to_string(peerPin), BV_OK);
    }
    BVRESULT OnNotifyConnect(int pin, IBaseComponent*, int peerPin) override
    {
        return note("notify-connect " + std::to_string(pin) + "<" + std::to_string(peerPin), BV_OK);
    }
    BVRESULT OnNotifyDisconnect(int pin, IBaseComponent*, int peerPin) override
    {
        return note("notify-disconnect " + std::to_string(pin) + "<" + std::to_string(peerPin), BV_OK);
    }
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override
    {
        receiveThread = std::this_thread::get_id();
        receivedPins.push_back(pin);
        ++received;
        if (onReceive)
            onReceive(pin, packet);
        if (forwardPin >= 0 && Deliver(forwardPin, packet) != BV_OK)
            ++refused;
        return BV_OK;
    }
    BVRESULT OnExecuteCommand(__BV_CONTROL_COMMAND* command) override;

private:
    BVRESULT note(std::string const& what, BVRESULT result)
    {
        if (m_Journal)
            m_Journal->add(std::string(m_Name.charArray()) + " " + what);
        return result;
    }

    HookJournal* m_Journal;
};

#include "bv/ControlCommand.h"

inline BVRESULT TestComponent::OnExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    commands.push_back(std::to_string(command->type) + " " + command->name.charArray());
    command->putResultWord(command->type * 10);
    return BV_OK;
}

// A free-standing packet without buffer, owned by the holder.
inline CRefHolder<CStreamPacket> makePacket()
{
    return makeRef<CStreamPacket>(0u, nullptr, 0ul);
}

// Wires output pin of producer to input pin of consumer.
inline BVRESULT wire(IBaseComponent* producer, int outputPin, IBaseComponent* consumer, int inputPin)
{
    CMetaString outputName("out");
    CMetaString inputName("in");
    return producer->Connect(outputPin, outputName, consumer, inputPin, inputName);
}
