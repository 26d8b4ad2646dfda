/*
 * Checks CMetaFile against real files in a fresh temporary directory for each test; its calls
 * return 0 on success and 1 on failure, apart from getPosition and size, which return values. Each
 * test opens a file with openFile, passing a text or binary flag and an access value, then drives
 * read, write, seek, size and the text calls. It checks both the return codes and the bytes left
 * on disk, read back through TempDirectory::read. The edge rules held here are: a failed open
 * leaves the object closed, text calls on a closed or binary object fail and leave the caller's
 * string alone, and line reads grow past a fixed read step.
 */
#include "MetaFile.h"

#include <gtest/gtest.h>

#include <string>

#include "bvtest/TempDirectory.h"

namespace {

// SetUp aborts the test when the temporary directory could not be made, so no test touches files
// outside it.
class MetaFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }

    // Builds a path inside the directory without creating the file, for files that an open creates
    // or that must not exist.
    CMetaString path(char const* name) const { return CMetaString(m_dir.path(name).c_str()); }

    TempDirectory m_dir;
};

// What each access value does to a file that holds "abc" when "XY" is written
// right after opening.
struct OpenCase
{
    unsigned int access;
    // When false, the write that follows must fail too and report 0 items done, and the file keeps
    // "abc".
    bool opens;
    char const* contentAfterWrite;
};

// Only access values 0, 1, 2 and 4 open a file, in the modes noted. Bit 30 is disregarded, so
// 0x40000004 acts as 4 and 0x40000003 fails like 3, while a set bit 31 still makes the open fail.
OpenCase const kOpenCases[] = {
    {0, true, "XY"},                 // "w+" truncates
    {1, true, "abcXY"},              // "a+" appends
    {2, true, "abc"},                // "r" opens, refuses the write
    {4, true, "XYc"},                // "r+" overwrites in place
    {3, false, "abc"},
    {5, false, "abc"},
    {8, false, "abc"},
    {0x40000002u, true, "abc"},      // bit 30 is ignored
    {0x40000004u, true, "XYc"},
    {0x40000003u, false, "abc"},
    {0x80000002u, false, "abc"},     // only bit 30 is ignored
};

TEST_F(MetaFileTest, AccessValuesGiveTheirModesAndOthersFail)
{
    for (OpenCase const& c : kOpenCases) {
        SCOPED_TRACE(c.access);
        // The file is rewritten to "abc" on every pass, so each case starts from the same content.
        std::string const file = m_dir.write("modes", "abc");
        CMetaFile f;
        EXPECT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_BINARY, c.access), c.opens ? 0 : 1);
        // done starts at 99 so that a failed write which never sets it would show; a failing write
        // must set it to 0.
        unsigned int done = 99;
        int const result = f.write("XY", 1, 2, &done);
        EXPECT_EQ(result, c.opens ? 0 : 1);
        if (!c.opens) {
            EXPECT_EQ(done, 0u);
        }
        // Closing before reading back makes any buffered write reach the file.
        f.closeFile();
        EXPECT_EQ(TempDirectory::read(file), c.contentAfterWrite);
    }
}

// An open attempted on an already open object, with an invalid access value, must fail and drop
// the earlier handle: the read that follows fails and counts nothing.
TEST_F(MetaFileTest, FailedOpenLeavesTheObjectClosed)
{
    std::string const file = m_dir.write("open", "abc");
    CMetaFile f;
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_BINARY, 2), 0);
    EXPECT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_BINARY, 3), 1);
    char buffer[4];
    unsigned int done = 99;
    EXPECT_EQ(f.read(buffer, 1, 3, &done), 1);
    EXPECT_EQ(done, 0u);
    // A missing file cannot be opened read-only, and size on the closed object is 0.
    EXPECT_EQ(f.openFile(path("missing"), BV_OPEN_FILE_BINARY, 2), 1);
    EXPECT_EQ(f.size(), 0);
}

