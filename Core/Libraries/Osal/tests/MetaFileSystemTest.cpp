/*
 * Tests CMetaFileSystem's path checks, directory and file operations, name helpers, the user
 * settings read by getEnv and getTmpPath, metaGetEnv, and copyDataFile. MetaFileSystemTest gives
 * each test a fresh temporary directory and path() names entries inside it. UserSettingsTest
 * points HOME at such a directory, so settings are files under $HOME/.brevanta that each test
 * writes. Return codes are compared exactly: 0 success, 1 failure, and 5 from createDirectory for
 * a path that exists.
 */
#include "MetaFileSystem.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "MetaEnvironment.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"

namespace {

// Directory listings come in no fixed order, so names are compared after sorting.
std::vector<std::string> sorted(std::vector<CMetaString> const& names)
{
    std::vector<std::string> result;
    for (CMetaString const& name : names)
        result.emplace_back(name.charArray());
    std::sort(result.begin(), result.end());
    return result;
}

class MetaFileSystemTest : public ::testing::Test
{
protected:
    // An ASSERT in SetUp ends the test before its body when no temporary directory could be made.
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }

    CMetaString path(char const* name) const { return CMetaString(m_dir.path(name).c_str()); }

    TempDirectory m_dir;
};

TEST_F(MetaFileSystemTest, CreateDirectoryGivesFiveForAnyExistingPath)
{
    m_dir.write("file", "x");
    EXPECT_EQ(CMetaFileSystem::createDirectory(path("new")), 0);
    EXPECT_EQ(CMetaFileSystem::checkIfDirectory(path("new")), 1);
    struct stat info;
    ASSERT_EQ(stat(m_dir.path("new").c_str(), &info), 0);
    // The owner at least gets read, write and search permission on the new directory.
    EXPECT_EQ(info.st_mode & 0700, 0700u);
    EXPECT_EQ(CMetaFileSystem::createDirectory(path("new")), 5);
    // An existing file counts as an existing path too, giving 5 and not 1.
    EXPECT_EQ(CMetaFileSystem::createDirectory(path("file")), 5);
    // A missing parent is a plain failure: nothing is created along the way.
    EXPECT_EQ(CMetaFileSystem::createDirectory(path("missing/child")), 1);
}

TEST_F(MetaFileSystemTest, ChecksTellFilesDirectoriesAndAbsolutePaths)
{
    m_dir.write("file", "x");
    EXPECT_EQ(CMetaFileSystem::checkIfExist(path("file")), 1);
    EXPECT_EQ(CMetaFileSystem::checkIfExist(path("missing")), 0);
    EXPECT_EQ(CMetaFileSystem::checkIfDirectory(path("file")), 0);
    EXPECT_EQ(CMetaFileSystem::checkIfDirectory(m_dir.path().c_str()), 1);
    EXPECT_EQ(CMetaFileSystem::checkIfDirectory(path("missing")), 0);

    struct
    {
        char const* path;
        int absolute;
    } const cases[] = {{"", 0}, {"/", 1}, {"/usr/lib", 1}, {"usr/lib", 0}, {"./x", 0}};
    for (auto const& c : cases)
        EXPECT_EQ(CMetaFileSystem::checkIfAbsolutePath(c.path), c.absolute) << c.path;
}

TEST_F(MetaFileSystemTest, RemoveAndRenameReportFailures)
{
    m_dir.write("a", "x");
    EXPECT_EQ(CMetaFileSystem::rename(path("a"), path("b")), 0);
    EXPECT_EQ(CMetaFileSystem::checkIfExist(path("a")), 0);
    // The name "a" is gone after the first rename, so renaming it again fails.
    EXPECT_EQ(CMetaFileSystem::rename(path("a"), path("c")), 1);
    EXPECT_EQ(CMetaFileSystem::removeFile(path("b")), 0);
    EXPECT_EQ(CMetaFileSystem::removeFile(path("b")), 1);
    ASSERT_EQ(CMetaFileSystem::createDirectory(path("d")), 0);
    m_dir.write("d/inside", "x");
    // A directory that still holds a file is not removed.
    EXPECT_EQ(CMetaFileSystem::removeDirectory(path("d")), 1);
    EXPECT_EQ(CMetaFileSystem::removeFile(path("d/inside")), 0);
    EXPECT_EQ(CMetaFileSystem::removeDirectory(path("d")), 0);
}

