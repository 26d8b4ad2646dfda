// A scriptable stand-in for the decoder application, for end-to-end tests of
// the management service. It connects to the service's decoder socket (again
// and again while the service is away), acknowledges every push, answers
// relayed requests as its script says, answers the FPGA request, sends its
// identity, and sends status, port, resolution, restart and power-off
// messages when the test appends a line to its control file. It ends on the
// close command, after sending its identity, as the real application does.
//
//   DecoderHost <script> <log> <control>
//
// Script lines (read once at start):
//   fpga <text>                   FPGA version answered (default "SIM-FPGA")
//   answer <code> <result> [hex]  relayed request: result and answer data
//   hold <code>                   keep answers of this code until "release"
// Control lines (each run once, in order; those written before the start
// are skipped):
//   status <stream> <status> <talkback> <genlock>
//   ports <mask>
//   resolution <first> <second>
//   restart | poweroff
//   release <code>                send the held answers of the code
// Log: one line per message received, "<type> <id> <payload hex>" (type in
// hex), and "connected" at each connection.

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Answer {
    uint32_t result = 1;
    std::vector<uint8_t> data;
};

struct Held {
    int32_t id;
    uint32_t type;
};

struct Script {
    std::string fpga = "SIM-FPGA";
    std::map<uint32_t, Answer> answers;
    std::set<uint32_t> held;
};

volatile sig_atomic_t gStop = 0;

std::vector<uint8_t> fromHex(std::string const& text)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const uint8_t* data, std::size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

uint32_t number(std::string const& word) { return uint32_t(std::stoul(word, nullptr, 0)); }

Script readScript(const char* path)
{
    Script script;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string verb, code;
        words >> verb >> code;
        if (verb == "fpga") {
            script.fpga = code;
        } else if (verb == "answer") {
            Answer answer;
            std::string result, hex;
            words >> result >> hex;
            answer.result = number(result);
            answer.data = fromHex(hex);
            script.answers[number(code)] = answer;
        } else if (verb == "hold") {
            script.held.insert(number(code));
        }
    }
    return script;
}

class StandIn
{
public:
    StandIn(Script script, std::string log, std::string control)
        : m_script(std::move(script)), m_log(std::move(log)), m_control(std::move(control))
    {
        // Lines written for an earlier stand-in (a restart request among
        // them) are not this one's.
        std::ifstream in(m_control, std::ios::ate);
        if (in)
            m_controlDone = std::size_t(in.tellg());
    }

    int run()
    {
        while (!gStop) {
            m_handle = SysMngConnect(SYSMNG_SOCKET_DECODER);
            if (!m_handle) {
                usleep(50000);
                continue;
            }
            note("connected");
            sendIdentity();
            m_held.clear();
            int const ended = serve();
            SysMngDisconnect(m_handle);
            m_handle = nullptr;
            if (ended)
                return 0;
        }
        return 0;
    }

private:
    void note(std::string const& line)
    {
        std::ofstream(m_log, std::ios::app) << line << std::endl;
    }