// On a never-opened object, only flush and closeFile return 0; getPosition and size give 0, and
// every other call returns 1.
TEST_F(MetaFileTest, ClosedFileRefusesEveryOperationButFlush)
{
    CMetaFile f;
    char buffer[4] = {};
    unsigned int done = 99;
    EXPECT_EQ(f.read(buffer, 1, 4, &done), 1);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.write(buffer, 1, 4, nullptr), 1);
    EXPECT_EQ(f.getPosition(), 0);
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.seek(0, BV_SEEK_BEGIN), 1);
    EXPECT_EQ(f.flush(), 0);
    EXPECT_EQ(f.closeFile(), 0);
    CMetaString text("keep");
    EXPECT_EQ(f.readText(text, 10), 1);
    EXPECT_EQ(f.readTextLine(text), 1);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(f.writeTextData("x"), 1);
    EXPECT_EQ(f.writeTextFmt("%d", 1), 1);
}

TEST_F(MetaFileTest, ReadWriteSeekAndSizeWorkOnWholeItems)
{
    CMetaFile f;
    // Access 0 truncates or creates, so the file holds exactly the 40 bytes of the ten ints
    // written next.
    ASSERT_EQ(f.openFile(path("data"), BV_OPEN_FILE_BINARY, 0), 0);
    int values[10];
    for (int i = 0; i < 10; ++i)
        values[i] = i * 3;
    unsigned int done = 0;
    ASSERT_EQ(f.write(values, sizeof(int), 10, &done), 0);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(f.flush(), 0);
    EXPECT_EQ(f.getPosition(), 40);

    EXPECT_EQ(f.seek(8, BV_SEEK_BEGIN), 0);
    EXPECT_EQ(f.size(), 40);
    // size must put the position back where it found it, here 8, so querying the size mid-read
    // loses no place.
    EXPECT_EQ(f.getPosition(), 8) << "size moves the position";

    int back[10] = {};
    // A short read still succeeds and counts whole items only.
    ASSERT_EQ(f.read(back, 3, 20, &done), 0);
    // From offset 8, 32 bytes remain, which in 3-byte items is 10 whole items (30 bytes); the 2
    // bytes left over are not counted as an item.
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(back[0], values[2]);
    // At the end of the file the read still returns 0, with 0 items done, so the end shows only in
    // done.
    ASSERT_EQ(f.read(back, 1, 4, &done), 0);
    EXPECT_EQ(done, 0u);

    // Seeking -4 from the end of 40 bytes gives 36; then -8 from the current position gives 28.
    EXPECT_EQ(f.seek(-4, BV_SEEK_END), 0);
    EXPECT_EQ(f.getPosition(), 36);
    EXPECT_EQ(f.seek(-8, BV_SEEK_CURRENT), 0);
    EXPECT_EQ(f.getPosition(), 28);
    // An unknown seek mode fails and leaves the position at 28; a seek before the start also
    // fails.
    EXPECT_NE(f.seek(0, static_cast<_SEEK_MODE>(7)), 0);
    EXPECT_EQ(f.getPosition(), 28);
    EXPECT_NE(f.seek(-100, BV_SEEK_BEGIN), 0);
}

TEST_F(MetaFileTest, TextOperationsRefuseABinaryFile)
{
    std::string const file = m_dir.write("binary", "line\n");
    CMetaFile f;
    // Access 4 opens read-write, yet in binary mode each text call must fail and the file must
    // keep "line\n".
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_BINARY, 4), 0);
    CMetaString text("keep");
    EXPECT_EQ(f.readText(text, 10), 1);
    EXPECT_EQ(f.readTextLine(text), 1);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(f.writeTextData("x"), 1);
    EXPECT_EQ(f.writeTextFmt("%d", 1), 1);
    f.closeFile();
    EXPECT_EQ(TempDirectory::read(file), "line\n");
}

