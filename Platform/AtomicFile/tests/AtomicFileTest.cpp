/*
 * Checks the permission bits that ReplaceFileAtomically gives a file. Each case writes into a
 * fresh folder under a zero umask and compares the resulting bits, and a second test shows a
 * strict umask narrowing a new file.
 */
#include "atomicfile/AtomicFile.h"

#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

mode_t permissionsOf(std::string const& path)
{
    struct stat status;
    // Answers 0 when stat fails, a value no case expects, so a missing file fails the comparison.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets a umask for a scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_before(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_before); }

private:
    mode_t m_before;
};

}  // namespace

TEST(AtomicFile, ModeDecidesTheBitsOfANewFileAndNarrowsAnExistingOne)
{
    struct Case {
        const char* name;
        int existing;  // -1: no file before
        mode_t mode;
        mode_t expected;
    };
    // An existing file keeps its own bits masked by the mode plus the execute bits: 0644 with mode
    // 0600 gives 0644 & 0711 = 0600, and 0755 with 0644 gives 0755 & 0755 = 0755.
    Case const cases[] = {
        {"new file, owner only", -1, 0600, 0600},
        {"new file, readable by all", -1, 0644, 0644},
        {"new file, the umask decides the rest", -1, 0666, 0666},
        {"readable file made owner only", 0644, 0600, 0600},
        {"group writable file made owner only", 0660, 0600, 0600},
        {"a wide mode keeps the file's bits", 0640, 0666, 0640},
        {"execute bits are not the mode's business", 0755, 0644, 0755},
    };
    ScopedUmask const permissive(0);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory folder;
        std::string const path = folder.path("settings.conf");
        if (c.existing >= 0) {
            folder.write("settings.conf", "old");
            ASSERT_EQ(0, ::chmod(path.c_str(), static_cast<mode_t>(c.existing)));
        }
        ASSERT_TRUE(ReplaceFileAtomically(path, "new", c.mode));
        EXPECT_EQ(TempDirectory::read(path), "new");
        EXPECT_EQ(permissionsOf(path), c.expected);
    }
}

TEST(AtomicFile, TheUmaskStillNarrowsANewFile)
{
    ScopedUmask const strict(077);
    TempDirectory folder;
    std::string const path = folder.path("settings.conf");
    // 0644 less the umask 077 leaves 0600.
    ASSERT_TRUE(ReplaceFileAtomically(path, "new", 0644));
    EXPECT_EQ(permissionsOf(path), 0600u);
}
