#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "CommandRecords.h"
#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "bv/BvTypes.h"

// One worker thread per component, fed by a priority queue of command
// records: highest priority first, first in first out within a priority.
//
// T is the owning class, which fills the handler table in its constructor
// (entry k serves identifier k); CMD a record derived from
// BV_COMMAND_RECORD; N the number of identifiers. Any thread may post, send
// and wait, or remove commands; only the worker runs handlers, one at a
// time. OnCommandQueued and OnCommandDequeued run under the queue mutex on
// the thread that moves the command and must not wait for the worker; the
// handlers and the other hooks run on the worker without it, so a handler
// may post to (but must not SendCommandAndWait on) its own component.
//
// Results: 0 success, 1 refused or failed, 3 as the operation states. A
// handler's 0 or 3 counts as done, anything else as failed.
//
// The owner stops the thread (StopThread) before its own members go: the
// destructor here stops it too, but by then the owner's part is destroyed.
template <class T, class CMD, unsigned int N>
class CBaseCommandThread
{
public:
    typedef int (T::*Handler)(CMD& command);

    CBaseCommandThread() = default;
    virtual ~CBaseCommandThread()
    {
        StopThread();
        // The queue's records release their packets as the vector goes.
    }

    CBaseCommandThread(CBaseCommandThread const&) = delete;
    CBaseCommandThread& operator=(CBaseCommandThread const&) = delete;

    // Starts the worker with the wait time in milliseconds (BV_INFINITE: no
    // idle calls) and a real-time priority (0: the default scheduling).
    // 3 while a worker exists, 1 when no thread can be made.
    int StartThread(unsigned int waitTime, unsigned int priority)
    {
        if (m_Worker)
            return 3;
        m_WaitTime = waitTime;
        auto worker = std::make_unique<CMetaThread>(&CommandThreadProc, nullptr, priority, nullptr);
        setClosed(false);
        if (worker->begin(this) != 0) {
            setClosed(true);
            return 1;
        }
        m_Worker = std::move(worker);
        return 0;
    }

    // Posts a copy of the command: 0, or 1 while the queue is closed.
    int PutCommandToQueue(CMD const& command)
    {
        bool wake = false;
        {
            CMetaAutoMutex const hold(&m_Lock);
            if (m_Closed)
                return 1;
            if (command.identifier == BV_COMMAND_QUIT)
                m_Closed = true;
            wake = push(command);
        }
        // Outside the mutex: a worker woken under it would block at once on
        // the mutex and need a second wake-up.
        if (wake)
            m_Signal.signal(0);
        return 0;
    }

    // Posts the command and waits without limit for its handler: the
    // handler's result, or 1 when refused or answered by a purge or the quit.
    int SendCommandAndWait(CMD command)
    {
        CMetaSemaphore done(0, 1, "command done", nullptr);
        int result = 1;
        command.result = &result;
        command.done = &done;
        if (PutCommandToQueue(command) == 0)
            done.wait(BV_INFINITE);
        return result;
    }

    // Answers every queued command with that identifier with 1 and keeps the
    // others in their order. 0.
    int RemoveCommands(std::uint32_t identifier)
    {
        return RemoveCommandsIf(
            [identifier](CMD const& command) { return command.identifier == identifier; });
    }

    // Takes every queued command out in the order the worker would take
    // them and asks drop(command) of each once its dequeued hook has run, so
    // that the owner's queue accounting already leaves it out: those dropped
    // are answered with 1 and run no other hook, the others go back in their
    // order through the queued hook. One hold of the queue mutex covers it
    // all, so a post meanwhile waits and then queues behind them; drop runs
    // under it and must not wait for the worker. 0.
    template <class Drop>
    int RemoveCommandsIf(Drop drop)
    {
        CMetaAutoMutex const hold(&m_Lock);
        std::vector<CMD> kept;
        CMD command;
        while (PopCommand(command) == 0) {
            if (drop(std::as_const(command)))
                answerRefused(command);
            else
                kept.push_back(command);
        }
        // Re-queued past the closed flag, so that neither a kept command nor
        // a quit among them is lost.
        m_Sequence = 0;
        bool wake = false;
        for (CMD const& again : kept)
            wake = push(again) || wake;
        if (wake)
            m_Signal.signal(0);
        return 0;
    }