// The 600-byte first line is longer than one read step, so the read must join several pieces. An
// empty line comes back as "", and a last line without a newline is still returned. At the end the
// call fails and the previous line stays in the string.
TEST_F(MetaFileTest, ReadTextLineReadsLinesOfAnyLength)
{
    std::string const longLine(600, 'x');
    std::string const file = m_dir.write("lines", longLine + "\n\nsecond\n" + "last");
    CMetaFile f;
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_TEXT, 2), 0);
    CMetaString line;
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line.bytesCount(), 600u);
    EXPECT_EQ(line, longLine.c_str());
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, "");
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, "second");
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(f.readTextLine(line), 1);
    EXPECT_EQ(line, "last");
}

TEST_F(MetaFileTest, ReadTextLineStopsAfterTheLastNewline)
{
    // Lines of exactly one read step end right at a step's boundary.
    std::string const stepLine(255, 'y');
    // 255 characters plus the newline end exactly at a step boundary; the third call must report
    // the end, not yield an extra empty line.
    std::string const file = m_dir.write("ended", stepLine + "\nb\n");
    CMetaFile f;
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_TEXT, 2), 0);
    CMetaString line;
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, stepLine.c_str());
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(f.readTextLine(line), 1);
    EXPECT_EQ(line, "b");

    // Seeking back clears the end of the file.
    ASSERT_EQ(f.seek(0, BV_SEEK_BEGIN), 0);
    // After the seek back, the first line reads again in full.
    ASSERT_EQ(f.readTextLine(line), 0);
    EXPECT_EQ(line, stepLine.c_str());
}

TEST_F(MetaFileTest, ReadTextLineOfAnEmptyFileReportsTheEnd)
{
    std::string const file = m_dir.write("empty", "");
    CMetaFile f;
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_TEXT, 2), 0);
    CMetaString line("keep");
    // An empty file gives an immediate end report and leaves "keep" in the string.
    EXPECT_EQ(f.readTextLine(line), 1);
    EXPECT_EQ(line, "keep");
}

TEST_F(MetaFileTest, ReadTextReadsAtMostOneLessThanItsSize)
{
    std::string const file = m_dir.write("text", "abcdef\n");
    CMetaFile f;
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_TEXT, 2), 0);
    CMetaString text;
    // With size 4 only 3 characters come back; the next call with room to spare stops after the
    // newline.
    ASSERT_EQ(f.readText(text, 4), 0);
    EXPECT_EQ(text, "abc");
    ASSERT_EQ(f.readText(text, 100), 0);
    EXPECT_EQ(text, "def\n");
    // At the end readText fails and empties the string, unlike readTextLine, which keeps it.
    EXPECT_EQ(f.readText(text, 100), 1);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(MetaFileTest, WriteTextWritesPlainAndFormattedText)
{
    CMetaFile f;
    std::string const file = m_dir.path("out");
    ASSERT_EQ(f.openFile(file.c_str(), BV_OPEN_FILE_TEXT, 0), 0);
    // writeTextData writes its argument as given, not as a format, so "%s" reaches the file
    // unchanged; an empty string is reported as failure.
    EXPECT_EQ(f.writeTextData("100%s\n"), 0);
    EXPECT_EQ(f.writeTextFmt("%d-%s\n", 42, "x"), 0);
    EXPECT_EQ(f.writeTextData(""), 1);
    EXPECT_EQ(f.closeFile(), 0);
    EXPECT_EQ(TempDirectory::read(file), "100%s\n42-x\n");
}

TEST_F(MetaFileTest, WriteTextReportsAnOutputErrorAsFailure)
{
    CMetaFile f;
    // /dev/full opens, but every write to it fails with no space left; both text writers must turn
    // that device error into 1.
    ASSERT_EQ(f.openFile("/dev/full", BV_OPEN_FILE_TEXT, 0), 0);
    // More than the stream's buffer, so the device is written during the call.
    std::string const big(64 * 1024, 'z');
    EXPECT_EQ(f.writeTextData(big.c_str()), 1);
    EXPECT_EQ(f.writeTextFmt("%s", big.c_str()), 1);
}

} // namespace
