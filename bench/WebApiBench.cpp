// REST GETs through the web host and the management module over one
// keep-alive connection on loopback, in real time, beside Debian's lighttpd
// serving a static file of the size of the first one's reply:
// - a GET a scripted service answers at once (the host and module alone);
// - "/api/general", which the real service answers from its own records;
// - "/api/decoder/video", which the real service relays to the decoder
//   application (its stand-in) and back.
// The real service runs in the appliance's namespaces (they need root);
// everything else runs there too, so every side shares one loopback. There
// "/tmp" is private: a --benchmark_out file under it is lost.
// Counters: p50_us and p99_us are the request latencies, reply_bytes the
// body's size.

#include "BenchCheck.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngDecoderRecords.h"
#include "sysmng/SysMngSystemRecords.h"
#include "sysport/SysPort.h"

#include "bvtest/ApplianceService.h"
#include "bvtest/Ports.h"
#include "bvtest/ScriptedService.h"
#include "bvtest/SysMngTestClient.h"
#include "bvtest/TcpAccepts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvtest::PeerProcess;

int connectTo(unsigned short port)
{
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int const on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One keep-alive connection; get() answers the body of a 200, or "" on any
// other outcome.
class Client
{
public:
    explicit Client(unsigned short port, std::string const& path)
        : m_fd(connectTo(port)),
          m_request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    {
    }
    ~Client()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    std::string get()
    {
        if (m_fd < 0 || send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) < 0)
            return {};
        std::string data;
        size_t headerEnd = std::string::npos;
        char chunk[16384];
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t const n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            data.append(chunk, static_cast<size_t>(n));
        }
        std::string const head = data.substr(0, headerEnd);
        size_t const at = head.find("Content-Length: ");
        if (head.compare(0, 12, "HTTP/1.1 200") != 0 || at == std::string::npos)
            return {};
        size_t const length = std::stoul(head.substr(at + 16));
        while (data.size() < headerEnd + 4 + length) {
            ssize_t const n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            data.append(chunk, static_cast<size_t>(n));
        }
        return data.substr(headerEnd + 4, length);
    }

private:
    int m_fd;
    std::string m_request;
};

std::string waitForBody(unsigned short port, std::string const& path)
{
    for (int i = 0; i < 200; ++i) {
        Client client(port, path);
        std::string const body = client.get();
        if (!body.empty())
            return body;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
}

// The web host with the module, serving the service under `root`.
std::unique_ptr<PeerProcess> startHost(std::string const& root, unsigned short port)
{
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/env", "BV_ROOT=" + root, WEBHOST_PATH, "--module", WEBMODULE_PATH, "--port",
        std::to_string(port)});
}

// Where each benchmark sends its GET; a port of 0 with the reason it is not
// measured.
struct Target {
    unsigned short port = 0;
    std::string path;
    std::string error;
};

struct Targets {
    Target scripted;
    Target general;
    Target relayed;
    Target lighttpd;
};

Targets const* gTargets = nullptr;

// The scripted service's answer to every command: the system record.
bvtest::Bytes systemRecord()
{
    system_params_t system{};
    strcpy(system.systemSerialNumber, "YL-000123");
    strcpy(system.boardSerialNumber, "B-000456");
    strcpy(system.hardware, "Yaro Lumo Dec rev. B");
    strcpy(system.software, "1.2.3");
    return bvtest::bytesOf(system);
}

// The decoder application's video settings, as its stand-in answers them.
bvtest::Bytes videoRecord()
{
    video_out_params_t video{};
    video.outputResolution = 14;
    video.isPrimarySdi1 = 1;
    video.isHdmi = 1;
    video.hdmiMode = 2;
    return bvtest::bytesOf(video);
}

