/*
 * Runs the decoder process. The constructor fills a table of command handlers indexed by message
 * type, and Init loads the engine and the decoder, scanner and talkback containers in that order.
 * Run connects to system management and loops until g_Quit is set; each pass waits up to 100 ms
 * for a message and handles it under the command mutex. After that the pass refreshes changed
 * info, polls talkback and sends the notifications that engine callbacks only counted. Signal
 * handlers share g_Quit, g_ServiceSocket and the prebuilt restart request, and every parameter
 * helper checks the parameter's type through ReadParameter first.
 */
#include "DecoderHost.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "bv/IBaseParameter.h"
#include "IBvParameter.h"
#include "IxParameter.h"
#include "TraceLoader.h"
#include "ValueMaps.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBranchStat.h"
#include "bv/ITraceChannel.h"
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"
#include "sysport/SysPort.h"

namespace {

// Process-wide state, reachable from the signal handlers.
// Lock-free atomics: safe in a signal handler and between threads (a test,
// or the close request, ends the loop from another thread).
std::atomic<int> g_Quit{0};
// Guarantees that reading or setting the flag in a handler takes no lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need lock-free flags");
// Shared by every instance: the first constructor creates them, and Log writes nothing until they
// exist.
ITraceChannel* g_Trace = nullptr;
ITraceNode* g_TraceNode = nullptr;
P7Handle* g_TraceLibrary = nullptr;

// A function-local static, so the reference passed to Start, Stop and get_BranchState stays valid.
CMetaString const& DecodeBranch()
{
    static CMetaString const name("Decode");
    return name;
}

constexpr uint32_t kEventInformationChanged = 0x100002;
constexpr uint32_t kEventNotification = 0x30002;
// get_Type codes. Text parameters are accepted only by the Text accessors, and enum parameters can
// also be read as text.
constexpr int kParameterEnum = 0;
constexpr int kParameterText = 3;

// What the fatal-signal handler needs, made beforehand so that it only
// formats into a stack buffer and calls write: the descriptor of the
// connection (-1 while not connected) and the whole restart request.
std::atomic<int> g_ServiceSocket{-1};
// Filled in Run before the fatal handlers are installed, so the handler only copies it out.
uint8_t g_RestartRequest[SYSMNG_HEADER_SIZE];

void CloseApp(int signal)
{
    // Further deliveries of the signal are ignored. The loop sees the flag within one 100 ms wait.
    std::signal(signal, SIG_IGN);
    g_Quit = 1;
}

// Async-signal-safe formatting: appends text or a number to a buffer.
struct SafeText
{
    // Parts past 512 bytes are dropped without notice.
    char text[512];
    size_t length = 0;
    void add(char const* part)
    {
        while (*part && length < sizeof text)
            text[length++] = *part++;
    }
    void add(unsigned long value, unsigned base)
    {
        // Digits come out least significant first and are copied back reversed. Example: 255 in
        // base 16 gives 'F','F' and then "FF". The do-while makes 0 print as "0".
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value && count < 24);
        while (count > 0 && length < sizeof text)
            text[length++] = digits[--count];
    }
    void addSigned(long value)
    {
        if (value < 0) {
            add("-");
            add(static_cast<unsigned long>(-value), 10);
        } else {
            add(static_cast<unsigned long>(value), 10);
        }
    }
};

void ProcessCriticalSignal(int signal, siginfo_t* info, void*)
{
    // Ignores repeats of the signal, then uses only write, send and _exit, so no allocation or
    // lock is taken in the handler.
    std::signal(signal, SIG_IGN);
    SafeText report;
    report.add("DecoderHost: Critical signal\n");
    if (info) {
        report.add("  process id    = ");
        report.addSigned(getpid());
        report.add("\n  thread id     = ");
        report.addSigned(static_cast<long>(syscall(SYS_gettid)));
        report.add("\n  signal number = ");
        report.addSigned(info->si_signo);
        report.add("\n  signal code   = ");
        report.addSigned(info->si_code);
        report.add("\n  error number  = ");
        report.addSigned(info->si_errno);
        report.add("\n  fault address = 0x");
        report.add(reinterpret_cast<unsigned long>(info->si_addr), 16);
        report.add("\n");
    }
    report.add("DecoderHost: Application was aborted\n");
    ssize_t ignored = write(STDERR_FILENO, report.text, report.length);
    // The descriptor is read once. A value of -1 skips the send, and MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE here.
    int const service = g_ServiceSocket;
    if (service >= 0)
        ignored = send(service, g_RestartRequest, sizeof g_RestartRequest, MSG_NOSIGNAL);
    (void)ignored;
    // _exit skips destructors and atexit handlers, which could touch state the fault left broken.
    _exit(1);
}

