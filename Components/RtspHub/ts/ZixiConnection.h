#pragma once

// The receiving side of the Zixi SDK as this system's Zixi receivers use
// it (the RTSP client's transport and the "Zixi Receiver" stand-in): the
// SDK initialised for as long as a ZixiClientSdk lives, and one connection
// per UDP port on which a feeder is accepted. Every call into the SDK's
// client library is in ZixiConnection.cpp.

#include <cstdint>

#include "ZixiSdk.h"

class ZixiClientSdk
{
public:
    // The SDK's log and statistics lines go to log with user.
    ZixiClientSdk(zixi_log_func log, void* user);
    ~ZixiClientSdk();
    ZixiClientSdk(ZixiClientSdk const&) = delete;
    ZixiClientSdk& operator=(ZixiClientSdk const&) = delete;

    // False when the SDK could not be initialised; nothing may be opened.
    bool ready() const { return m_Ready; }

private:
    bool m_Ready = false;
};

// One accepted port; closed by the destructor. Used by one thread.
class ZixiClientConnection
{
public:
    // The step of open() that failed.
    enum class Failure { None, Handle, Id, Accept, Descriptors };

    ZixiClientConnection() = default;
    ~ZixiClientConnection();
    ZixiClientConnection(ZixiClientConnection const&) = delete;
    ZixiClientConnection& operator=(ZixiClientConnection const&) = delete;

    // Waits for a feeder on port, identified as id (session: the SDK's
    // session text, may be empty).
    Failure open(std::uint16_t port, char const* id, char const* session);
    // The step that failed, for a message: "get handle", "configure id",
    // "do accept" or "get descriptors"; null for None.
    static char const* failedStep(Failure failure);
    // Readable when a frame waits; -1 before a successful open().
    int descriptor() const { return m_Descriptor; }
    // One frame into buffer: its length, 0 when none waits or on failure.
    // bitrate, when given, takes the SDK's figure (bits per second).
    unsigned int read(std::uint8_t* buffer, unsigned int size, int* bitrate = nullptr);

private:
    void* m_Handle = nullptr;
    int m_Descriptor = -1;
};