TEST_F(MetaFileSystemTest, DirectoryContentsAreAppendedWithoutDotEntries)
{
    m_dir.write("a", "");
    m_dir.write("b", "");
    ASSERT_EQ(CMetaFileSystem::createDirectory(path("c")), 0);
    // Pre-filled with "earlier": the listing is appended to the vector, not put in its place.
    std::vector<CMetaString> names{"earlier"};
    ASSERT_EQ(CMetaFileSystem::getDirectoryContents(m_dir.path().c_str(), names), 0);
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "b", "c", "earlier"}));
    EXPECT_EQ(CMetaFileSystem::getDirectoryContents(path("missing"), names), 1);
    // The failed listing left the four names as they were.
    EXPECT_EQ(names.size(), 4u);
}

TEST_F(MetaFileSystemTest, CurrentDirectoryFollowsSetCurrentDirectory)
{
    CMetaString const before = CMetaFileSystem::getCurrentDirectory();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_EQ(CMetaFileSystem::setCurrentDirectory(m_dir.path().c_str()), 0);
    CMetaString const inside = CMetaFileSystem::getCurrentDirectory();
    EXPECT_EQ(CMetaFileSystem::setCurrentDirectory(path("missing")), 1);
    ASSERT_EQ(CMetaFileSystem::setCurrentDirectory(before), 0);
    // getCurrentDirectory reports the resolved path, so the expected value is canonicalised.
    EXPECT_EQ(inside, std::filesystem::canonical(m_dir.path()).c_str());
}

TEST(MetaFileSystemNames, ExecutableDirectoryHoldsThisProgramAndEndsInSlash)
{
    CMetaString const dir = CMetaFileSystem::getExecutableDirectory();
    ASSERT_GT(dir.bytesCount(), 1u);
    EXPECT_EQ(dir.charArray()[dir.bytesCount() - 1], '/');
    // program_invocation_short_name is the GNU C library's basename of argv[0]; joined to the
    // directory it names this program.
    std::string const self = std::string(dir.charArray()) + program_invocation_short_name;
    struct stat expected, found;
    ASSERT_EQ(stat("/proc/self/exe", &expected), 0);
    ASSERT_EQ(stat(self.c_str(), &found), 0) << self;
    // The same inode and device as /proc/self/exe prove it is the very file being run, whatever
    // its name.
    EXPECT_EQ(found.st_ino, expected.st_ino);
    EXPECT_EQ(found.st_dev, expected.st_dev);
}

TEST(MetaFileSystemNames, NativeNamesAndBasenames)
{
    EXPECT_EQ(CMetaFileSystem::getNativeLibName("foo"), "libfoo.so");
    EXPECT_EQ(CMetaFileSystem::getNativeSeparator(), "/");
    struct
    {
        char const* path;
        char const* base;
    } const cases[] = {{"/usr/bin/app", "app"}, {"/usr/bin/", "bin"}, {"app", "app"}, {"", "."}, {"/", "/"}};
    for (auto const& c : cases)
        EXPECT_EQ(CMetaFileSystem::getBasename(c.path), c.base) << c.path;
}

TEST(MetaFileSystemNames, HostNameIsTheSystemsName)
{
    // gethostname gets one byte less than the buffer, so a NUL always ends the text.
    char expected[257] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(CMetaFileSystem::getHostName(), expected);
}

// Points HOME at a private directory for the settings files and puts the
// previous value back afterwards.
class UserSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.valid());
        // Settings live in $HOME/.brevanta, one file per name.
        ASSERT_EQ(CMetaFileSystem::createDirectory((m_home.path() + "/.brevanta").c_str()), 0);
    }

    void setting(char const* name, std::string const& content)
    {
        m_home.write(std::string(".brevanta/") + name, content);
    }

    TempDirectory m_home;
    // Members are built in order, so m_home exists before its path is read here; they are
    // destroyed in reverse, so HOME is restored before the directory goes.
    ScopedEnv m_homeVariable{"HOME", m_home.path().c_str()};
};

TEST_F(UserSettingsTest, GetEnvReadsTheFirstLineOfTheSettingsFile)
{
    // Only the first line counts, without its newline.
    setting("Answer", "forty two\nsecond line\n");
    EXPECT_EQ(CMetaFileSystem::getEnv("Answer"), "forty two");
    setting("NoNewline", "value");
    EXPECT_EQ(CMetaFileSystem::getEnv("NoNewline"), "value");
    setting("Empty", "");
    EXPECT_TRUE(CMetaFileSystem::getEnv("Empty").isEmpty());
    EXPECT_TRUE(CMetaFileSystem::getEnv("Missing").isEmpty());
    // setEnv fails with 1 and writes no file, so the setting stays missing.
    EXPECT_EQ(CMetaFileSystem::setEnv("Missing", "x"), 1);
    EXPECT_TRUE(CMetaFileSystem::getEnv("Missing").isEmpty());
}

