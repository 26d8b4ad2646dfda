#pragma once

// The console serving the sample decoder project on the simulated board:
// the library's start-up and web server run on a thread of their own, as
// the program runs them on its main thread, and the tests talk to it with
// curl over loopback.

#include <gtest/gtest.h>
#include <event2/http.h>
#include <jansson.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BvHttpLib.h"
#include "WebServer.h"
#include "bvtest/FileText.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"

struct HttpReply
{
    int status = 0;
    std::string headers;
    std::string body;
};

struct JsonDeleter
{
    void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

class ConsoleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Board.install());
        std::filesystem::create_directories(m_Scratch.path("project"));
        std::filesystem::create_directories(m_Scratch.path("www"));
        m_Project = m_Scratch.path("project/decoder.xml");
        // The sample as shipped: the console must reach every member through
        // the project's own profile groups.
        ASSERT_TRUE(std::filesystem::copy_file(
            std::string(BV_SAMPLE_PROJECTS_DIR) + "/decoder.xml", m_Project));
    }

    void TearDown() override { stopConsole(); }

    // Starts the console in the mode, waiting as long as told; the port is
    // picked freely.
    void startConsole(BVHTTP_SERVER_MODE mode = BVHTTP_SERVER_MODE_FULL,
                      bvhttp::ServerTimes times = bvhttp::kServerTimes)
    {
        __mainAppConfiguration configuration;
        configuration.projectFile = CMetaString(m_Project.c_str());
        ASSERT_EQ(bvhttplib_init(TestEventCallback, &configuration, &m_Container), 0);
        m_Port = bvtest::freePort(SOCK_STREAM);
        m_Root = m_Scratch.path("www");
        m_Server = std::thread([this, mode, times] {
            m_ServerResult = bvhttp::runWebServer(m_Port, m_Root.c_str(), m_Container, mode,
                                                  nullptr, "127.0.0.1", times);
        });
        for (int i = 0; i < 200 && get("/api/getXMLFileName").status != 200; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    void stopConsole()
    {
        if (!m_Server.joinable())
            return;
        get("/api/exit");
        m_Server.join();
        bvhttplib_uninit(m_Container);
        m_Container = nullptr;
    }

    // curl with the arguments (already quoted) against the path.
    HttpReply curl(std::string const& path, std::string const& arguments = "")
    {
        std::string const headers = m_Scratch.path("headers");
        std::string const body = m_Scratch.path("body");
        int code = -1;
        std::string const status = runCommand(
            "curl -s -g -o '" + body + "' -D '" + headers + "' -w '%{http_code}' " + arguments +
                " 'http://127.0.0.1:" + std::to_string(m_Port) + path + "'",
            &code);
        HttpReply reply;
        reply.status = std::atoi(status.c_str());
        reply.headers = readFile(headers);
        reply.body = readFile(body);
        return reply;
    }

    HttpReply get(std::string const& path) { return curl(path); }

    JsonPtr getJson(std::string const& path)
    {
        HttpReply const reply = get(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_NE(reply.headers.find("Content-Type: text/json"), std::string::npos) << path;
        json_error_t error;
        JsonPtr value(json_loads(reply.body.c_str(), 0, &error));
        EXPECT_TRUE(value) << path << ": " << reply.body;
        return value;
    }

    static std::string readFile(std::string const& path) { return bvtest::fileText(path); }

    static std::string member(json_t* object, char const* key)
    {
        char const* text = json_string_value(json_object_get(object, key));
        return text ? text : "";
    }

    // The text as a query value.
    static std::string encoded(std::string const& text)
    {
        char* made = evhttp_encode_uri(text.c_str());
        std::string const out = made ? made : "";
        std::free(made);
        return out;
    }

    // The values of key in the objects of the array, in order.
    static std::vector<std::string> names(json_t* array, char const* key = "name")
    {
        std::vector<std::string> out;
        size_t index;
        json_t* element;
        json_array_foreach(array, index, element)
            out.push_back(member(element, key));
        return out;
    }

    TempDirectory m_Scratch;
    std::string m_Project;
    std::string m_Root;
    IAssemblyContainer* m_Container = nullptr;
    int m_Port = 0;
    int m_ServerResult = -1;
    std::thread m_Server;
    ScopedEnv m_Engine{"BV_LIB_ENGINE_PATH", BV_ENGINE_DIR};
    // The trace library's folder, as the engine and the console read it.
    ScopedEnv m_TraceLibrary{"./", BV_P7_DIR};
    ScopedEnv m_Components{"BV_COMPONENTS", BV_SAMPLE_COMPONENTS_DIR};
    ScopedEnv m_Audio{"BV_AUDIO_EXTRA_DEVICES", "null"};
    simboard::SimBoard m_Board{simboard::SimBoardConfig()};
};