    // Posts the quit and waits without limit for the worker to end. Commands
    // queued before it (and those of higher priority) still run; the rest
    // are answered with 1. 0, or 3 when there is no worker.
    int StopThread()
    {
        if (!m_Worker)
            return 3;
        CMD quit;
        quit.identifier = BV_COMMAND_QUIT;
        quit.priority = 1;
        PutCommandToQueue(quit);
        m_Worker->wait(BV_INFINITE);
        m_Worker.reset();
        return 0;
    }

protected:
    // The template ignores what the hooks answer.
    virtual int OnCommandQueued(CMD& /*command*/) { return 2; }
    virtual int OnCommandDequeued(CMD& /*command*/) { return 2; }
    virtual int OnCommandDone(CMD& /*command*/) { return 2; }
    virtual int OnCommandFailed(CMD& /*command*/) { return 2; }
    virtual int OnIdle() { return 2; }

    // Entry identifier of the handler table; 1 for an identifier of N or more.
    int SetCommandHandler(std::uint32_t identifier, T* object, Handler handler)
    {
        if (identifier >= N)
            return 1;
        m_Handlers[identifier] = {object, handler};
        return 0;
    }

private:
    struct Entry
    {
        T* object = nullptr;
        Handler handler = nullptr;
    };

    // Heap order: true when a comes out after b.
    static bool later(CMD const& a, CMD const& b)
    {
        return a.priority != b.priority ? a.priority < b.priority : a.sequence > b.sequence;
    }

    static unsigned int CommandThreadProc(void* self)
    {
        return static_cast<unsigned int>(static_cast<CBaseCommandThread*>(self)->CommandLoop());
    }

    void setClosed(bool closed)
    {
        CMetaAutoMutex const hold(&m_Lock);
        m_Closed = closed;
    }

    // Under the mutex. True when the worker waits, or is about to, and the
    // caller has to signal it.
    bool push(CMD const& command)
    {
        m_Queue.push_back(command);
        m_Queue.back().sequence = ++m_Sequence;
        // The hook sees the record just posted: after the heap push the
        // back of the vector may be another one.
        OnCommandQueued(m_Queue.back());
        std::push_heap(m_Queue.begin(), m_Queue.end(), &later);
        // A worker that is awake takes this command before it sleeps again;
        // only one about to wait needs the semaphore.
        return std::exchange(m_Sleeping, false);
    }

    // With asleep, a worker that finds the queue empty is marked as going to
    // wait, so that the next post wakes it: a post after the mark leaves its
    // signal counted for that wait.
    int PopCommand(CMD& command, bool asleep = false)
    {
        CMetaAutoMutex const hold(&m_Lock);
        if (m_Queue.empty()) {
            m_Sleeping = m_Sleeping || asleep;
            return 1;
        }
        std::pop_heap(m_Queue.begin(), m_Queue.end(), &later);
        command = std::move(m_Queue.back());
        m_Queue.pop_back();
        OnCommandDequeued(command);
        return 0;
    }

    static void answerRefused(CMD& command)
    {
        if (command.result)
            *command.result = 1;
        if (command.done)
            command.done->signal(0);
    }

    int CommandLoop()
    {
        for (;;) {
            CMD command;
            if (PopCommand(command, true) != 0) {
                if (m_Signal.wait(m_WaitTime) < 0 && m_WaitTime != BV_INFINITE)
                    OnIdle();
                continue;
            }
            if (command.identifier == BV_COMMAND_QUIT) {
                command.packet.reset();
                DrainCommands();
                return 0;
            }
            run(command);
            command.packet.reset();
            if (m_WaitTime != BV_INFINITE)
                OnIdle();
        }
    }

    void run(CMD& command)
    {
        int result = 1;
        if (command.identifier < N) {
            Entry const& entry = m_Handlers[command.identifier];
            if (entry.object && entry.handler)
                result = (entry.object->*entry.handler)(command);
        }
        // The poster sees its result before the done or failed hook runs;
        // the hooks get the record without the poster's pointers, which may
        // be gone once the poster has been answered.
        if (command.result)
            *command.result = result;
        command.result = nullptr;
        if (CMetaSemaphore* const done = std::exchange(command.done, nullptr))
            done->signal(0);
        if (result == 0 || result == 3)
            OnCommandDone(command);
        else
            OnCommandFailed(command);
    }

    void DrainCommands()
    {
        CMetaAutoMutex const hold(&m_Lock);
        CMD command;
        while (PopCommand(command) == 0)
            answerRefused(command);
    }

    CMetaMutex m_Lock;  // recursive: guards the queue, the counter and the flags
    CMetaSemaphore m_Signal{0, 1, "command queue", nullptr};
    bool m_Sleeping = false;  // the worker waits, or is about to, on m_Signal
    std::vector<CMD> m_Queue;
    std::uint64_t m_Sequence = 0;
    bool m_Closed = true;
    unsigned int m_WaitTime = BV_INFINITE;
    Entry m_Handlers[N] = {};
    std::unique_ptr<CMetaThread> m_Worker;
};
