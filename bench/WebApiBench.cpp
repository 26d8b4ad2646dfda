// A REST GET through the web host and the management module (the service
// answers it at once) against Debian's lighttpd serving a static file of the
// same size, both over one keep-alive connection on loopback, in real time.
// Counters p50_us and p99_us are the request latencies.

#include "BenchCheck.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngSocketAddress.h"
#include "sysport/SysPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers every command with the system record, as the service answers
// "/api/general" from its own settings.
class GeneralService
{
public:
    GeneralService()
    {
        sockaddr_un address;
        std::string error;
        SysMngSocketAddress(SYSMNG_SOCKET_WEB_PLUGIN, address, error);
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }
    ~GeneralService()
    {
        m_quit = true;
        m_thread.join();
        close(m_listen);
    }

private:
    void run()
    {
        std::vector<int> peers;
        while (!m_quit) {
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            for (int fd : peers)
                watched.push_back({fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 50) <= 0)
                continue;
            if (watched[0].revents & POLLIN)
                peers.push_back(accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC));
            for (size_t i = 1; i < watched.size(); ++i)
                if (watched[i].revents & POLLIN)
                    answer(watched[i].fd);
        }
        for (int fd : peers)
            close(fd);
    }
    static void answer(int fd)
    {
        SysMngHeader header;
        if (recv(fd, &header, sizeof header, MSG_WAITALL) != sizeof header)
            return;
        std::vector<uint8_t> payload(header.size - SYSMNG_HEADER_SIZE);
        if (!payload.empty())
            recv(fd, payload.data(), payload.size(), MSG_WAITALL);
        struct {
            SysMngAck ack;
            system_params_t system;
        } __attribute__((packed)) reply{};
        reply.ack = SysMngAck{header.type, 1, sizeof reply.system};
        strcpy(reply.system.systemSerialNumber, "YL-000123");
        strcpy(reply.system.boardSerialNumber, "B-000456");
        strcpy(reply.system.hardware, "Yaro Lumo Dec rev. B");
        strcpy(reply.system.software, "1.2.3");
        std::vector<uint8_t> message;
        SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, &reply, sizeof reply, message);
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }

    int m_listen = -1;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

unsigned short freeTcpPort()
{
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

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

pid_t spawn(std::vector<std::string> const& argv)
{
    pid_t const pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto const& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int const quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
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

// The two servers, started once for every benchmark of the run.
struct Servers {
    std::string root;
    std::unique_ptr<GeneralService> service;
    unsigned short hostPort = 0;
    unsigned short lighttpdPort = 0;
    pid_t host = -1;
    pid_t lighttpd = -1;
    std::string error;

    Servers()
    {
        char folder[] = "/tmp/webapi-bench-XXXXXX";
        root = mkdtemp(folder);
        mkdir((root + "/tmp").c_str(), 0755);
        mkdir((root + "/www").c_str(), 0755);
        sp_set_root(root.c_str());
        setenv("BV_ROOT", root.c_str(), 1);
        service = std::make_unique<GeneralService>();
        hostPort = freeTcpPort();
        host = spawn({WEBHOST_PATH, "--module", WEBMODULE_PATH, "--port",
                      std::to_string(hostPort)});
        std::string const body = waitForBody(hostPort, "/api/general");
        if (body.empty()) {
            error = "web host did not answer";
            return;
        }
        // The same number of bytes as a static file.
        std::ofstream(root + "/www/general.json") << body;
        lighttpdPort = freeTcpPort();
        std::ofstream(root + "/lighttpd.conf")
            << "server.document-root = \"" << root << "/www\"\n"
            << "server.bind = \"127.0.0.1\"\nserver.port = " << lighttpdPort << "\n"
            << "server.errorlog = \"" << root << "/lighttpd.log\"\n"
            // One connection for the whole run, as the host keeps it.
            << "server.max-keep-alive-requests = 100000000\n";
        lighttpd = spawn({"/usr/sbin/lighttpd", "-D", "-f", root + "/lighttpd.conf"});
        if (waitForBody(lighttpdPort, "/general.json") != body)
            error = "lighttpd did not serve the file";
    }
    ~Servers()
    {
        for (pid_t pid : {host, lighttpd})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        service.reset();
        std::string const command = "rm -rf '" + root + "'";
        if (system(command.c_str()) != 0)
            error = "scratch folder left";
    }
    static std::string waitForBody(unsigned short port, std::string const& path)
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
};

Servers& servers()
{
    static Servers instance;
    return instance;
}

void runGets(benchmark::State& state, unsigned short port, std::string const& path)
{
    Servers& s = servers();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    Client client(port, path);
    std::vector<double> latencies;
    latencies.reserve(100000);
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        bool const ok = !client.get().empty();
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!bvbench::check(state, ok, "request failed"))
            break;
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.SetItemsProcessed(state.iterations());
}

void BM_WebApiGet(benchmark::State& state)
{
    runGets(state, servers().hostPort, "/api/general");
}
BENCHMARK(BM_WebApiGet)->UseRealTime()->MinTime(1.0);

void BM_LighttpdStaticGet(benchmark::State& state)
{
    runGets(state, servers().lighttpdPort, "/general.json");
}
BENCHMARK(BM_LighttpdStaticGet)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