// The descriptor of the connection the client library just made: the one
// socket of the process whose peer is the decoder socket.
int FindServiceSocket()
{
    // Each name under /proc/self/fd is a descriptor number. The digit test skips "." and "..", and
    // the directory's own descriptor is skipped too. The first Unix-domain socket whose peer path
    // equals the decoder socket path is returned, or -1 when none matches.
    std::string const target = sp_path(SysMngSocketPath(SYSMNG_SOCKET_DECODER));
    DIR* const folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (dirent const* entry = readdir(folder)) {
        int const fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == dirfd(folder))
            continue;
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sun_family == AF_UNIX && target == peer.sun_path) {
            found = fd;
            break;
        }
    }
    closedir(folder);
    return found;
}

BVRESULT EngineEventCallback(void* context, __BV_EVENT* event)
{
    // The context is the host pointer passed to Subscribe in LoadContainer.
    if (!context)
        return BV_FAIL;
    return static_cast<CDecoderHost*>(context)->OnEngineEvent(event);
}

}  // namespace

void CDecoderHost::RequestQuit()
{
    g_Quit = 1;
}

CDecoderHost::CDecoderHost(int argc, char const* const* argv)
    : m_CommandMutex(std::make_unique<CMetaMutex>()), m_Reply(kBufferSize, 0)
{
    // The trace library is set up only while no channel exists, and each step must succeed before
    // the next runs.
    if (!g_Trace && P7Initialize(&g_TraceLibrary, CMetaString("./")) == BV_OK && g_TraceLibrary &&
        P7CreateTraceNode(g_TraceLibrary, CMetaString(""), &g_TraceNode, 0) == BV_OK && g_TraceNode)
        P7CreateTraceChannel(g_TraceLibrary, g_TraceNode, CMetaString("DecoderHost"), &g_Trace);
    CMetaString* const fields[] = {&m_ProgramPath, &m_DecoderProject, &m_ScannerProject,
                                   &m_TalkbackProject};
    // The arguments fill the program path and the decoder, scanner and talkback projects in that
    // order. Example: argc 2 sets only the path and the decoder project, and the others stay
    // empty.
    for (int i = 0; i < 4 && i < argc; ++i)
        *fields[i] = CMetaString(argv[i]);

    // Every slot starts at the unhandled handler, so any type below kCommandCount without an entry
    // is answered with a refusal.
    for (Command& command : m_Commands)
        command = {&CDecoderHost::SysMng_UnhandledMessage, "CMD_DEFAULT"};
    // The handlers of the channel, settings and status commands join the
    // table as they are written; until then they answer "unhandled".
    m_Commands[CMD_ACKNOWLEDGE] = {&CDecoderHost::IgnoreAcknowledge, "CMD_ACKNOWLEDGE"};
    m_Commands[CMD_STREAM_SET] = {&CDecoderHost::SysMng_SetStream, "CMD_STREAM_SET"};
    m_Commands[CMD_CHANNEL_START] = {&CDecoderHost::SysMng_StartChannel, "CMD_CHANNEL_START"};
    m_Commands[CMD_CHANNEL_STOP] = {&CDecoderHost::SysMng_StopChannel, "CMD_CHANNEL_STOP"};
    m_Commands[CMD_CHANNEL_GET] = {&CDecoderHost::SysMng_GetChannel, "CMD_CHANNEL_GET"};
    m_Commands[CMD_DECODER_VIDEO_GET] = {&CDecoderHost::SysMng_GetVideoSettings,
                                         "CMD_DECODER_VIDEO_GET"};
    m_Commands[CMD_DECODER_VIDEO_SET] = {&CDecoderHost::SysMng_SetVideoSettings,
                                         "CMD_DECODER_VIDEO_SET"};
    m_Commands[CMD_DECODER_AUDIO_GET] = {&CDecoderHost::SysMng_GetAudioSettings,
                                         "CMD_DECODER_AUDIO_GET"};
    m_Commands[CMD_DECODER_AUDIO_SET] = {&CDecoderHost::SysMng_SetAudioSettings,
                                         "CMD_DECODER_AUDIO_SET"};
    m_Commands[CMD_DECODER_CONFIGURATION_GET] = {&CDecoderHost::SysMng_GetDecoderConfiguration,
                                                 "CMD_DECODER_CONFIGURATION_GET"};
    m_Commands[CMD_DECODER_CONFIGURATION_SET] = {&CDecoderHost::SysMng_SetDecoderConfiguration,
                                                 "CMD_DECODER_CONFIGURATION_SET"};
    m_Commands[CMD_DECODER_VBIANC_GET] = {&CDecoderHost::SysMng_GetVbiAncSettings,
                                          "CMD_DECODER_VBIANC_GET"};
    m_Commands[CMD_DECODER_VBIANC_SET] = {&CDecoderHost::SysMng_SetVbiAncSettings,
                                          "CMD_DECODER_VBIANC_SET"};
    m_Commands[CMD_DECODER_TALKBACK_GET] = {&CDecoderHost::SysMng_GetTalkbackSettings,
                                            "CMD_DECODER_TALKBACK_GET"};
    m_Commands[CMD_DECODER_TALKBACK_SET] = {&CDecoderHost::SysMng_SetTalkbackSettings,
                                            "CMD_DECODER_TALKBACK_SET"};
    m_Commands[CMD_TALKBACK_START] = {&CDecoderHost::SysMng_StartTalkback, "CMD_TALKBACK_START"};
    m_Commands[CMD_TALKBACK_STOP] = {&CDecoderHost::SysMng_StopTalkback, "CMD_TALKBACK_STOP"};
    m_Commands[CMD_CHANNEL_INFO_GET] = {&CDecoderHost::SysMng_GetChannelInfo,
                                        "CMD_CHANNEL_INFO_GET"};
    m_Commands[CMD_ZIXI_STATS_GET] = {&CDecoderHost::SysMng_GetZixiStatistics,
                                      "CMD_ZIXI_STATS_GET"};
    m_Commands[CMD_SRT_STATS_GET] = {&CDecoderHost::SysMng_GetSrtStatistics, "CMD_SRT_STATS_GET"};
    ResetChannelInfo();
    // Cleared so that a new instance runs even after an earlier one quit.
    g_Quit = 0;
}

