// System information, restart, upgrade, statistics and the commands the
// service relays to the decoder application.

#include "CmdGroups.h"

#include "sysmng/SysMngCommands.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

// Adds the system commands: information, restart, factory reset, firmware upgrade and its status,
// uptime, talkback, change counters, Zixi and SRT statistics, DVB stream info and program choice,
// LEDs and buffers. Most are c_cmd_get_record instances that pair a record type with a report
// function printing labelled rows through c_report. c_cmd_upgrade stages the package before
// sending. With monitoring on, it then polls the shared c_cmd_up_status object every 500 ms until
// the status command fails, reports done, or reports error. c_cmd_dvb_prog reduces its two
// optional fields so that at most one is set, and both at zero means reset.
const _enum_value_t val_upgrade_status[] = {
    {"progress", 0}, {"done", 1}, {"error", 2}, {nullptr, 0}};
// The labels are padded to one width so the PID lines line up; kind 0 is handled apart in
// print_dvb_items.
const _enum_value_t val_dvb_kind[] = {{"video stream (h264)", 1}, {"video stream (hevc)", 2},
                                      {"video stream       ", 3}, {"audio stream (mpeg)", 4},
                                      {"audio stream (aac) ", 5}, {"audio stream       ", 6},
                                      {"unknown stream     ", 7}, {nullptr, 0}};

// Works on a copy because SysMngEndTexts needs a modifiable record, while the received one is
// const.
void reportSystem(system_params_t const& received)
{
    system_params_t s = received;
    SysMngEndTexts(s);
    c_report report;
    report.add("System serial", s.systemSerialNumber);
    report.add("Board serial", s.boardSerialNumber);
    report.add("Hardware", s.hardware);
    report.add("Software", s.software);
    report.print();
}

// Records whether the last status read said done or error, along with its comment, so
// c_cmd_upgrade can poll through the same object and read the outcome.
class c_cmd_up_status : public c_cmd_plain
{
public:
    using c_cmd_plain::c_cmd_plain;
    // Fails once the upgrade is done too: a loop that runs it stops there.
    int send(int count, char** arguments) override
    {
        // Cleared before each send, so a failed send or a reply that take_record rejects leaves no
        // value from the previous poll.
        m_done = false;
        m_error = false;
        m_stage.clear();
        int const failed = c_cmd_plain::send(count, arguments);
        // A result of 0 means the upgrade is still running or reported error, so callers must
        // check error() themselves.
        return failed || m_done ? 1 : 0;
    }
    // The last status read "error": no upgrade runs (any more), and the
    // comment says what became of the last one.
    bool error() const { return m_error; }
    std::string const& stage() const { return m_stage; }
    // If take_record rejects the reply, nothing is recorded and nothing printed. Status 1 means
    // done and 2 means error.
    void print_result(const uint8_t* data, uint32_t length) override
    {
        upgrade_status_t status;
        if (!take_record(data, length, status))
            return;
        SysMngEndTexts(status);
        m_done = status.status == 1;
        m_error = status.status == 2;
        m_stage = status.stage;
        c_report report;
        // Any status outside val_upgrade_status prints as "unknown".
        report.add("Status", name_or(status.status, val_upgrade_status, "unknown"));
        report.addf("Progress", "%d%%", status.percent);
        report.add("Comment", status.stage);
        report.print();
    }

private:
    bool m_done = false;
    bool m_error = false;
    std::string m_stage;
};

const _arg_desc_t args_upgrade[] = {
    ARG_TXT("package", "full path to package file", true, file_request_t, path, nullptr),
    OWN_ENM("status", "upgrade status monitoring (on/off)", false, val_bool), ARG_END};

