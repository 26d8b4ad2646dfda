#include "TraceSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lines about the trace library itself go to standard error, whatever the
// node's destination, so that an operator sees why tracing is not where it
// was asked to be.
void complain(char const* what, std::string const& detail)
{
    std::fprintf(stderr, "p7: %s: %s\n", what, detail.c_str());
}

void writeAll(int fd, char const* data, size_t size)
{
    while (size > 0) {
        ssize_t const done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return;  // a log cannot report its own failure anywhere better
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
}

}  // namespace

CTraceSink::CTraceSink() = default;

CTraceSink::~CTraceSink()
{
    closeFile();
}

bool CTraceSink::apply(TraceSettings const& settings)
{
    bool ok = true;
    if (settings.level) {
        unsigned char level = 0;
        if (parseTraceLevel(*settings.level, level)) {
            m_MinLevel = level;
        } else {
            complain("unknown trace level, kept", *settings.level);
            ok = false;
        }
    }
    if (settings.address) {
        TraceDestination destination;
        if (!parseTraceDestination(*settings.address, destination)) {
            complain("unknown trace destination, kept the previous one", *settings.address);
            ok = false;
        } else if (!setDestination(destination)) {
            ok = false;
        }
    }
    return ok;
}

bool CTraceSink::setDestination(TraceDestination const& destination)
{
    int file = -1;
    if (destination.kind == TraceDestination::Kind::File) {
        // Append only and never through a link: the path may come from an
        // operator's request, and a log must not clobber what it points at.
        file = ::open(destination.path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
        if (file < 0) {
            complain("cannot open trace file, kept the previous destination",
                     destination.path + " (" + std::strerror(errno) + ")");
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    closeFile();
    m_Kind = destination.kind;
    m_File = file;
    return true;
}

void CTraceSink::closeFile()
{
    if (m_File >= 0)
        ::close(m_File);
    m_File = -1;
}

void CTraceSink::write(std::string const& line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    switch (m_Kind) {
    case TraceDestination::Kind::Stderr:
        writeAll(STDERR_FILENO, line.data(), line.size());
        break;
    case TraceDestination::Kind::File:
        writeAll(m_File, line.data(), line.size());
        break;
    case TraceDestination::Kind::None:
        break;
    }
}