CDecoderHost::~CDecoderHost()
{
    // All containers are released before the engine handle, because they come from the library it
    // keeps loaded. The decoder's branches are not stopped here; Run stops them on exit.
    ReleaseContainer(&m_Decoder, &m_DecoderEvents, &m_DecoderCookie, nullptr);
    ReleaseContainer(&m_Scanner, &m_ScannerEvents, &m_ScannerCookie, "Scanner");
    ReleaseContainer(&m_Talkback, nullptr, nullptr, "Talkback");
    bvUinitialize(m_Engine);
    m_Engine = nullptr;
    if (g_Trace)
        g_Trace->Release();
    g_Trace = nullptr;
    if (g_TraceNode)
        g_TraceNode->Release();
    g_TraceNode = nullptr;
    P7Uninitialize(g_TraceLibrary);
    g_TraceLibrary = nullptr;
}

void CDecoderHost::Log(unsigned char level, char const* format, ...)
{
    // Without a trace channel logging does nothing. Longer text is cut to the 1024-byte buffer.
    if (!g_Trace)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_Trace->Trace(0, level, 1, __LINE__, __FILE__, __func__, "%s", text);
}

int CDecoderHost::Init()
{
    // The reply buffer is used by every send, so a short allocation aborts Init.
    if (m_Reply.size() != kBufferSize) {
        Log(4, "Failed to allocate memory.");
        return 1;
    }
    std::string const engineFolder = sp_path("/usr/lib");
    if (bvInitialize(&m_Engine, CMetaString(engineFolder.c_str())) != 0 || !m_Engine) {
        Log(4, "Failed to initialize BV.");
        return 1;
    }
    // Any failed container stops Init. The later containers are then not loaded.
    if (LoadConfiguration(m_DecoderProject) != BV_OK) {
        Log(4, "Failed to load configuration.");
        return 1;
    }
    if (LoadScannerConfiguration(m_ScannerProject) != BV_OK) {
        Log(4, "Failed to load DVB-ASI configuration.");
        return 1;
    }
    if (LoadTalkbackConfiguration(m_TalkbackProject) != BV_OK) {
        Log(4, "Failed to load talkback configuration.");
        return 1;
    }
    return 0;
}

BVRESULT CDecoderHost::LoadContainer(IAssemblyContainer** container, IEventSubscription** events,
                                     unsigned int* cookie, CMetaString const& path,
                                     char const* missing)
{
    if (!m_Engine)
        return BV_FAIL;
    // Any container already held is released first, so loading again replaces it.
    ReleaseContainer(container, events, cookie, nullptr);
    // The file is opened only to prove that it exists and can be read. The path is then handed to
    // the container.
    FILE* file = path.isEmpty() ? nullptr : std::fopen(path.charArray(), "rb");
    if (!file) {
        Log(4, "%s", missing);
        return BV_FAIL;
    }
    std::fclose(file);
    BVRESULT const made = bvCreateAssemblyContainer(m_Engine, container);
    if (made != BV_OK || !*container)
        return made;
    if (events) {
        void* subscription = nullptr;
        // A container without event subscription still loads; it just raises no callbacks to this
        // host.
        if ((*container)->QueryInterface(BVIID_IEventSubscription, &subscription) == BV_OK &&
            subscription) {
            *events = static_cast<IEventSubscription*>(subscription);
            (*events)->Subscribe(&EngineEventCallback, this, cookie);
        }
    }
    (*container)->put_StorageFileName(path);
    // Initialize's result becomes the load's result.
    return (*container)->Initialize(nullptr);
}

