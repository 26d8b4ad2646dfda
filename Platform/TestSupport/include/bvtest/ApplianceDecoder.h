#pragma once

// The appliance end to end: "sysmngd -e" with the REAL decoder application
// (its engine, sample projects and component libraries) on the simulated
// board, inside an ApplianceNamespace body, for tests fed by real peers in
// the peer namespaces.
//
//   bvtest::ApplianceNamespace::run(bvtest::ApplianceService::options(), [&](auto& ns) {
//       bvtest::ApplianceDecoder appliance(ns, build);
//       ASSERT_TRUE(appliance.start());
//       bvtest::Client client;          // requests as the command-line tool makes them
//       ... stream new, select, channel start; a peer sends to kAddress[0] ...
//       EXPECT_TRUE(appliance.waitForBoard([](bvtest::BoardState const& s) {
//           return s.pictures > 0; }));
//   });
//
// Inside the root prefix: the engine in "/usr/lib" (where the application
// looks for it), the three sample projects in kProjectFolder (the
// application stores its state into them at its end), and the init script
// starting the application with the component folder ($(BV_COMPONENTS)),
// the trace library's folder, the simulator's state file
// (BV_SIMBOARD_STATE) and, when the test gives one, the DVB-ASI input's
// stream (feedDvbAsi, BV_SIMBOARD_DVBASI) in its environment. The board
// lives in the application's process; what its decoders show comes through
// that file (board()). The application's trace goes to "decoderhost.out"
// under the root (output()).

#include "bvtest/ApplianceService.h"
#include "bvtest/SysMngTestClient.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngSystemRecords.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bvtest {

// Where the build put what the appliance runs.
struct ApplianceDecoderBuild
{
    std::string sysmngd;      // the service program
    std::string decoderHost;  // the decoder application
    std::string engine;       // the engine library (libbrevanta)
    std::string traceFolder;  // folder of the trace library
    std::string components;   // folder of the component libraries
    std::string projects;     // folder of decoder.xml, scanner.xml, talkback.xml
};

// What the simulated board's decoders show; -1 for what the state file
// does not hold (yet).
struct BoardState
{
    long pictures = -1;
    long width = -1;
    long height = -1;
    long interlaced = -1;
    long frameDuration = -1;  // 90 kHz ticks
};

class ApplianceDecoder
{
public:
    static constexpr char const* kProjectFolder = "/usr/etc/brevanta";
    // The appliance's static addresses on eth0 and eth1, in the peers' subnets.
    static constexpr char const* kAddress[2] = {"10.20.0.2", "10.20.1.2"};

    ApplianceDecoder(ApplianceNamespace const& ns, ApplianceDecoderBuild const& build)
        : m_ns(ns), m_build(build), m_service(ns, build.sysmngd, std::string())
    {
        namespace fs = std::filesystem;
        fs::create_directories(path("usr/lib"));
        fs::create_symlink(build.engine, path("usr/lib/libbrevanta.so"));
        fs::create_directories(path(kProjectFolder));
        for (char const* file : {"decoder.xml", "scanner.xml", "talkback.xml"}) {
            std::string const project = path(kProjectFolder) + "/" + file;
            fs::copy_file(build.projects + "/" + file, project);
            m_arguments += " " + quote(project);
        }
    }

    ApplianceDecoder(ApplianceDecoder const&) = delete;
    ApplianceDecoder& operator=(ApplianceDecoder const&) = delete;

    ApplianceService& service() { return m_service; }
    std::string path(std::string const& inside) const { return m_ns.path(inside); }

    // Before start(): the simulated DVB-ASI input receives this transport
    // stream file over and over.
    void feedDvbAsi(std::string const& file) { m_dvbAsi = file; }

