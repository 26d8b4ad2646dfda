#pragma once

// The module in a test: a scratch root, a scripted service on the web
// module's socket (bvtest/ScriptedService.h) and requests handed to the
// router as the web server would.

#include "WebModule.h"

#include "sysmng/SysMngCommands.h"

#include "bvtest/ScopedRoot.h"
#include "bvtest/ScriptedService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using bvtest::ackPayload;
using bvtest::bytesOf;
using bvtest::Bytes;
using bvtest::Received;
using bvtest::ScriptedService;

// A service that answers each request with the version record `late`
// (by default beyond the web host's idle time), or not at all once `silent`
// is set, so that the module answers 408 after its own wait.
inline ScriptedService::Answer lateVersionAnswers(
    std::shared_ptr<std::atomic<bool>> silent, std::chrono::seconds late = std::chrono::seconds(12))
{
    return [silent, late](const Received& r) {
        ScriptedService::Messages out;
        if (*silent)
            return out;
        std::this_thread::sleep_for(late);
        system_params_t system{};
        strcpy(system.software, "1.2.3");
        out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, bytesOf(system))});
        return out;
    };
}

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
        ASSERT_TRUE(m_service.listening()) << m_service.error();
        m_service.answer([](const Received& r) {
            ScriptedService::Messages out;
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
    // received it, in memory or, with `inFile`, as ranges of one temporary
    // file as the server keeps a large body. A `declared` length other than
    // 0 is the length the request announces.
    Response request(http_method_t method, const std::string& path,
                     const std::vector<std::string>& pieces = {},
                     const std::string& contentType = "application/x-www-form-urlencoded",
                     bool inFile = false, off_t declared = 0)
    {
        connection con{};
        con.request_path = buffer_init_string(path.c_str());
        con.method = method;
        con.request_headers = array_init();
        array_set_key_value(con.request_headers, "Content-Type", 12, contentType.data(),
                            contentType.size());
        con.request_content = chunkqueue_init();
        std::string const bodyFile = m_root.path("tmp/request-body");
        std::ofstream body(bodyFile, std::ios::binary | std::ios::trunc);
        off_t at = 0;
        for (auto const& piece : pieces) {
            if (inFile)
                chunkqueue_append_file(con.request_content, bodyFile.c_str(), at,
                                       static_cast<off_t>(piece.size()));
            else
                chunkqueue_append_mem(con.request_content, piece.data(), piece.size());
            body << piece;
            at += static_cast<off_t>(piece.size());
        }
        body.close();
        con.request_content_length = declared ? declared : con.request_content->bytes_in;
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