void CDecoderHost::ReleaseContainer(IAssemblyContainer** container, IEventSubscription** events,
                                    unsigned int* cookie, char const* stopBranch)
{
    // The subscription is cancelled and the cookie cleared first. The container is then stopped if
    // asked, stores its state, is uninitialised and released.
    if (events && *events) {
        (*events)->Unsubscribe(*cookie, nullptr);
        *cookie = 0;
        (*events)->Release();
        *events = nullptr;
    }
    if (!*container)
        return;
    if (stopBranch)
        (*container)->Stop(0, CMetaString(stopBranch));
    (*container)->StoreState(nullptr);
    (*container)->UnInitialize(nullptr);
    (*container)->Release();
    *container = nullptr;
}

BVRESULT CDecoderHost::LoadConfiguration(CMetaString const& path)
{
    return LoadContainer(&m_Decoder, &m_DecoderEvents, &m_DecoderCookie, path,
                         "Configuration file not exists.");
}

BVRESULT CDecoderHost::LoadScannerConfiguration(CMetaString const& path)
{
    BVRESULT const result = LoadContainer(&m_Scanner, &m_ScannerEvents, &m_ScannerCookie, path,
                                          "Configuration file not exists.");
    if (result != BV_OK)
        return result;
    // The scanner starts with no DVB-ASI assembly. SysMng_SetStream gives it one when a
    // non-DVB-ASI stream is set.
    m_Scanner->put_Assembly(CMetaString("Scanner: None"));
    return BV_OK;
}

BVRESULT CDecoderHost::LoadTalkbackConfiguration(CMetaString const& path)
{
    BVRESULT const result =
        LoadContainer(&m_Talkback, nullptr, nullptr, path, "Talkback configuration file not exists.");
    if (result != BV_OK)
        return result;
    m_Talkback->put_Assembly(CMetaString("Talkback"));
    return BV_OK;
}

bool CDecoderHost::Connect()
{
    m_Connection = SysMngConnect(SYSMNG_SOCKET_DECODER);
    m_PeerClosed = false;
    // Updated on each connect, so the fatal handler's restart request goes to the current
    // connection.
    g_ServiceSocket = m_Connection ? FindServiceSocket() : -1;
    return m_Connection != nullptr;
}