// Keeps a reference to the status command, so that object must outlive this one; both are statics
// in system_commands.
class c_cmd_upgrade : public c_cmd_general
{
public:
    c_cmd_upgrade(const char* name, int32_t id, const _arg_desc_t* args, c_cmd_up_status& status)
        : c_cmd_general(name, id, args), m_status(status)
    {
    }
    int send(int count, char** arguments) override
    {
        // The base send calls parse_params, which stages the upload, before the command goes out.
        int const failed = c_cmd_general::send(count, arguments);
        // A failed send drops the staged upload. The name is cleared either way, so a later send
        // never drops it again.
        if (failed)
            drop_staged_upload(m_staged);
        m_staged.clear();
        // m_monitor comes from this send's own parse_params call.
        if (failed || !m_monitor)
            return failed;
        // The service answers "error" for good once an upgrade it accepted
        // has failed: the watch ends there, as a failure.
        while (m_status.send(0, nullptr) == 0) {
            if (m_status.error()) {
                // The stage text, when present, says why the upgrade failed.
                if (m_status.stage().empty())
                    fprintf(cli_out(), "\nError: Firmware upgrade failed\n");
                else
                    fprintf(cli_out(), "\nError: Firmware upgrade failed: %s\n",
                            m_status.stage().c_str());
                return 1;
            }
            // Waits 500 ms between polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // Reached once a poll returns 1, either because the status reads done or because the poll
        // itself failed. failed is 0 here, so both cases return 0.
        return failed;
    }
    // The table fills the file_request_t in place. The staging result becomes the parse result, so
    // a failed staging stops the send.
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        if (!record_fits(length, sizeof(file_request_t)) ||
            parse_table(count, arguments, m_args, data, sizeof(file_request_t)) != 0)
            return 1;
        // Only enum value 1 turns monitoring on; a missing or other value leaves it off.
        m_monitor = find_enum(count, arguments, m_args, "status") == 1;
        length = sizeof(file_request_t);
        // The staged name is kept so send can drop it if the command fails.
        return stage_upload(reinterpret_cast<file_request_t*>(data)->path, m_staged);
    }
    void print_params(const uint8_t* data, uint32_t length) override
    {
        file_request_t request;
        if (!take_record(data, length, request))
            return;
        SysMngEndTexts(request);
        fprintf(cli_out(), "Package name : %s\n", request.path);
        fprintf(cli_out(), "Get status   : %s\n", on_off(m_monitor));
    }

private:
    c_cmd_up_status& m_status;
    bool m_monitor = false;
    std::string m_staged;
};

// Copies the record for the same reason as reportSystem.
void reportUptime(uptime_params_t const& received)
{
    uptime_params_t u = received;
    SysMngEndTexts(u);
    c_report report;
    report.add("Date/time", u.dateTime);
    report.add("Up time", u.uptime);
    report.addf("Temperature", "%d C", u.temperatureC);
    report.addf("Fan speed", "%d RPM", u.fansRPM);
    report.print();
}

// Has no text fields, so no copy is needed. The build id prints in hex and the other counters in
// decimal.
void reportChanges(changes_params_t const& c)
{
    c_report report;
    report.addf("Version of software (build ID)", "0x%08X", c.software);
    report.addf("Version of list of streams", "%u", c.channelList);
    report.addf("Version of list of configurations", "%u", c.configList);
    report.addf("Version of stream info", "%u", c.channelInfo);
    report.addf("Version of ports info", "%u", c.portsInfo);
    report.addf("Version of decoder parameters", "%u", c.decoderParameters);
    report.addf("Version of network parameters", "%u", c.networkParameters);
    report.addf("Version of date/time parameters", "%u", c.datetimeParameters);
    report.print();
}

// The 64-bit counters are cast to unsigned long long to match %llu, and the rest to unsigned for
// %u.
void reportZixi(zixi_stats_t const& z)
{
    c_report report;
    report.line("    [ ZiXi network statistics ]");
    report.addf("Bitrate", "%u kbps", unsigned(z.totalBitrate));
    report.addf("Available bitrate", "%u kbps", unsigned(z.availableBitrate));
    report.addf("Round time trip", "%u ms", unsigned(z.roundTimeTrip));
    report.addf("Jitter", "%u ms", unsigned(z.jitter));
    report.addf("Latency", "%u ms", unsigned(z.latency));
    report.line("    [ ZiXi quality statistics ]");
    report.addf("Packets", "%llu", static_cast<unsigned long long>(z.totalPackets));
    report.addf("Packet rate", "%u pps", unsigned(z.packetRate));
    report.addf("Packet loss", "%u %%", unsigned(z.packetLoss));
    report.addf("Dropped packets", "%llu", static_cast<unsigned long long>(z.droppedPackets));
    report.addf("Recovered packets", "%llu", static_cast<unsigned long long>(z.recoveredPackets));
    report.addf("Non-recovered packets", "%llu",
                static_cast<unsigned long long>(z.nonRecoveredPackets));
    report.addf("Reconnections", "%llu", static_cast<unsigned long long>(z.reconnections));
    report.print();
}