    // Starts the service, gives eth0 and eth1 their static addresses
    // through it, then starts the application (as the init script does) and
    // waits until it runs its loop on the service's connection. The
    // network comes first because the input components list the interfaces
    // with their addresses when they are made.
    bool start()
    {
        if (!m_service.start()) {
            ADD_FAILURE() << "the service did not start";
            return false;
        }
        if (!setStaticAddresses()) {
            ADD_FAILURE() << "the service did not set the static addresses";
            return false;
        }
        // The trace library's folder is read from the variable named "./".
        m_service.useDecoderCommand(
            "env BV_ROOT=" + quote(m_ns.root()) + " BV_SIMBOARD=1 BV_COMPONENTS=" +
            quote(m_build.components) + " ./=" + quote(m_build.traceFolder) +
            " BV_AUDIO_EXTRA_DEVICES=null BV_SIMBOARD_STATE=" + quote(path("simboard.state")) +
            " BV_SIMBOARD_DVBASI=" + quote(m_dvbAsi) + " " + quote(m_build.decoderHost) +
            m_arguments + " </dev/null >" + quote(path("decoderhost.out")) + " 2>&1");
        m_service.startDecoder();
        if (!waitForOutput("Main routine was started", 20000)) {
            ADD_FAILURE() << "the decoder application did not connect:\n" << output();
            return false;
        }
        return true;
    }

    // The application's trace so far.
    std::string output() const { return fileText(path("decoderhost.out")); }
    bool waitForOutput(std::string const& text, int ms = 5000) const
    {
        return ApplianceService::eventuallyTrue(
            [&] { return output().find(text) != std::string::npos; }, ms);
    }

    BoardState board() const
    {
        BoardState state;
        std::istringstream lines(fileText(path("simboard.state")));
        std::string name;
        long value = 0;
        while (lines >> name >> value) {
            long* const field = name == "pictures"         ? &state.pictures
                                : name == "width"          ? &state.width
                                : name == "height"         ? &state.height
                                : name == "interlaced"     ? &state.interlaced
                                : name == "frame_duration" ? &state.frameDuration
                                                           : nullptr;
            if (field)
                *field = value;
        }
        return state;
    }

    template <class Condition>
    bool waitForBoard(Condition condition, int ms = 10000) const
    {
        return ApplianceService::eventuallyTrue([&] { return condition(board()); }, ms);
    }

private:
    static std::string quote(std::string const& text) { return "'" + text + "'"; }

    static std::string fileText(std::string const& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static bool hasAddress(char const* interface, char const* address)
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        bool found = false;
        for (ifaddrs const* entry = list; entry && !found; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
                std::string(entry->ifa_name) != interface)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const*>(entry->ifa_addr)->sin_addr,
                      text, sizeof text);
            found = std::string(text) == address;
        }
        freeifaddrs(list);
        return found;
    }

    bool setStaticAddresses()
    {
        Client client;
        Reply const running = client.request(CMD_NETWORK_GET);
        if (running.data.size() != 2 * sizeof(network_params_t))
            return false;
        network_params_t records[2] = {recordOf<network_params_t>(running, 0),
                                       recordOf<network_params_t>(running, 1)};
        for (int n = 0; n < 2; ++n) {
            records[n].ip4Type = IP4_STATIC;
            records[n].isManagementAccess = 1;
            records[n].isPrimaryDefaultGateway = 0;
            std::snprintf(records[n].ipAddress, sizeof records[n].ipAddress, "%s", kAddress[n]);
            std::snprintf(records[n].networkMask, sizeof records[n].networkMask, "255.255.255.0");
            records[n].defaultGateway[0] = '\0';
        }
        // Answered once both interfaces have their addresses.
        Reply const set = client.request(CMD_NETWORK_SET, records, sizeof records, 30000);
        return set.received && set.ack.result == 1 &&
               ApplianceService::eventuallyTrue(
                   [] { return hasAddress("eth0", kAddress[0]) && hasAddress("eth1", kAddress[1]); },
                   10000);
    }

    ApplianceNamespace const& m_ns;
    ApplianceDecoderBuild const m_build;
    ApplianceService m_service;
    std::string m_arguments;  // the project files, quoted
    std::string m_dvbAsi;     // empty: no signal on the DVB-ASI input
};

}  // namespace bvtest
