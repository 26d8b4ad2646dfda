/*
 * Thin wrappers over the Zixi client SDK. ZixiClientSdk sets up logging and initialises the SDK,
 * destroying it only if initialisation succeeded. ZixiClientConnection takes a handle, sets the
 * id, accepts on a port and fetches a readable descriptor, and its destructor disconnects whatever
 * handle it holds.
 */
#include "ZixiConnection.h"

namespace {

constexpr int kSdkLogLevel = 3;

} // namespace

ZixiClientSdk::ZixiClientSdk(zixi_log_func log, void* user)
{
    // The same log callback is given for both the log and statistics outputs.
    zixi_client_configure_logging(kSdkLogLevel, log, user, log);
    m_Ready = zixi_init() == 0;
}

ZixiClientSdk::~ZixiClientSdk()
{
    if (m_Ready)
        zixi_destroy();
}

ZixiClientConnection::~ZixiClientConnection()
{
    if (m_Handle)
        zixi_disconnect(m_Handle);
}

ZixiClientConnection::Failure ZixiClientConnection::open(std::uint16_t port, char const* id,
                                                         char const* session)
{
    // A second open() on the same object is refused as a Handle failure.
    if (m_Handle)
        return Failure::Handle;
    if (zixi_init_connection_handle(&m_Handle) != 0) {
        m_Handle = nullptr;
        return Failure::Handle;
    }
    // After a later step fails the handle is kept, so the destructor still disconnects it.
    if (zixi_configure_id(m_Handle, id, session) != 0)
        return Failure::Id;
    unsigned char const options[16] = {};
    if (zixi_accept(m_Handle, port, options) != 0)
        return Failure::Accept;
    int other = -1;
    // Only the first descriptor is kept; the second is discarded.
    if (zixi_get_descriptors(m_Handle, &m_Descriptor, &other) != 0) {
        m_Descriptor = -1;
        return Failure::Descriptors;
    }
    return Failure::None;
}

char const* ZixiClientConnection::failedStep(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return nullptr;
    case Failure::Handle:
        return "get handle";
    case Failure::Id:
        return "configure id";
    case Failure::Accept:
        return "do accept";
    case Failure::Descriptors:
        return "get descriptors";
    }
    return nullptr;
}

unsigned int ZixiClientConnection::read(std::uint8_t* buffer, unsigned int size, int* bitrate)
{
    // Before a successful open() this returns 0. The discontinuity and eof results are ignored,
    // and bitrate is written only when the read succeeds.
    if (!m_Handle || m_Descriptor < 0)
        return 0;
    unsigned int bytes = 0;
    bool discontinuity = false;
    bool eof = false;
    int rate = 0;
    if (zixi_read(m_Handle, reinterpret_cast<char*>(buffer), size, &bytes, &discontinuity, &eof, 0,
                  &rate) != 0)
        return 0;
    if (bitrate)
        *bitrate = rate;
    return bytes;
}
