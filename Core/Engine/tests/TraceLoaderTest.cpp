/*
 * These tests cover the trace loader. P7Initialize loads libp7.so from the directory named by an
 * environment variable and hands out a handle. Nodes and channels are created from that handle,
 * and a channel's trace lines reach the file given in the node options. Each test sets the
 * variable through a scoped guard. Output pointers are preset to non-null values so that failures
 * can be seen to clear them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EngineTestSupport.h"
#include "MetaString.h"
#include "TraceLoader.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr char DIRECTORY_VARIABLE[] = "BV_TEST_TRACE_DIR";

TEST(TraceLoader, WithoutTheLibraryTracingIsOff)
{
    TempDirectory const empty;
    ScopedEnv const directory(DIRECTORY_VARIABLE, empty.path().c_str());
    // The handle is preset to its own address, a non-null value, so the test can see that a failed
    // load writes nullptr.
    P7Handle* handle = reinterpret_cast<P7Handle*>(&handle);
    CaptureStderr();
    EXPECT_EQ(P7Initialize(&handle, CMetaString(DIRECTORY_VARIABLE)), BV_FAIL);
    std::string const errors = GetCapturedStderr();
    EXPECT_EQ(handle, nullptr);
    // The error names the library path as the directory followed by "/libp7.so".
    EXPECT_NE(errors.find("Unable to load Lib " + empty.path() + "/libp7.so"), std::string::npos)
        << errors;
    // A null out-pointer fails too, before any load.
    EXPECT_EQ(P7Initialize(nullptr, CMetaString(DIRECTORY_VARIABLE)), BV_FAIL);
}

TEST(TraceLoader, LoadsTheLibraryFromTheNamedDirectoryAndTraces)
{
    ScopedEnv const directory(DIRECTORY_VARIABLE, BV_TEST_P7_DIR);
    TempDirectory const logs;
    std::string const logFile = logs.path() + "/trace.log";

    P7Handle* raw = nullptr;
    ASSERT_EQ(P7Initialize(&raw, CMetaString(DIRECTORY_VARIABLE)), BV_OK);
    // From here on P7HandlePtr owns the raw handle.
    P7HandlePtr const handle(raw);
    ASSERT_NE(handle, nullptr);

    ITraceNode* node = nullptr;
    // "/P7.Addr=file:<path>" sends the node's output to the log file that is read below.
    CMetaString const options(("dummy /P7.Addr=file:" + logFile).c_str());
    ASSERT_EQ(P7CreateTraceNode(handle.get(), options, &node, 0), BV_OK);
    ASSERT_NE(node, nullptr);
    ITraceChannel* channel = nullptr;
    ASSERT_EQ(P7CreateTraceChannel(handle.get(), node, CMetaString("Brevanta"), &channel), BV_OK);
    ASSERT_NE(channel, nullptr);
    // The log must show level DEBUG, the channel name, the module and the formatted text
    // "AssemblyContainer::Constructor".
    channel->Trace(0, 1, 1, __LINE__, "Core/Engine/tests", "Loader",
                   "BV : AssemblyContainer::%s", "Constructor");
    channel->Release();
    node->Release();

    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("DEBUG Brevanta Core/Engine/tests:"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Loader: BV : AssemblyContainer::Constructor\n"), std::string::npos);
}

TEST(TraceLoader, WithoutAHandleNothingIsMade)
{
    // This sentinel and the one for the channel show that the calls clear their outputs even
    // without a handle.
    ITraceNode* node = reinterpret_cast<ITraceNode*>(&node);
    EXPECT_EQ(P7CreateTraceNode(nullptr, CMetaString(""), &node, 0), BV_FAIL);
    EXPECT_EQ(node, nullptr);
    ITraceChannel* channel = reinterpret_cast<ITraceChannel*>(&channel);
    EXPECT_EQ(P7CreateTraceChannel(nullptr, nullptr, CMetaString("Brevanta"), &channel), BV_FAIL);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(P7GetTraceChannel(nullptr), BV_NOTIMPL);
    // Uninitializing a null handle must simply return.
    P7Uninitialize(nullptr);
}

}  // namespace
