/*
 * Controls kernel traffic shaping by running the tc program. enable installs, on each listed
 * interface, an HTB class at the stored rate and a u32 filter that matches the destination address
 * and port. disable deletes both and clears the enabled flag. Each shaper takes a class id from a
 * process-wide pool at construction, and at destruction it disables and then returns the id.
 * Setters ignore zero or empty values, so the last valid destination, port and rate stay in force.
 */
#include "TShaper.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <set>

#include "MetaSocket.h"
#include "UdpSocketHelpers.h"
#include "UdpTrace.h"

extern char** environ;

namespace udplink {

namespace {

// One lock guards both the id pool and the tc path override.
std::mutex gLock;
std::string gTestPath;  // empty: the built-in path

// The free ids: the lowest free one is taken, a released one returns.
class ClassIdPool
{
public:
    unsigned int take()
    {
        std::lock_guard<std::mutex> const hold(gLock);
        // Released ids are reused before new ones, lowest first because the set is ordered.
        // Example: with 1 to 3 taken and 2 released, take returns 2 and then 4.
        if (!m_Released.empty()) {
            unsigned int const id = *m_Released.begin();
            m_Released.erase(m_Released.begin());
            return id;
        }
        // Once every id up to kMaxClassId is out and none has come back, take returns 0, which
        // enable refuses.
        return m_Next <= TShaper::kMaxClassId ? m_Next++ : 0;
    }
    void give(unsigned int id)
    {
        std::lock_guard<std::mutex> const hold(gLock);
        // Id 0 is never pooled, because it marks a shaper that got no id.
        if (id != 0)
            m_Released.insert(id);
    }

private:
    unsigned int m_Next = 1;
    std::set<unsigned int> m_Released;
};

ClassIdPool& pool()
{
    static ClassIdPool instance;
    return instance;
}

std::string tcPath()
{
    std::lock_guard<std::mutex> const hold(gLock);
    // The path is copied under the lock, so a test override mid-run cannot change a string in use.
    return gTestPath.empty() ? std::string(UDPLINK_TC_PATH) : gTestPath;
}

std::string hex(unsigned int value)
{
    char text[16];
    // Example: 26 gives "1a", which enable uses in class 1:1a and filter handle 800::1a.
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

bool numericAddress(CMetaString const& text, bool* v6)
{
    unsigned char address[16];
    // IPv4 is tried first. Only numeric addresses pass, so a host name returns false.
    if (inet_pton(AF_INET, text.charArray(), address) == 1) {
        *v6 = false;
        return true;
    }
    *v6 = inet_pton(AF_INET6, text.charArray(), address) == 1;
    return *v6;
}

} // namespace

void TShaper::setTcPathForTests(char const* path)
{
    std::lock_guard<std::mutex> const hold(gLock);
    gTestPath = path ? path : "";
}

TShaper::TShaper(CMetaString const& destination, unsigned short port, std::uint64_t rate)
    : m_ClassId(pool().take()), m_Destination(destination), m_Port(port), m_Rate(rate)
{
}

TShaper::~TShaper()
{
    disable();
    pool().give(m_ClassId);
}

void TShaper::setPort(unsigned int port)
{
    // Zero keeps the previous port; setDestination and setRate skip empty and zero values the same
    // way.
    if (port > 0)
        m_Port = port;
}

void TShaper::setDestination(CMetaString const& destination)
{
    if (!destination.isEmpty())
        m_Destination = destination;
}

void TShaper::setRate(std::uint64_t rate)
{
    if (rate > 0)
        m_Rate = rate;
}

std::vector<std::string> TShaper::devices() const
{
    std::list<_NetworkInterface> interfaces;
    CMetaSocket::listInterfaces(interfaces);
    std::vector<std::string> names;
    for (_NetworkInterface const& entry : interfaces) {
        std::string const name = entry.name.charArray() ? entry.name.charArray() : "";
        // Names that are empty, "any" or "lo" are skipped, and at most kMaxInterfaces names are
        // kept.
        if (name.empty() || name == "any" || name == "lo")
            continue;
        if (names.size() == kMaxInterfaces)
            break;
        names.push_back(name);
    }
    return names;
}

bool TShaper::run(std::vector<std::string> const& arguments, unsigned char failureLevel)
{
    std::string const path = tcPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument vector begins with the program path and ends with a null pointer, as
    // posix_spawn requires.
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        // waitpid is retried while a signal interrupts it.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string joined = path;
    for (std::string const& argument : arguments)
        joined += " " + argument;
    UDP_TRACE(m_Channel, failureLevel, "TShaper error running command \"%s\"", joined.c_str());
    return false;
}

int TShaper::enable()
{
    if (m_Enabled)
        return 0;
    bool v6 = false;
    // A missing precondition returns 1 without running tc: no class id, no rate, a port out of
    // range, or a destination that is not a numeric address.
    if (m_ClassId == 0 || m_Rate == 0 || m_Port < 1 || m_Port > 65535 ||
        !numericAddress(m_Destination, &v6))
        return 1;
    std::string const id = hex(m_ClassId);
    std::string const match = v6 ? "ip6" : "ip";
    for (std::string const& device : devices()) {
        // "replace" succeeds whether or not the class or filter already exists. Example: rate
        // 19500000 is passed as "19500000bit".
        if (!run({"class", "replace", "dev", device, "parent", "1:", "classid", "1:" + id, "htb",
                  "rate", std::to_string(m_Rate) + "bit"},
                 BV_TRACE_ERROR))
            return 1;
        if (!run({"filter", "replace", "dev", device, "parent", "1:", "handle", "800::" + id,
                  "prio", "1", "protocol", v6 ? "ipv6" : "ip", "u32", "match", match, "dst",
                  m_Destination.charArray(), "match", match, "dport", std::to_string(m_Port),
                  "0xffff", "flowid", "1:" + id},
                 BV_TRACE_ERROR))
            return 1;
    }
    m_Enabled = true;
    return 0;
}

// The class is deleted rather than left at a high rate, so that a stopped
// streamer leaves nothing behind on the interfaces.
int TShaper::disable()
{
    if (!m_Enabled)
        return 0;
    bool v6 = false;
    // The address family selects the filter protocol, so the delete matches what enable installed.
    numericAddress(m_Destination, &v6);
    std::string const id = hex(m_ClassId);
    bool failed = false;
    // Every interface is tried even after a failure, and m_Enabled is cleared regardless. A failed
    // filter delete is traced as a warning, a failed class delete as an error.
    for (std::string const& device : devices()) {
        failed |= !run({"filter", "del", "dev", device, "parent", "1:", "handle", "800::" + id,
                        "prio", "1", "protocol", v6 ? "ipv6" : "ip", "u32"},
                       BV_TRACE_WARNING);
        failed |= !run({"class", "del", "dev", device, "classid", "1:" + id}, BV_TRACE_ERROR);
    }
    m_Enabled = false;
    return failed ? 1 : 0;
}

} // namespace udplink