TEST_F(UserSettingsTest, SettingsAreFilesNotEnvironmentVariables)
{
    ScopedEnv variable("BV_OSAL_TEST_SETTING", "from environment");
    // A process environment variable of the same name is not consulted.
    EXPECT_TRUE(CMetaFileSystem::getEnv("BV_OSAL_TEST_SETTING").isEmpty());
}

TEST_F(UserSettingsTest, TmpPathIsTheSettingOrTheCurrentDirectory)
{
    // With no TMPDIR setting the current directory is used.
    EXPECT_EQ(CMetaFileSystem::getTmpPath(), CMetaFileSystem::getCurrentDirectory());
    setting("TMPDIR", "/var/scratch\n");
    EXPECT_EQ(CMetaFileSystem::getTmpPath(), "/var/scratch");
    // Read afresh on every call.
    setting("TMPDIR", "/var/other\n");
    EXPECT_EQ(CMetaFileSystem::getTmpPath(), "/var/other");
    // An empty setting falls back to the current directory as well.
    setting("TMPDIR", "");
    EXPECT_EQ(CMetaFileSystem::getTmpPath(), CMetaFileSystem::getCurrentDirectory());
}

TEST(MetaEnvironment, GetEnvGivesAnOwnedCopyOrNull)
{
    {
        ScopedEnv variable("BV_OSAL_TEST_VARIABLE", "some value");
        CMetaString* value = metaGetEnv("BV_OSAL_TEST_VARIABLE");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, "some value");
        // The returned string belongs to the caller and is released with metaFreeString.
        metaFreeString(value);
    }
    ScopedEnv unset("BV_OSAL_TEST_VARIABLE", nullptr);
    EXPECT_EQ(metaGetEnv("BV_OSAL_TEST_VARIABLE"), nullptr);
    // metaFreeString accepts null.
    metaFreeString(nullptr);
}

class CopyDataFileTest : public MetaFileSystemTest
{
};

TEST_F(CopyDataFileTest, CopiesEveryByteAcrossChunks)
{
    std::string content;
    // Byte values i * 7 cover every byte, NUL included, over 3000 bytes.
    for (int i = 0; i < 3000; ++i)
        content += static_cast<char>(i * 7);
    m_dir.write("source", content);
    // The target exists beforehand; the copies below must replace its content whole.
    m_dir.write("target", "old content that is longer than nothing");
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("source"), path("target")), 0);
    EXPECT_EQ(TempDirectory::read(m_dir.path("target")), content);

    m_dir.write("empty", "");
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("empty"), path("target")), 0);
    // Copying an empty file leaves the target empty, not holding the earlier bytes.
    EXPECT_EQ(TempDirectory::read(m_dir.path("target")), "");
}

TEST_F(CopyDataFileTest, FailsWhenAFileCannotBeOpened)
{
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("missing"), path("target")), 1);
    // A source that cannot be opened leaves no target behind.
    EXPECT_EQ(CMetaFileSystem::checkIfExist(path("target")), 0);
    m_dir.write("source", "x");
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("source"), path("missing/target")), 1);
}

TEST_F(CopyDataFileTest, FailedWriteIsReportedAsFailure)
{
    m_dir.write("small", "x");
    // /dev/full opens but every write fails; a one-byte and a 20,000-byte source must both report
    // it.
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("small"), "/dev/full"), 1);
    m_dir.write("large", std::string(20000, 'q'));
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("large"), "/dev/full"), 1);
}

// Opening the target for writing would empty the source before it is read:
// a copy onto the file itself, under any of its names, is refused.
TEST_F(CopyDataFileTest, ACopyOntoTheSourceItselfIsRefusedAndLeavesItWhole)
{
    std::string const content = "settings that must survive";
    std::string const source = m_dir.write("source", content);
    // A symbolic and a hard link give the same file two more names.
    ASSERT_EQ(::symlink(source.c_str(), m_dir.path("symbolic").c_str()), 0);
    ASSERT_EQ(::link(source.c_str(), m_dir.path("hard").c_str()), 0);
    for (char const* target : {"source", "symbolic", "hard"}) {
        EXPECT_EQ(CMetaFileSystem::copyDataFile(path("source"), path(target)), 1) << target;
        // The source keeps its content after each refused copy.
        EXPECT_EQ(TempDirectory::read(source), content) << target;
    }
}

TEST_F(CopyDataFileTest, FailedReadIsReportedAsFailure)
{
    // A directory opens as a stream on Linux, but reading it fails.
    ASSERT_EQ(CMetaFileSystem::createDirectory(path("dir")), 0);
    // The directory itself is the source, and the copy fails.
    EXPECT_EQ(CMetaFileSystem::copyDataFile(path("dir"), path("target")), 1);
}

} // namespace
