// The decoder's command queue and thread: records by priority (higher
// first) and in order within a priority, a counting semaphore that wakes
// the thread, post-and-wait through a private semaphore, removal by
// command, and quit as the last command taken.

#include <algorithm>
#include <cstdio>

#include "MetaThread.h"
#include "bv/ITraceChannel.h"
#include "MpegAudioDecoder.h"

namespace {

constexpr int kTraceWarning = 3;
constexpr int kTraceError = 4;

// Heap order: the top is the highest priority, the oldest within it.
bool runsAfter(CMP2DecoderCommand const& a, CMP2DecoderCommand const& b)
{
    // With std::push_heap and pop_heap, the record that nothing runs after is on top. Of (priority
    // 5, sequence 3), (5, 1) and (2, 0), the thread takes (5, 1), then (5, 3), then (2, 0).
    return a.priority != b.priority ? a.priority < b.priority : a.sequence > b.sequence;
}

// The result is written before the release, so a poster woken in SendCommandAndWait reads it;
// records from PostCommand or Repost carry neither.
void answer(CMP2DecoderCommand& record, int result)
{
    if (record.result)
        *record.result = result;
    if (record.done)
        record.done->release(0);
}

} // namespace

unsigned int CMpegAudioDecoder::CommandThread(void* self)
{
    static_cast<CMpegAudioDecoder*>(self)->RunCommands();
    return 0;
}

// Each queued record adds one count to m_QueueCount. The heap is only touched under m_QueueLock,
// and the handler runs with the lock dropped.
void CMpegAudioDecoder::RunCommands()
{
    for (;;) {
        m_QueueCount.wait(BV_INFINITE);
        CMP2DecoderCommand record;
        {
            CMetaAutoMutex const hold(&m_QueueLock);
            if (m_Heap.empty())
                continue;
            std::pop_heap(m_Heap.begin(), m_Heap.end(), runsAfter);
            record = std::move(m_Heap.back());
            m_Heap.pop_back();
        }
        // The handler is picked by the command's low five bits, an index from 0 to 31.
        int const result = (this->*m_Handlers[record.command & 31])(record);
        // Results 0 and 3 pass silently; any other result is traced with the command and its
        // priority.
        if (result != 0 && result != 3)
            TraceLine(kTraceWarning, __LINE__, __func__,
                      "Command failed. (command = %d, priority = %d)",
                      static_cast<int>(record.command), record.priority);
        bool const quit = record.command == CMD_QUIT;
        answer(record, result);
        // Quit closed the queue when it was posted, so the records still queued behind it are
        // answered with 1 and the thread returns.
        if (quit) {
            AnswerRemaining();
            return;
        }
    }
}

void CMpegAudioDecoder::AnswerRemaining()
{
    CMetaAutoMutex const hold(&m_QueueLock);
    while (!m_Heap.empty()) {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), runsAfter);
        // Taking back each removed record's count keeps m_QueueCount in step with the heap.
        m_QueueCount.wait(0);
        answer(m_Heap.back(), 1);
        m_Heap.pop_back();
    }
}

// Returns 1 without queueing once a quit has been accepted, else 0. The sequence taken from the
// queue's own counter makes equal priorities run in posting order.
int CMpegAudioDecoder::PutCommandToQueue(CMP2DecoderCommand const& record)
{
    CMetaAutoMutex const hold(&m_QueueLock);
    if (m_Closed)
        return 1;
    if (record.command == CMD_QUIT)
        m_Closed = true;
    if (m_Flushing && record.command == CMD_PROCESS_PACKET && m_pTraceChannel)
        m_pTraceChannel->Trace(0, kTraceError, 1, __LINE__, __FILE__, __func__,
                               "Receive packet during flush");
    m_Heap.push_back(record);
    m_Heap.back().sequence = m_NextSequence++;
    std::push_heap(m_Heap.begin(), m_Heap.end(), runsAfter);
    m_QueueCount.release(0);
    return 0;
}

int CMpegAudioDecoder::PostCommand(std::uint32_t command, std::int32_t priority)
{
    CMP2DecoderCommand record;
    record.command = command;
    record.priority = priority;
    return PutCommandToQueue(record);
}

int CMpegAudioDecoder::Repost(CMP2DecoderCommand const& record, std::int32_t priority)
{
    CMP2DecoderCommand copy = record;
    copy.priority = priority;
    copy.result = nullptr;  // the poster is answered once, by the first pass
    copy.done = nullptr;
    return PutCommandToQueue(copy);
}

// The result starts at 1, so a post refused by a closed queue returns 1 at once. Otherwise the
// call blocks until the record is answered, which keeps the pointers to these locals valid while
// it is queued.
int CMpegAudioDecoder::SendCommandAndWait(std::uint32_t command, std::int32_t priority)
{
    CMP2DecoderCommand record;
    record.command = command;
    record.priority = priority;
    char name[64];
    std::snprintf(name, sizeof name, "MpegAudioDecoder(%d)::pResultSemaphore", m_Instance);
    CMetaSemaphore done(0x7FFFFFFF, 1, name, nullptr);
    int result = 1;
    record.result = &result;
    record.done = &done;
    if (PutCommandToQueue(record) == 0)
        done.wait(BV_INFINITE);
    return result;
}

// Matching records are answered with 1. The rest leave in run order and are numbered again from 0,
// which keeps their order: (5, 7), (5, 9), (2, 3) become (5, 0), (5, 1), (2, 2), and new posts go
// on from 3.
void CMpegAudioDecoder::RemoveCommands(std::uint32_t command)
{
    CMetaAutoMutex const hold(&m_QueueLock);
    std::vector<CMP2DecoderCommand> kept;
    while (!m_Heap.empty()) {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), runsAfter);
        m_QueueCount.wait(0);
        if (m_Heap.back().command == command)
            answer(m_Heap.back(), 1);
        else
            kept.push_back(std::move(m_Heap.back()));
        m_Heap.pop_back();
    }
    m_NextSequence = 0;
    for (CMP2DecoderCommand& record : kept) {
        record.sequence = m_NextSequence++;
        m_Heap.push_back(std::move(record));
        std::push_heap(m_Heap.begin(), m_Heap.end(), runsAfter);
        m_QueueCount.release(0);
    }
}
