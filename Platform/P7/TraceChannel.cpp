/*
 * Turns each trace call of a channel into one text line and hands it to the node's sink, which
 * decides whether and where it goes. TraceV builds the line from the time stamp, the padded level
 * name, the channel name, the call site and the formatted, escaped message; Trace only packs its
 * arguments for it. Counters belong to this channel, while Reconfigure changes the sink shared by
 * the node.
 */
#include "TraceChannel.h"

#include <cstdio>
#include <ctime>

#include "MetaString.h"
#include "TraceNode.h"

namespace {

// "2024-05-01 12:34:56.789012", local time.
std::string timeStamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    size_t const length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns the count of characters written, so the microseconds go right after the
    // seconds; tv_nsec / 1000 lies in 0 to 999999, and %06ld pads it to six digits.
    std::snprintf(text + length, sizeof text - length, ".%06ld", now.tv_nsec / 1000);
    return text;
}

// Messages carry text from outside (names from requests and project files):
// a control character in it must not start a line of its own that reads as
// another trace line, nor drive the terminal of standard error.
std::string escapedControls(std::string const& message)
{
    std::string out;
    out.reserve(message.size());
    for (char const c : message) {
        unsigned char const byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; only bytes below 0x20
        // and 0x7F are rewritten.
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Room for four characters and the terminator: the escape byte becomes \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::string formatMessage(char const* format, va_list args)
{
    if (!format)
        return std::string();
    char small[512];
    va_list copy;
    // The first vsnprintf consumes its va_list, so it works on a copy and args stays usable for
    // the second pass.
    va_copy(copy, args);
    int const length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return std::string();
    std::string message;
    if (static_cast<size_t>(length) < sizeof small) {
        message.assign(small, static_cast<size_t>(length));
    } else {
        // The message did not fit: for a 5000-character result, length is 5000, the string grows
        // to 5001 for the terminator vsnprintf writes, then is cut back to 5000.
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&message[0], message.size(), format, args);
        message.resize(static_cast<size_t>(length));
    }
    // Callers sometimes end their format with a newline; the line has one.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    // Escaping comes after the trailing newlines are removed, so a newline ending the format is
    // dropped rather than written as \n.
    return escapedControls(message);
}

std::string levelText(unsigned char level)
{
    if (char const* name = traceLevelName(level))
        return name;
    // A level outside 1 to 5 still gets a name, such as L9 for 9.
    return "L" + std::to_string(level);
}

}  // namespace

CTraceChannel::CTraceChannel(CTraceNode* node, char const* name)
    : m_Node(node), m_Name(name ? name : "")
{
    m_Node->AddRef();
}

CTraceChannel::~CTraceChannel()
{
    m_Node->Release();
}

BVRESULT CTraceChannel::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (iid == BVIID_IQueryInterface)
        *out = static_cast<IQueryInterface*>(this);
    else if (iid == BVIID_ITraceChannel)
        *out = static_cast<ITraceChannel*>(this);
    else
        return BV_NOINTERFACE;
    // Each successful query adds a reference that the caller must release.
    AddRef();
    return BV_OK;
}

unsigned int CTraceChannel::AddRef()
{
    return ++m_References;
}

unsigned int CTraceChannel::Release()
{
    unsigned int const left = --m_References;
    if (left == 0)
        delete this;
    return left;
}

void CTraceChannel::Trace(unsigned int id, unsigned char level, unsigned char module,
                          unsigned int line, char const* file, char const* function,
                          char const* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceV(id, level, module, line, file, function, format, args);
    va_end(args);
}

void CTraceChannel::TraceV(unsigned int, unsigned char level, unsigned char, unsigned int line,
                           char const* file, char const* function, char const* format,
                           va_list args)
{
    CTraceSink& sink = m_Node->sink();
    // The level test comes first, so a dropped line costs no formatting.
    if (!sink.accepts(level))
        return;
    std::string text = timeStamp();
    text += ' ';
    std::string const levelName = levelText(level);
    text += levelName;
    // Pads the level name to five characters: INFO gets one space, L9 three, ERROR none; a longer
    // name is not cut.
    text.append(levelName.size() < 5 ? 5 - levelName.size() : 0, ' ');
    text += ' ';
    text += m_Name;
    text += ' ';
    text += file ? file : "-";
    text += ':';
    text += std::to_string(line);
    text += ' ';
    text += function ? function : "-";
    text += ": ";
    text += formatMessage(format, args);
    text += '\n';
    // The whole line, newline included, goes to the sink in one call, which keeps the lines of
    // concurrent callers apart.
    sink.write(text);
}

bool CTraceChannel::CreateCounter(char const* name, long long minimum, long long maximum,
                                  long long alarm, bool enabled, unsigned char* counterId)
{
    return m_Telemetry.create(name, minimum, maximum, alarm, enabled, counterId);
}

bool CTraceChannel::AddSample(unsigned char counterId, long long value)
{
    return m_Telemetry.sample(counterId, value);
}

bool CTraceChannel::ReadCounter(unsigned char counterId, long long* value)
{
    return m_Telemetry.read(counterId, value);
}

bool CTraceChannel::Reconfigure(CMetaString const& configuration)
{
    char const* text = configuration.charArray();
    // The settings go to the node's sink, so they change every channel of that node, not only this
    // one.
    return m_Node->sink().apply(parseTraceReconfiguration(text ? text : ""));
}

bool CTraceChannel::GetCounterName(unsigned char counterId, CMetaString& name)
{
    std::string text;
    // On an unknown identifier, name is left as it was.
    if (!m_Telemetry.name(counterId, text))
        return false;
    name = text.c_str();
    return true;
}
