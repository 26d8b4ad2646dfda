#pragma once

// The module in a test: a scratch root, a scripted service on the web
// module's socket (a thread that answers each command as the case says) and
// requests handed to the router as the web server would.

#include "WebModule.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngSocketAddress.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Received {
    uint32_t type;
    Bytes payload;
};

template <typename Record>
Bytes bytesOf(const Record& record)
{
    auto const* at = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(at, at + sizeof record);
}

// An acknowledgement message's payload.
inline Bytes ackPayload(uint32_t code, uint32_t result, const Bytes& data = {})
{
    SysMngAck const ack{code, result, static_cast<uint32_t>(data.size())};
    Bytes payload = bytesOf(ack);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Listens on the web module's socket; each command received is recorded and
// answered by `answer` (messages to send back, each a type and payload).
class ScriptedService
{
public:
    using Answer = std::function<std::vector<std::pair<uint32_t, Bytes>>(const Received&)>;

    ScriptedService() { start(); }
    ~ScriptedService() { stop(); }

    void start()
    {
        sockaddr_un address;
        std::string error;
        ASSERT_TRUE(SysMngSocketAddress(SYSMNG_SOCKET_WEB_PLUGIN, address, error)) << error;
        unlink(address.sun_path);
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(m_listen, 4), 0);
        m_quit = false;
        m_thread = std::thread([this] { run(); });
    }
    // Closes every connection and the socket, as a service that ends.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_quit = true;
        m_thread.join();
        close(m_listen);
        m_listen = -1;
    }

    void answer(Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Every command is acknowledged with `result` and `data`.
    void acknowledge(uint32_t result, const Bytes& data = {})
    {
        answer([result, data](const Received& r) {
            return std::vector<std::pair<uint32_t, Bytes>>{
                {CMD_ACKNOWLEDGE, ackPayload(r.type, result, data)}};
        });
    }
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

private:
    void run()
    {
        std::vector<int> peers;
        while (!m_quit) {
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            for (int fd : peers)
                watched.push_back({fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            if (watched[0].revents & POLLIN)
                peers.push_back(accept(m_listen, nullptr, nullptr));
            for (size_t i = 1; i < watched.size(); ++i)
                if (watched[i].revents & (POLLIN | POLLHUP))
                    serve(watched[i].fd, peers);
        }
        for (int fd : peers)
            close(fd);
    }
    void serve(int fd, std::vector<int>& peers)
    {
        SysMngHeader header;
        Received r{};
        if (!readAll(fd, &header, sizeof header)) {
            close(fd);
            peers.erase(std::find(peers.begin(), peers.end(), fd));
            return;
        }
        r.type = header.type;
        r.payload.resize(header.size - SYSMNG_HEADER_SIZE);
        readAll(fd, r.payload.data(), r.payload.size());
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(r);
            answer = m_answer;
        }
        if (!answer)
            return;
        for (auto const& [type, payload] : answer(r)) {
            Bytes message;
            SysMngBuildMessage(type, -1, payload.data(), static_cast<uint32_t>(payload.size()),
                               message);
            ssize_t const sent = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            (void)sent;
        }
    }
    static bool readAll(int fd, void* to, size_t length)
    {
        auto* at = static_cast<uint8_t*>(to);
        while (length) {
            ssize_t const n = read(fd, at, length);
            if (n <= 0)
                return false;
            at += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_listen = -1;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
    std::mutex m_mutex;
    Answer m_answer;
    std::vector<Received> m_received;
};

struct Response {
    handler_t result;
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string path;  // the request path after the router
};

// The module loaded against the scripted service, its version text known.
class WebModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tolmar_sysmgmt_forget_module_state();
        m_service.answer([](const Received& r) {
            std::vector<std::pair<uint32_t, Bytes>> out;
            if (r.type == CMD_GENERAL_GET) {
                system_params_t system{};
                strcpy(system.software, "1.2.3");
                out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, bytesOf(system))});
            }
            return out;
        });
        m_p = static_cast<plugin_data*>(mod_tolmar_sysmgmt_init());
        ASSERT_NE(m_p, nullptr);
        m_p->waitSeconds = 2;
        // The first request fetches the version text.
        request(HTTP_METHOD_GET, "/index.html");
        m_service.forget();
    }
    void TearDown() override
    {
        mod_tolmar_sysmgmt_cleanup(&m_srv, m_p);
        tolmar_sysmgmt_forget_module_state();
    }

    // Hands a request to the router; `pieces` are the body as the server
    // received it.
    Response request(http_method_t method, const std::string& path,
                     const std::vector<std::string>& pieces = {},
                     const std::string& contentType = "application/x-www-form-urlencoded")
    {
        connection con{};
        con.request_path = buffer_init_string(path.c_str());
        con.method = method;
        con.request_headers = array_init();
        array_set_key_value(con.request_headers, "Content-Type", 12, contentType.data(),
                            contentType.size());
        con.request_content = chunkqueue_init();
        for (auto const& piece : pieces)
            chunkqueue_append_mem(con.request_content, piece.data(), piece.size());
        con.request_content_length = con.request_content->bytes_in;
        con.response_headers = array_init();
        con.write_queue = chunkqueue_init();
        Response r{};
        r.result = mod_tolmar_sysmgmt_handle_uri_clean(&m_srv, &con, m_p);
        r.status = con.http_status;
        for (size_t i = 0; i < con.response_headers->used; ++i)
            r.headers[con.response_headers->data[i]->key->ptr] =
                con.response_headers->data[i]->value->ptr;
        for (chunk* c = con.write_queue->first; c; c = c->next)
            r.body.append(c->mem->ptr, static_cast<size_t>(c->length));
        r.path = con.request_path->ptr ? con.request_path->ptr : "";
        buffer_free(con.request_path);
        array_free(con.request_headers);
        chunkqueue_free(con.request_content);
        array_free(con.response_headers);
        chunkqueue_free(con.write_queue);
        return r;
    }
    // The last command the service received.
    Received lastCommand()
    {
        auto const all = m_service.received();
        return all.empty() ? Received{~0u, {}} : all.back();
    }

    ScopedRoot m_root{"tmp", "mnt/data"};
    ScriptedService m_service;
    server m_srv{-1};
    plugin_data* m_p = nullptr;
};
