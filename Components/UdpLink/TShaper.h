#pragma once

// The kernel shaping of a streamer's destination: an HTB class 1:<id> and
// a u32 filter 800::<id> leading the destination address and port into it,
// on every network interface but the loopback, under a root HTB queueing
// discipline 1: that is set up outside this system.
//
// tc runs from its absolute path, fixed at build time, with an argument
// vector and no shell; only a numeric address, a port of 1 to 65535 and
// interface names the system lists reach it. Class ids come from a pool of
// free ids, so that two shapers alive at the same time never share one, and
// go back to it when the shaper goes.

#include <cstdint>
#include <string>
#include <vector>

#include "MetaString.h"

class ITraceChannel;

namespace udplink {

class TShaper
{
public:
    // Ids are hexadecimal minor numbers of tc; u32 filter handles take
    // at most 0xFFF.
    static constexpr unsigned int kMaxClassId = 0xFFF;
    static constexpr unsigned int kMaxInterfaces = 20;

    TShaper(CMetaString const& destination, unsigned short port, std::uint64_t rate);
    ~TShaper();
    TShaper(TShaper const&) = delete;
    TShaper& operator=(TShaper const&) = delete;

    void setPort(unsigned int port);
    void setDestination(CMetaString const& destination);
    void setRate(std::uint64_t rate);
    void setTraceChannel(ITraceChannel* channel) { m_Channel = channel; }

    // 0 when the class and filter stand on every interface (also when
    // already enabled), 1 at the first failure.
    int enable();
    // Deletes the filter and the class on every interface; 0, or 1 when a
    // command failed.
    int disable();

    bool enabled() const { return m_Enabled; }
    unsigned int classId() const { return m_ClassId; }

    // Tests only: the program run in place of tc (a recording stand-in);
    // null restores the built-in path.
    static void setTcPathForTests(char const* path);

private:
    bool run(std::vector<std::string> const& arguments, unsigned char failureLevel);
    std::vector<std::string> devices() const;

    unsigned int m_ClassId = 0;  // 0: the pool was empty
    bool m_Enabled = false;
    CMetaString m_Destination;
    unsigned int m_Port = 0;
    std::uint64_t m_Rate = 0;
    ITraceChannel* m_Channel = nullptr;
};

} // namespace udplink