// Follows the same casting rule as reportZixi.
void reportSrt(srt_stats_t const& s)
{
    c_report report;
    report.line("    [ SRT network statistics ]");
    report.addf("Bitrate", "%u kbps", unsigned(s.totalBitrate));
    report.addf("Round time trip", "%u ms", unsigned(s.roundTimeTrip));
    report.addf("Maximum transmission unit", "%u bytes", unsigned(s.mtu));
    report.line("    [ SRT quality statistics ]");
    report.addf("Packets", "%llu", static_cast<unsigned long long>(s.totalPackets));
    report.addf("Dropped packets", "%llu", static_cast<unsigned long long>(s.droppedPackets));
    report.addf("Recovered packets", "%llu", static_cast<unsigned long long>(s.recoveredPackets));
    report.addf("Packet loss", "%u %%", unsigned(s.packetLoss));
    report.print();
}

// print_list prints the empty-list text or the count header, then calls the lambda for each item.
void print_dvb_items(const uint8_t* data, uint32_t length)
{
    print_list<dvb_stream_item_t>(
        data, length, "    No stream info",
        "    %u items in list:", [](c_report& report, dvb_stream_item_t& item) {
            SysMngEndTexts(item);
            // Kind 0 marks a program line with '*'. Other kinds show their label, and unlisted
            // kinds fall back to the padded "unknown stream" text.
            if (item.kind == 0)
                report.line(format_text("  * PID %-4u : %s", item.pid, item.text));
            else
                report.line(format_text(
                    "    PID %-4u : %s : %s", item.pid,
                    name_or(int32_t(item.kind), val_dvb_kind, "unknown stream     ").c_str(),
                    item.text));
        });
}

// Both fields are optional, so neither, either or both may be given.
const _arg_desc_t args_dvb_prog[] = {
    ARG_NUM("p_num", "program number", false, dvb_program_t, p_num, 65535),
    ARG_NUM("p_pid", "program pid", false, dvb_program_t, p_pid, 8191), ARG_END};

class c_cmd_dvb_prog : public c_cmd_general
{
public:
    using c_cmd_general::c_cmd_general;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        if (!record_fits(length, sizeof(dvb_program_t)) ||
            parse_table(count, arguments, m_args, data, sizeof(dvb_program_t)) != 0)
            return 1;
        // Copies out of the byte buffer rather than casting it, so access does not rely on the
        // buffer's alignment.
        dvb_program_t program;
        std::memcpy(&program, data, sizeof program);
        // Out-of-range values become 0, which the rest of the command treats as not given.
        if (program.p_num < 1 || program.p_num > 65535)
            program.p_num = 0;
        if (program.p_pid < 1 || program.p_pid > 8191)
            program.p_pid = 0;
        // Both set is rejected; neither set passes and means a reset, as print_params shows.
        if (program.p_num && program.p_pid) {
            fprintf(cli_out(), "\nError: Please, specify only one parameter\n");
            return 1;
        }
        std::memcpy(data, &program, sizeof program);
        length = sizeof program;
        return 0;
    }
    void print_params(const uint8_t* data, uint32_t length) override
    {
        dvb_program_t program;
        if (!take_record(data, length, program))
            return;
        if (program.p_num)
            fprintf(cli_out(), "\nSelect program by number : %u\n", program.p_num);
        else if (program.p_pid)
            fprintf(cli_out(), "\nSelect program by PID : %u\n", program.p_pid);
        else
            fprintf(cli_out(), "\nReset program selection\n");
    }
};

// Blink is tested before on, so bits with both set read "Blink". A zero blink mask never matches,
// so the HD LED can only read On or Off.
const char* ledState(uint8_t bits, uint8_t blink, uint8_t on)
{
    return bits & blink ? "Blink" : bits & on ? "On" : "Off";
}