    void sendIdentity()
    {
        decoder_identity_t identity{};
        char self[sizeof identity.programPath] = {};
        ssize_t const length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0)
            std::memcpy(identity.programPath, self, std::size_t(length));
        std::snprintf(identity.projectFiles, sizeof identity.projectFiles, "%s %s %s",
                      "decoder.prj", "scanner.prj", "talkback.prj");
        SysMngSendMsg(m_handle, -1, CMD_DECODER_IDENTITY, &identity, sizeof identity);
    }

    void answer(int32_t id, uint32_t type)
    {
        Answer reply;
        auto const scripted = m_script.answers.find(type);
        if (scripted != m_script.answers.end())
            reply = scripted->second;
        std::vector<uint8_t> payload(sizeof(SysMngAck) + reply.data.size());
        SysMngAck const ack{type, reply.result, uint32_t(reply.data.size())};
        std::memcpy(payload.data(), &ack, sizeof ack);
        if (!reply.data.empty())
            std::memcpy(payload.data() + sizeof ack, reply.data.data(), reply.data.size());
        SysMngSendMsg(m_handle, id, CMD_ACKNOWLEDGE, payload.data(), uint32_t(payload.size()));
    }

    // 1 when the close command ended the stand-in.
    int handle(int32_t id, uint32_t type, const uint8_t* payload, uint32_t length)
    {
        char head[64];
        std::snprintf(head, sizeof head, "%x %d ", type, id);
        note(head + toHex(payload, length));
        switch (type) {
        case CMD_DECODER_CLOSE:
            sendIdentity();
            return 1;
        case CMD_FPGA_INFO_GET: {
            fpga_info_t info{};
            std::strncpy(info.version, m_script.fpga.c_str(), sizeof info.version - 1);
            SysMngSendMsg(m_handle, -1, CMD_FPGA_INFO, &info, sizeof info);
            return 0;
        }
        case CMD_HOSTNAME_SET:
        case CMD_IP_ADDR_UPDATED:
            return 0;
        default:
            break;
        }
        if (m_script.held.count(type))
            m_held.push_back({id, type});
        else
            answer(id, type);
        return 0;
    }

    void control(std::string const& line)
    {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::vector<uint32_t> values;
        for (std::string word; words >> word;)
            values.push_back(uint32_t(std::stol(word, nullptr, 0)));
        auto value = [&](std::size_t i) { return i < values.size() ? values[i] : 0u; };
        if (verb == "status") {
            decoder_status_t status{int32_t(value(0)), value(1), value(2), value(3)};
            SysMngSendMsg(m_handle, -1, CMD_DECODER_STATUS, &status, sizeof status);
        } else if (verb == "ports") {
            uint32_t const mask = value(0);
            SysMngSendMsg(m_handle, -1, CMD_PORTS_STATE, &mask, sizeof mask);
        } else if (verb == "resolution") {
            output_resolution_notify_t const notify{value(0), value(1)};
            SysMngSendMsg(m_handle, -1, CMD_OUTPUT_RESOLUTION_NOTIFY, &notify, sizeof notify);
        } else if (verb == "restart") {
            SysMngSendMsg(m_handle, -1, CMD_DECODER_RESTART_REQUEST, nullptr, 0);
        } else if (verb == "poweroff") {
            SysMngSendMsg(m_handle, -1, CMD_POWER_OFF_REQUEST, nullptr, 0);
        } else if (verb == "release") {
            std::vector<Held> kept;
            for (Held const& held : m_held)
                if (held.type == value(0))
                    answer(held.id, held.type);
                else
                    kept.push_back(held);
            m_held = kept;
        }
    }

    void pollControl()
    {
        std::ifstream in(m_control);
        in.seekg(std::streamoff(m_controlDone));
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            m_controlDone += line.size() + 1;
            control(line);
        }
    }

    // Until the service goes (0) or the close command came (1).
    int serve()
    {
        std::vector<uint8_t> buffer(SYSMNG_MAX_MESSAGE_SIZE);
        while (!gStop) {
            pollControl();
            timeval wait{0, 20000};
            int const ready = SysMngWaitMsg(m_handle, &wait);
            if (ready == SYSMNG_TIMEOUT)
                continue;
            if (ready != SYSMNG_OK)
                return 0;
            int32_t id = 0;
            uint32_t type = 0;
            uint32_t length = uint32_t(buffer.size());
            if (SysMngReceiveMsg(m_handle, &id, &type, buffer.data(), &length) != SYSMNG_OK)
                return 0;
            if (handle(id, type, buffer.data(), length))
                return 1;
        }
        return 1;
    }

    Script m_script;
    std::string m_log;
    std::string m_control;
    std::size_t m_controlDone = 0;
    SysMngHandle* m_handle = nullptr;
    std::vector<Held> m_held;
};

void onStop(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <script> <log> <control>\n", argv[0]);
        return 2;
    }
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);
    signal(SIGPIPE, SIG_IGN);
    return StandIn(readScript(argv[1]), argv[2], argv[3]).run();
}