// The scripted service, the real one with the decoder stand-in (inside the
// namespaces `ns`, or left out without them), two hosts and lighttpd, for the
// whole run of the benchmarks.
void runWithServers(bvtest::ApplianceNamespace* ns, std::string const& noNamespace)
{
    char folder[] = "/tmp/webapi-bench-XXXXXX";
    std::string const scratch = mkdtemp(folder);
    for (char const* sub : {"/tmp", "/www"})
        mkdir((scratch + sub).c_str(), 0755);
    Targets targets;
    {
        sp_set_root(scratch.c_str());
        bvtest::ScriptedService scripted;
        scripted.acknowledge(1, systemRecord());
        targets.scripted = {bvtest::freePort(SOCK_STREAM), "/api/general", scripted.error()};
        auto const host = startHost(scratch, targets.scripted.port);
        std::string const body = waitForBody(targets.scripted.port, targets.scripted.path);
        if (body.empty() && targets.scripted.error.empty())
            targets.scripted.error = "web host did not answer";

        // The same number of bytes as a static file.
        std::ofstream(scratch + "/www/general.json") << body;
        targets.lighttpd = {bvtest::freePort(SOCK_STREAM), "/general.json", {}};
        std::ofstream(scratch + "/lighttpd.conf")
            << "server.document-root = \"" << scratch << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\nserver.port = " << targets.lighttpd.port << "\n"
            << "server.errorlog = \"" << scratch << "/lighttpd.log\"\n"
            // One connection for the whole run, as the host keeps it.
            << "server.max-keep-alive-requests = 100000000\n";
        PeerProcess lighttpd({"/usr/sbin/lighttpd", "-D", "-f", scratch + "/lighttpd.conf"});
        if (body.empty() || waitForBody(targets.lighttpd.port, targets.lighttpd.path) != body)
            targets.lighttpd.error = "lighttpd did not serve the file";

        std::unique_ptr<bvtest::ApplianceService> service;
        std::unique_ptr<PeerProcess> serviceHost;
        std::string serviceError = noNamespace;
        if (ns) {
            service = std::make_unique<bvtest::ApplianceService>(*ns, SYSMNGD_PROGRAM,
                                                                 DECODER_STAND_IN);
            bvtest::Bytes const video = videoRecord();
            service->startDecoder({"answer " + std::to_string(CMD_DECODER_VIDEO_GET) + " 1 " +
                                   bvtest::hexOf(video.data(), video.size())});
            std::string output;
            if (!service->start(&output))
                serviceError = "the service did not start: " + output;
            else if (!service->waitForDecoderLog("connected"))
                serviceError = "the decoder stand-in did not connect";
        }
        targets.general = {bvtest::freePort(SOCK_STREAM), "/api/general", serviceError};
        targets.relayed = {targets.general.port, "/api/decoder/video", serviceError};
        if (serviceError.empty()) {
            serviceHost = startHost(ns->root(), targets.general.port);
            if (waitForBody(targets.general.port, targets.general.path).empty())
                targets.general.error = "the service's GET failed";
            // The stand-in's settings, so the reply came from it.
            if (waitForBody(targets.relayed.port, targets.relayed.path)
                    .find("\"outputResolution\" : 14") == std::string::npos)
                targets.relayed.error = "the relayed GET failed";
        }

        gTargets = &targets;
        benchmark::RunSpecifiedBenchmarks();
        gTargets = nullptr;
    }
    std::string const command = "rm -rf '" + scratch + "'";
    if (system(command.c_str()) != 0)
        std::fprintf(stderr, "scratch folder %s left\n", scratch.c_str());
}

void runGets(benchmark::State& state, Target Targets::*which)
{
    Target const& target = gTargets->*which;
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    Client client(target.port, target.path);
    std::vector<double> latencies;
    latencies.reserve(100000);
    size_t bytes = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        bytes = client.get().size();
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!bvbench::check(state, bytes != 0, "request failed"))
            break;
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}

void BM_WebApiGet(benchmark::State& state)
{
    runGets(state, &Targets::scripted);
}
BENCHMARK(BM_WebApiGet)->UseRealTime()->MinTime(1.0);

void BM_WebApiServiceGet(benchmark::State& state)
{
    runGets(state, &Targets::general);
}
BENCHMARK(BM_WebApiServiceGet)->UseRealTime()->MinTime(1.0);

void BM_WebApiRelayedGet(benchmark::State& state)
{
    runGets(state, &Targets::relayed);
}
BENCHMARK(BM_WebApiRelayedGet)->UseRealTime()->MinTime(1.0);

void BM_LighttpdStaticGet(benchmark::State& state)
{
    runGets(state, &Targets::lighttpd);
}
BENCHMARK(BM_LighttpdStaticGet)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string const skipped = bvtest::ApplianceNamespace::run(
        bvtest::ApplianceService::options(), [](bvtest::ApplianceNamespace& ns) {
            runWithServers(&ns, {});
            // The namespaces' process ends with _exit, which flushes nothing.
            std::cout.flush();
            std::fflush(nullptr);
        });
    if (!skipped.empty())
        runWithServers(nullptr, "no appliance namespaces: " + skipped);
    benchmark::Shutdown();
    return 0;
}