void reportHwLeds(hw_leds_t const& l)
{
    c_report report;
    report.add("Error  LED", ledState(l.bits, HW_LED_ERROR_BLINK, HW_LED_ERROR_ON));
    report.add("Decode LED", ledState(l.bits, HW_LED_DECODE_BLINK, HW_LED_DECODE_ON));
    report.add("HD     LED", ledState(l.bits, 0, HW_LED_HD_ON));
    report.add("Power  LED", ledState(l.bits, HW_LED_POWER_BLINK, HW_LED_POWER_ON));
    report.print();
}

void reportBuffers(buffer_stats_t const& b)
{
    c_report report;
    // The rows hold references into b and are only valid during this call.
    struct {
        const char* label;
        buffer_stat_t const& stat;
    } const rows[] = {{"Frame buffer", b.frameBuffer},
                      {"Video DMA", b.videoDma},
                      {"Audio CH1 DMA", b.audio1Dma},
                      {"Audio CH2 DMA", b.audio2Dma},
                      {"Anc.data DMA", b.ancDma}};
    // Each row prints as current/maximum, for example "3/16".
    for (auto const& row : rows)
        report.addf(row.label, "%u/%u", row.stat.current, row.stat.maximum);
    report.print();
}

}  // namespace

// upgrade_info is constructed before upgrade, which keeps a reference to it. The upgrade command's
// polling therefore runs through the same object the standalone upgrade_info command uses.
void system_commands(std::vector<c_cmd_general*>& list)
{
    using c_cmd_sys_info = c_cmd_get_record<system_params_t, reportSystem>;
    using c_cmd_uptime = c_cmd_get_record<uptime_params_t, reportUptime>;
    using c_cmd_changes = c_cmd_get_record<changes_params_t, reportChanges>;
    using c_cmd_zixi_info = c_cmd_get_record<zixi_stats_t, reportZixi>;
    using c_cmd_srt_info = c_cmd_get_record<srt_stats_t, reportSrt>;
    using c_cmd_hwleds = c_cmd_get_record<hw_leds_t, reportHwLeds>;
    using c_cmd_buf_stats = c_cmd_get_record<buffer_stats_t, reportBuffers>;
    static c_cmd_sys_info get_sys_info("get_sys_info", CMD_GENERAL_GET);
    static c_cmd_plain reboot("reboot", CMD_GENERAL_RESTART);
    static c_cmd_plain reset_cfg("reset_cfg", CMD_GENERAL_FACTORY_RESET);
    static c_cmd_up_status upgrade_info("upgrade_info", CMD_GENERAL_UPGRADE_STATUS_GET);
    static c_cmd_upgrade upgrade("upgrade", CMD_GENERAL_FIRMWARE_UPGRADE, args_upgrade,
                                 upgrade_info);
    static c_cmd_uptime get_uptime("get_uptime", CMD_UPTIME_GET);
    static c_cmd_plain start_tback("start_tback", CMD_TALKBACK_START);
    static c_cmd_plain stop_tback("stop_tback", CMD_TALKBACK_STOP);
    static c_cmd_changes get_changes("get_changes", CMD_CHANGES_GET);
    static c_cmd_zixi_info get_zixi_info("get_zixi_info", CMD_ZIXI_STATS_GET);
    static c_cmd_srt_info get_srt_info("get_srt_info", CMD_SRT_STATS_GET);
    using c_cmd_dvb_info = c_cmd_list<print_dvb_items>;
    // The DVB, LED and buffer command ids are cast to int32_t for the constructors.
    static c_cmd_dvb_info get_dvb_info("get_dvb_info", int32_t(CMD_DVB_INFO_GET));
    static c_cmd_dvb_prog set_dvb_prog("set_dvb_prog", int32_t(CMD_DVB_PROGRAM_SET), args_dvb_prog);
    static c_cmd_hwleds get_hw_leds("get_hw_leds", int32_t(CMD_HW_LEDS_GET));
    static c_cmd_buf_stats get_buf_stats("get_buf_stats", int32_t(CMD_BUFFER_STATS_GET));
    list.insert(list.end(),
                {&get_sys_info, &reboot, &reset_cfg, &upgrade, &upgrade_info, &get_uptime,
                 &start_tback, &stop_tback, &get_changes, &get_zixi_info, &get_srt_info,
                 &get_dvb_info, &set_dvb_prog, &get_hw_leds, &get_buf_stats});
}
