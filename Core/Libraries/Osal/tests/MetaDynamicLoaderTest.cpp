/*
 * Tests CMetaDynamicLoader: loading a library, resolving a symbol, unloading, and the red messages
 * written to standard error when a library or a symbol is missing. BV_LOADER_FIXTURE names a
 * library whose bvLoaderFixtureAnswer returns 42.
 */
#include "MetaDynamicLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Answer = int (*)();

// Its directory does not exist, so every load of it fails.
char const kMissingLibrary[] = "/nonexistent/libbv_no_such_library.so";

TEST(MetaDynamicLoader, LoadsALibraryAndResolvesItsSymbol)
{
    CMetaDynamicLoader loader;
    ASSERT_EQ(loader.load(BV_LOADER_FIXTURE), 0);
    auto answer = reinterpret_cast<Answer>(loader.getSymbol("bvLoaderFixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(loader.unLoad(), 0);
    EXPECT_EQ(loader.getSymbol("bvLoaderFixtureAnswer"), nullptr);
}

TEST(MetaDynamicLoader, MissingLibraryIsReportedInRed)
{
    CMetaDynamicLoader loader;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.load(kMissingLibrary), 1);
    std::string const output = testing::internal::GetCapturedStderr();
    // \33[31m turns the terminal text red and \33[0m resets it; the message and its newline sit
    // between.
    std::string const head = std::string("\33[31mUnable to load Lib ") + kMissingLibrary + "\n\33[0m";
    // Longer than the head plus one byte, so a reason line must follow it.
    ASSERT_GT(output.size(), head.size() + 1);
    EXPECT_EQ(output.substr(0, head.size()), head);
    // The loader's own reason follows on its own line.
    std::string const reason = output.substr(head.size());
    EXPECT_NE(reason.find(kMissingLibrary), std::string::npos) << reason;
    EXPECT_EQ(reason.back(), '\n');
    // The reason is one line: its only newline is its last byte.
    EXPECT_EQ(reason.find('\n'), reason.size() - 1);
    EXPECT_EQ(loader.getSymbol("anything"), nullptr);
}

TEST(MetaDynamicLoader, MissingSymbolIsReportedInRed)
{
    CMetaDynamicLoader loader;
    ASSERT_EQ(loader.load(BV_LOADER_FIXTURE), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.getSymbol("bvNoSuchSymbol"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\33[31mUnable to find symbol bvNoSuchSymbol\n\33[0m");
}

TEST(MetaDynamicLoader, UnloadWithoutLibraryFails)
{
    CMetaDynamicLoader loader;
    EXPECT_NE(loader.unLoad(), 0);
    ASSERT_EQ(loader.load(BV_LOADER_FIXTURE), 0);
    EXPECT_EQ(loader.unLoad(), 0);
    EXPECT_NE(loader.unLoad(), 0);
}

TEST(MetaDynamicLoader, SecondLoadReplacesTheLibrary)
{
    CMetaDynamicLoader loader;
    ASSERT_EQ(loader.load(BV_LOADER_FIXTURE), 0);
    ASSERT_EQ(loader.load(BV_LOADER_FIXTURE), 0);
    EXPECT_NE(loader.getSymbol("bvLoaderFixtureAnswer"), nullptr);
    testing::internal::CaptureStderr();
    // A failed load also drops the library loaded before, so the symbol no longer resolves and
    // unLoad has nothing to release.
    EXPECT_EQ(loader.load(kMissingLibrary), 1);
    // Only discards the red message.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loader.getSymbol("bvLoaderFixtureAnswer"), nullptr);
    EXPECT_NE(loader.unLoad(), 0);
}

} // namespace