int CDecoderHost::Run()
{
    std::vector<uint8_t> receive(kBufferSize, 0);
    struct sigaction close{};
    close.sa_handler = &CloseApp;
    sigaction(SIGINT, &close, nullptr);
    sigaction(SIGTERM, &close, nullptr);
    // With SIGPIPE ignored, a send on a closed socket returns an error instead of ending the
    // process.
    for (int ignored : {SIGUSR1, SIGUSR2, SIGPIPE, SIGURG})
        std::signal(ignored, SIG_IGN);
    std::vector<uint8_t> restart;
    // Built as a broadcast with id -1. A build of the wrong size leaves the buffer unchanged.
    if (SysMngBuildMessage(CMD_DECODER_RESTART_REQUEST, -1, nullptr, 0, restart) &&
        restart.size() == sizeof g_RestartRequest)
        std::memcpy(g_RestartRequest, restart.data(), sizeof g_RestartRequest);
    struct sigaction fatal{};
    fatal.sa_sigaction = &ProcessCriticalSignal;
    fatal.sa_flags = SA_SIGINFO;
    for (int critical : {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        sigaction(critical, &fatal, nullptr);
    if (!Connect()) {
        Log(4, "Failed to connect to system management.");
        return 1;
    }
    Log(1, "Main routine was started");
    timespec lastTry{};
    while (!g_Quit) {
        if (m_PeerClosed) {
            // The service went away: try again about once a second; its push
            // sequence restores the settings on the new connection.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
            // Reconnects at most once per coarse-clock second and sleeps 100 ms between checks.
            if (now.tv_sec != lastTry.tv_sec) {
                lastTry = now;
                // Cleared before the disconnect, so the fatal handler never sends on a descriptor
                // being closed.
                g_ServiceSocket = -1;
                SysMngDisconnect(m_Connection);
                if (Connect())
                    Log(1, "Connected to system management again.");
                else
                    m_PeerClosed = true;
            }
            if (m_PeerClosed) {
                usleep(100000);
                continue;
            }
        }
        timeval wait{0, 100000};
        int const waited = SysMngWaitMsg(m_Connection, &wait);
        if (waited == SYSMNG_OK) {
            int32_t id = -1;
            uint32_t type = 0;
            uint32_t length = kBufferSize;
            // The command mutex is held from receive through handling, so another thread that
            // takes it never sees a command half done.
            CMetaAutoMutex const locked(m_CommandMutex.get());
            int const received = SysMngReceiveMsg(m_Connection, &id, &type, receive.data(), &length);
            // The reported length is the message's size. Draining it into a buffer that size keeps
            // the stream aligned on message boundaries.
            if (received == SYSMNG_BUFFER_TOO_SMALL && length <= SYSMNG_MAX_MESSAGE_SIZE) {
                // Take the whole message out of the stream, so that it does not
                // hold up every later wait, and drop it.
                Log(4, "Invalid message handler (uType=%u, lResult=%d).", type, received);
                std::vector<uint8_t> drained(length);
                SysMngReceiveMsg(m_Connection, &id, &type, drained.data(), &length);
                continue;
            }
            if (received != SYSMNG_OK) {
                Log(4, "Invalid message handler (uType=%u, lResult=%d).", type, received);
                // A closed connection stays readable and never gives a message.
                timeval none{0, 0};
                // A zero-timeout wait tells a readable-but-closed connection apart from a message
                // that arrived behind the failed one.
                if (SysMngWaitMsg(m_Connection, &none) == SYSMNG_OK) {
                    length = kBufferSize;
                    if (SysMngReceiveMsg(m_Connection, &id, &type, receive.data(), &length) ==
                        SYSMNG_OK)
                        Dispatch(id, type, receive.data(), length);
                    else {
                        Log(4, "System management closed the connection.");
                        m_PeerClosed = true;
                    }
                }
                continue;
            }
            Dispatch(id, type, receive.data(), length);
        } else if (waited == SYSMNG_ERROR) {
            Log(4, "Failed to connect to system management.");
            usleep(50000);
        } else if (waited != SYSMNG_TIMEOUT) {
            Log(4, "Unexpected result (lResult=%d).", waited);
        }
        // These run on every pass, timeouts included, so pending notifications go out within about
        // 100 ms.
        RefreshChangedInfo();
        PollTalkback();
        SendPending();
    }
    Log(1, "Main routine was stopped");
    // On quit, both decoder branches are stopped only if a stream is selected.
    if (m_Decoder && GetChannelStatus() != kNotSelected) {
        m_Decoder->Stop(0, DecodeBranch());
        m_Decoder->Stop(0, CMetaString("Scanner"));
    }
    g_ServiceSocket = -1;
    SysMngDisconnect(m_Connection);
    m_Connection = nullptr;
    return 0;
}

void CDecoderHost::Dispatch(int32_t id, uint32_t type, uint8_t const* payload, uint32_t length)
{
    // These types are handled here before the table. Everything else goes to m_Commands by index.
    switch (type) {
    case CMD_DECODER_CLOSE:
        SysMng_SendIdentity(id);
        g_Quit = 1;
        Log(1, "Command from System Management to close application.");
        return;
    case CMD_FPGA_INFO_GET:
        Log(1, "MSG='CMD_FPGA_INFO_GET', lResult=%d", SysMng_SendFpgaInfo(id));
        return;
    case CMD_HOSTNAME_SET: {
        // At most 28 bytes go into a zeroed 29-byte buffer, so the name is always terminated.
        // Example: a 40-byte payload is cut to 28.
        char name[29] = {};
        std::memcpy(name, payload, length < 28 ? length : 28);
        m_HostName = CMetaString(name);
        Log(1, "MSG='CMD_HOSTNAME_SET', Host name = \"%s\"", name);
        return;
    }
    case CMD_IP_ADDR_UPDATED:
        RestartOnNewAddress(id, type, payload, length);
        Log(1, "MSG='CMD_IP_ADDR_UPDATED'");
        return;
    case CMD_DVB_INFO_GET:
        SysMng_GetDemuxerInfo(id, type, payload, length);
        return;
    case CMD_DVB_PROGRAM_SET:
        SysMng_SelectProgram(id, type, payload, length);
        return;
    case CMD_HW_LEDS_GET:
        SysMng_GetLedState(id, type, payload, length);
        return;
    case CMD_BUFFER_STATS_GET:
        SysMng_GetDeviceStatistics(id, type, payload, length);
        return;
    default:
        break;
    }
    // Types at or past kCommandCount have no table slot and are only logged.
    if (type < kCommandCount) {
        Handler const handler = m_Commands[type].handler;
        (this->*handler)(id, type, payload, length);
        return;
    }
    Log(4, "Invalid message handler (uType=%u, lResult=%d).", type, 0);
}

// The receivers bind to the interface's address when they start: a channel
// that plays on the interface whose address changed starts again on the new
// one. A DVB-ASI stream (input 2) never matches either bit.
void CDecoderHost::RestartOnNewAddress(int32_t id, uint32_t code, uint8_t const* payload,
                                       uint32_t length)
{
    uint32_t mask = 0;
    if (!payload || length < sizeof mask)
        return;
    std::memcpy(&mask, payload, sizeof mask);
    int32_t const status = GetChannelStatus();
    if (status == kStopped || status == kNotSelected)
        return;
    // Bit 0 belongs to input 0 and bit 1 to input 1. Example: mask 2 restarts a channel on input
    // 1, while mask 1 does not.
    bool const affected =
        (m_StreamInput == 0 && (mask & 1u)) || (m_StreamInput == 1 && (mask & 2u));
    if (!affected)
        return;
    Log(1, "New network settings, restart decoding.");
    // The notification asks for no answer. An acknowledgement sent under
    // its identifier would reach the service as the answer to whatever push
    // it waits for, before that push was handled.
    m_Unasked = true;
    SysMng_StopChannel(id, code, nullptr, 0);
    SysMng_StartChannel(id, code, nullptr, 0);
    m_Unasked = false;
}

int CDecoderHost::Send(int32_t id, uint32_t type, void const* payload, uint32_t length)
{
    return m_Connection ? SysMngSendMsg(m_Connection, id, type, payload, length) : SYSMNG_ERROR;
}

int CDecoderHost::SysMng_SendAcknowledge(int32_t id, uint32_t code, uint32_t result,
                                         char const* text)
{
    // Zeroed first, so a failure without text still carries an empty error record.
    std::memset(m_Reply.data(), 0, sizeof(SysMngAck) + sizeof(SysMngErrorRecord));
    SysMngAck ack{code, result, 0};
    // A failure carries a fixed-size error record prefixed "[DEC] : ". A success sends only the
    // ack header, with length 0.
    if (result != 1) {
        ack.len = sizeof(SysMngErrorRecord);
        SysMngErrorRecord error{};
        if (text) {
            std::snprintf(error.message, sizeof error.message, "[DEC] : %s", text);
            Log(4, "%s", text);
        }
        std::memcpy(m_Reply.data() + sizeof ack, &error, sizeof error);
    }
    // In unasked mode the text is still logged, but nothing is sent.
    if (m_Unasked)
        return SYSMNG_OK;
    std::memcpy(m_Reply.data(), &ack, sizeof ack);
    return Send(id, CMD_ACKNOWLEDGE, m_Reply.data(), sizeof ack + ack.len);
}

int CDecoderHost::SysMng_SendAcknowledgeData(int32_t id, uint32_t code, void const* data,
                                             uint32_t length)
{
    // Data too large for the reply buffer, or a missing pointer for a non-zero length, turns into
    // a failure answer without text.
    if (length > kBufferSize - sizeof(SysMngAck) || (length && !data))
        return SysMng_SendAcknowledge(id, code, 0, nullptr);
    if (m_Unasked)
        return SYSMNG_OK;
    SysMngAck const ack{code, 1, length};
    std::memcpy(m_Reply.data(), &ack, sizeof ack);
    if (length)
        std::memcpy(m_Reply.data() + sizeof ack, data, length);
    return Send(id, CMD_ACKNOWLEDGE, m_Reply.data(), sizeof ack + length);
}

int32_t CDecoderHost::SysMng_UnhandledMessage(int32_t id, uint32_t code, void const*, uint32_t)
{
    char text[64];
    // Example: type 200 gives "Unhandled message type 200 (0xC8)".
    std::snprintf(text, sizeof text, "Unhandled message type %d (0x%02X)", int(code), code);
    return SysMng_SendAcknowledge(id, code, 0, text);
}

int32_t CDecoderHost::GetChannelStatus()
{
    // Stopped gives kStopped, partial gives kError, and anything but running gives kNotSelected. A
    // running branch is refined by play state: 1 gives started, 2 gives error, and any other value
    // gives playing.
    int state = 0;
    if (m_Decoder)
        m_Decoder->get_BranchState(DecodeBranch(), &state);
    if (state == BV_BRANCH_STOPPED)
        return kStopped;
    // A start that failed part way leaves the members that came up running:
    // the stream is still the channel's, and the channel is in error until
    // it is stopped or started whole.
    if (state == BV_BRANCH_PARTIAL)
        return kError;
    if (state != BV_BRANCH_RUNNING)
        return kNotSelected;
    return m_PlayState == 1 ? kStarted : m_PlayState == 2 ? kError : kPlaying;
}

int CDecoderHost::SysMng_SendDecoderStatus()
{
    int32_t genlock = -1;
    if (m_Decoder)
        m_Decoder->get_ComponentParameter(CMetaString("Device"), CMetaString("Dec: Genlock State"),
                                          &genlock);
    int32_t talkbackOption = 0;
    // The first four bytes of the talkback record hold its option.
    std::memcpy(&talkbackOption, m_TalkbackRecord, sizeof talkbackOption);
    decoder_status_t status{};
    status.streamId = m_StreamId;
    status.status = uint32_t(GetChannelStatus());
    // Example: with option 1 it is 0 when a client is connected and 2 when none is. Any other
    // option gives 1.
    status.talkback = talkbackOption != 1 ? 1 : m_TalkbackConnected ? 0 : 2;
    status.genlock = uint32_t(MapValue(g_GenlockStateMap, genlock, kParameterToRecord));
    return Send(-1, CMD_DECODER_STATUS, &status, sizeof status);
}

int CDecoderHost::SysMng_SendOutputResolution()
{
    if (!m_Decoder)
        return SYSMNG_ERROR;
    int32_t hd = -1, sd = -1;
    m_Decoder->get_ComponentParameter(CMetaString("Device"), CMetaString("HD Output Mode"), &hd);
    m_Decoder->get_ComponentParameter(CMetaString("Device"), CMetaString("SD Output Mode"), &sd);
    // The raw output modes are mapped to record values; an unreadable mode passes -1 to MapValue.
    output_resolution_notify_t notify{uint32_t(MapValue(g_HdOutputModeMap, hd, kParameterToRecord)),
                                      uint32_t(MapValue(g_SdOutputModeMap, sd, kParameterToRecord))};
    return Send(-1, CMD_OUTPUT_RESOLUTION_NOTIFY, &notify, sizeof notify);
}

int CDecoderHost::SysMng_SendPowerOffRequest()
{
    return Send(-1, CMD_POWER_OFF_REQUEST, nullptr, 0);
}

int CDecoderHost::SysMng_SendRestartRequest()
{
    return Send(-1, CMD_DECODER_RESTART_REQUEST, nullptr, 0);
}

int CDecoderHost::SysMng_SendPortsState()
{
    uint32_t const mask = GetPortsState();
    return Send(-1, CMD_PORTS_STATE, &mask, sizeof mask);
}

int CDecoderHost::SysMng_SendIdentity(int32_t id)
{
    char* const identity = reinterpret_cast<char*>(m_Reply.data());
    // Two fixed 4096-byte halves: the program path goes in the first, and the three project paths,
    // joined by spaces, in the second. All 8192 bytes are sent.
    std::memset(identity, 0, 8192);
    std::snprintf(identity, 4096, "%s", m_ProgramPath.charArray() ? m_ProgramPath.charArray() : "");
    auto text = [](CMetaString const& s) { return s.charArray() ? s.charArray() : ""; };
    std::snprintf(identity + 4096, 4096, "%s %s %s", text(m_DecoderProject),
                  text(m_ScannerProject), text(m_TalkbackProject));
    return Send(id, CMD_DECODER_IDENTITY, identity, 8192);
}

int CDecoderHost::SysMng_SendFpgaInfo(int32_t id)
{
    CMetaString version;
    char field[16] = {};
    if (GetComponentParameterText(CMetaString("Device"), CMetaString("Dec: Version"), version) &&
        version.charArray())
        std::snprintf(field, sizeof field, "%.15s", version.charArray());
    return Send(id, CMD_FPGA_INFO, field, sizeof field);
}

void CDecoderHost::PollTalkback()
{
    int32_t option = 0;
    std::memcpy(&option, m_TalkbackRecord, sizeof option);
    // Without talkback option 1 or a talkback container, the flag is cleared without queuing a
    // status.
    if (option != 1 || !m_Talkback) {
        m_TalkbackConnected = 0;
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // The client count is read at most once per coarse-clock second.
    if (now.tv_sec == m_LastTalkbackPoll)
        return;
    m_LastTalkbackPoll = now.tv_sec;
    int count = -1;
    m_Talkback->get_ComponentParameter(CMetaString("RTSP Server"), CMetaString("Clients count"),
                                       &count);
    // A failed read leaves the count negative and keeps the previous state.
    if (count < 0)
        return;
    int32_t const connected = count > 0 ? 1 : 0;
    if (connected != m_TalkbackConnected) {
        m_TalkbackConnected = connected;
        // A change queues one status message for SendPending.
        ++m_PendingStatus;
    }
}

void CDecoderHost::SendPending()
{
    // Each counter sends at most one message per pass and drops by one. Example: three queued
    // status events go out over three passes.
    if (m_PendingPowerOff > 0) {
        SysMng_SendPowerOffRequest();
        --m_PendingPowerOff;
    }
    if (m_PendingRestart > 0) {
        SysMng_SendRestartRequest();
        --m_PendingRestart;
    }
    if (m_PendingStatus > 0) {
        SysMng_SendDecoderStatus();
        // In ULL mode each status is followed by the output resolution.
        if (m_UllFlag)
            SysMng_SendOutputResolution();
        --m_PendingStatus;
    }
    if (m_PendingPorts > 0) {
        SysMng_SendPortsState();
        --m_PendingPorts;
    }
}

BVRESULT CDecoderHost::OnEngineEvent(__BV_EVENT* event)
{
    if (!event)
        return BV_FAIL;
    if (event->identifier == kEventInformationChanged) {
        // Only marked here: the refresh reads the components through the
        // container under the command mutex, and a component's thread may
        // hold an engine lock that the main thread, holding the command
        // mutex, waits for. The loop refreshes within one pass.
        if (!m_Decoder)
            return BV_FAIL;
        // strnlen bounds the name by the event's fixed text field, so an unterminated name is
        // still read safely.
        std::string const name(event->text, strnlen(event->text, sizeof event->text));
        if (name == "Device")
            m_ChangedInfo |= kInfoDevice;
        else if (name == "MPA Decoder")
            m_ChangedInfo |= kInfoMpaDecoder;
        else if (name == "AAC Decoder")
            m_ChangedInfo |= kInfoAacDecoder;
        // Handled events and all others alike return BV_NOTFOUND.
        return BV_NOTFOUND;
    }
    // The notification counters are atomic: counting needs no command
    // mutex, so a component that raises one while the engine holds its own
    // lock never waits for a command in progress (which may wait for that
    // lock).
    if (event->identifier == kEventNotification) {
        // Only data[0] picks a counter, and unknown values are ignored.
        switch (event->data[0]) {
        case 21: ++m_PendingStatus; break;
        case 23: ++m_PendingPowerOff; break;
        case 11: ++m_PendingRestart; break;
        case 20: ++m_PendingPorts; break;
        default: break;
        }
    }
    return BV_NOTFOUND;
}

bool CDecoderHost::ReadParameter(CMetaString const& component, CMetaString const& parameter,
                                 int* type, void** object, __BVIID__ iid)
{
    // Resolves the component's parameter list on the decoder, finds the named parameter and
    // reports its type. When object is non-null it also queries iid and hands that reference to
    // the caller to release. Every other reference taken here is released before return.
    if (!m_Decoder)
        return false;
    void* list = nullptr;
    if (m_Decoder->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &list) != BV_OK ||
        !list)
        return false;
    IBaseParameter* const parameters = static_cast<IBaseParameter*>(list);
    IxParameter* found = nullptr;
    bool ok = parameters->get_Parameter(parameter, &found) == BV_OK && found &&
        found->get_Type(type) == BV_OK;
    if (ok && object)
        ok = found->QueryInterface(iid, object) == BV_OK && *object;
    if (found)
        found->Release();
    parameters->Release();
    return ok;
}

bool CDecoderHost::SetComponentParameter(CMetaString const& component, CMetaString const& parameter,
                                         int32_t value)
{
    int type = -1;
    // Only the type is checked here, with no interface query. Text parameters are refused.
    if (!ReadParameter(component, parameter, &type, nullptr, 0) || type == kParameterText)
        return false;
    return m_Decoder->put_ComponentParameter(component, parameter, value) == BV_OK;
}

bool CDecoderHost::GetComponentParameter(CMetaString const& component, CMetaString const& parameter,
                                         int32_t* value, int32_t* defaultValue, int32_t* minimum,
                                         int32_t* maximum)
{
    if (!value)
        return false;
    int type = -1;
    if (!ReadParameter(component, parameter, &type, nullptr, 0) || type == kParameterText)
        return false;
    // Once the type check passes, true is returned whatever the engine's get reports.
    m_Decoder->get_ComponentParameter(component, parameter, value);
    if (defaultValue)
        m_Decoder->get_ComponentParameterDefault(component, parameter, defaultValue);
    if (minimum || maximum) {
        void* object = nullptr;
        // The range takes a second lookup. Without the integer interface, minimum and maximum are
        // left untouched.
        if (ReadParameter(component, parameter, &type, &object, BVIID_IxParameterInt)) {
            IxParameterInt* const range = static_cast<IxParameterInt*>(object);
            if (minimum)
                range->get_Min(minimum);
            if (maximum)
                range->get_Max(maximum);
            range->Release();
        }
    }
    return true;
}

bool CDecoderHost::GetComponentParameter64(CMetaString const& component,
                                           CMetaString const& parameter, int64_t* value,
                                           int64_t* defaultValue, int64_t* minimum,
                                           int64_t* maximum)
{
    if (!value)
        return false;
    int type = -1;
    void* object = nullptr;
    if (!ReadParameter(component, parameter, &type, &object, BVIID_IBvParameterInt64) ||
        type == kParameterText) {
        // A reference obtained before a refusal is released here.
        if (object)
            static_cast<IBvParameterInt64*>(object)->Release();
        return false;
    }
    IBvParameterInt64* const wide = static_cast<IBvParameterInt64*>(object);
    long long read = 0;
    // *value is written only when the engine read succeeds.
    if (m_Decoder->get_ComponentParameter64(component, parameter, &read) == BV_OK)
        *value = read;
    if (defaultValue && m_Decoder->get_ComponentParameterDefault64(component, parameter, &read) ==
        BV_OK)
        *defaultValue = read;
    if (minimum)
        *minimum = wide->getMin64();
    if (maximum)
        *maximum = wide->getMax64();
    wide->Release();
    return true;
}

bool CDecoderHost::SetComponentParameterText(CMetaString const& component,
                                             CMetaString const& parameter, CMetaString const& value)
{
    int type = -1;
    // Only text-typed parameters can be written as text.
    if (!ReadParameter(component, parameter, &type, nullptr, 0) || type != kParameterText)
        return false;
    return m_Decoder->put_ComponentParameterText(component, parameter, value) == BV_OK;
}

bool CDecoderHost::GetComponentParameterText(CMetaString const& component,
                                             CMetaString const& parameter, CMetaString& value)
{
    int type = -1;
    // Enum parameters are accepted too, so a list item can be read by its text;
    // GetInterfaceParameter relies on this.
    if (!ReadParameter(component, parameter, &type, nullptr, 0) ||
        (type != kParameterText && type != kParameterEnum))
        return false;
    return m_Decoder->get_ComponentParameterText(component, parameter, value) == BV_OK;
}
