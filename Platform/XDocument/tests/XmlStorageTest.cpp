/*
 * Tests loading, saving and text output of storages with real files in a temporary folder created
 * for each test. Covers malformed input, keeping content the API does not expose, saves through a
 * symbolic link, failed and cut-short saves that must leave the old file and no temporary, a
 * read-only folder, empty storages, the name rule, cleanup of stale temporaries next to a locked
 * one, and the interface query.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "bvtest/ScopedFileSizeLimit.h"

namespace fs = std::filesystem;

namespace {

// Holds a doctype, a comment, a processing instruction, an unknown element with text content and
// escaped attribute text, none of which the entry API reaches, so a save must write them back as
// they are.
char const* const PROJECT = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Project>
<Project Version="2">
  <!-- kept by every save -->
  <AssemblySection Selected="Decoder">
    <Assembly Name="Decoder" Vendor="x&amp;y &lt;z&gt;">
      <FutureElement Unknown="1">text content</FutureElement>
    </Assembly>
  </AssemblySection>
  <?tool keep me?>
</Project>
)";

std::string readFile(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes, and a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(fs::path const& path, std::string const& text)
{
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << text;
}

class XmlStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "xdocument-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer that data() gives.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
        m_project = m_folder / "project.xml";
        writeFile(m_project, PROJECT);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Owner permissions come back first because one test makes the folder read-only, which
        // would make remove_all fail. Errors are ignored.
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_folder, ignored);
    }

    StorageRef load(fs::path const& path)
    {
        CMetaString name(path.c_str());
        return StorageRef(CreateXmlStorage(name));
    }

    std::set<std::string> folderContent() const
    {
        std::set<std::string> names;
        for (fs::directory_entry const& entry : fs::directory_iterator(m_folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Changes the document so that a save is visible in the file.
    static void touch(IXmlStorage* storage)
    {
        EntryRef root;
        ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
        // A new attribute makes every saved file differ from PROJECT.
        ASSERT_EQ(BV_OK, root->SetAttributeInt64("Saved", 1));
    }

    fs::path m_folder;
    fs::path m_project;
};

TEST_F(XmlStorageTest, UnreadableOrMalformedFilesGiveNoStorage)
{
    writeFile(m_folder / "broken.xml", "<Project><Open></Project>");
    writeFile(m_folder / "empty.xml", "");
    for (char const* name : {"broken.xml", "empty.xml", "missing.xml"}) {
        // An unclosed element, an empty file and a missing file all give no storage.
        EXPECT_FALSE(load(m_folder / name)) << name;
    }
    EXPECT_EQ(nullptr, CreateXmlStorageFromText("<a>"));
    EXPECT_EQ(nullptr, CreateXmlStorageFromText(nullptr));
}

TEST_F(XmlStorageTest, SaveKeepsWhatTheStorageDoesNotKnow)
{
    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    fs::path const copy = m_folder / "copy.xml";
    ASSERT_EQ(BV_OK, storage->Save(copy.c_str()));

    std::string const saved = readFile(copy);
    for (char const* kept : {"<!DOCTYPE Project>", "<!-- kept by every save -->",
                             "<?tool keep me?>", "Unknown=\"1\"", ">text content</FutureElement>",
                             "Vendor=\"x&amp;y &lt;z", "Saved=\"1\""}) {
        EXPECT_NE(std::string::npos, saved.find(kept)) << kept;
    }
    StorageRef reloaded = load(copy);
    ASSERT_TRUE(reloaded);
    // The reloaded text equals the text in memory, so the save lost nothing.
    EXPECT_EQ(TextOf(storage.get()), TextOf(reloaded.get()));
    EntryRef root;
    ASSERT_EQ(BV_OK, reloaded->GetRoot(root.receive()));
    EntryRef section;
    ASSERT_EQ(BV_OK, root->GetFirstChild("AssemblySection", section.receive()));
    EntryRef assembly;
    ASSERT_EQ(BV_OK, section->FindChildByName("Assembly", "Decoder", assembly.receive()));
    // Entities are decoded on reading, so the raw text "x&y <z>" comes back.
    EXPECT_EQ("x&y <z>", AttributeOf(assembly.get(), "Vendor"));
}

TEST_F(XmlStorageTest, SaveThroughSymbolicLinkReplacesTheFileBehindIt)
{
    fs::create_directory(m_folder / "real");
    fs::path const target = m_folder / "real" / "project.xml";
    fs::rename(m_project, target);
    // The link target is relative and resolves against the link's own folder.
    fs::create_symlink("real/project.xml", m_project);
    // Unusual permissions are set so the test can see that the replaced file kept them.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read);

    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    ASSERT_EQ(BV_OK, storage->Save(m_project.c_str()));

    // The link stays a link, and the new text lands in the real file behind it.
    EXPECT_TRUE(fs::is_symlink(m_project));
    EXPECT_NE(std::string::npos, readFile(target).find("Saved=\"1\""));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(target).permissions());
    EXPECT_EQ((std::set<std::string>{"project.xml"}),
              std::set<std::string>{fs::directory_iterator(m_folder / "real")->path()
                                        .filename().string()});
    // The top folder holds only the link and the real folder, with no temporary left next to the
    // link.
    EXPECT_EQ((std::set<std::string>{"project.xml", "real"}), folderContent());
}

TEST_F(XmlStorageTest, FailedSaveLeavesTheOldFileAndNoTemporary)
{
    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    // A folder named folder.xml cannot be replaced by a file.
    fs::create_directory(m_folder / "folder.xml");
    std::set<std::string> const before = folderContent();

    struct Case
    {
        char const* what;
        fs::path target;
    } const cases[] = {
        {"missing folder", m_folder / "missing" / "project.xml"},
        {"target is a folder", m_folder / "folder.xml"},
        {"empty path", fs::path()},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(BV_FAIL, storage->Save(c.target.c_str())) << c.what;
    }
    // Comparing with the listing from before shows that no failed save left a temporary behind.
    EXPECT_EQ(before, folderContent());
    EXPECT_EQ(PROJECT, readFile(m_project));
}

// A write cut short (a full disk, here a file-size limit that binds root
// too) must not reach the project file.
TEST_F(XmlStorageTest, WriteFailureMidwayLeavesTheOldFile)
{
    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    std::set<std::string> const before = folderContent();

    BVRESULT result = BV_OK;
    {
        // 32 bytes is far smaller than the document, so the write fails partway through. active()
        // confirms that the limit took hold, and it is lifted again at the end of the scope.
        ScopedFileSizeLimit const limit(32);
        ASSERT_TRUE(limit.active());
        result = storage->Save(m_project.c_str());
    }

    EXPECT_EQ(BV_FAIL, result);
    EXPECT_EQ(PROJECT, readFile(m_project));
    EXPECT_EQ(before, folderContent());
}

// The file itself stays writable, so only a save that goes through a new
// file in the folder is refused. Root ignores permissions: the save then
// runs in a child process that has become "nobody".
TEST_F(XmlStorageTest, SaveIntoReadOnlyFolderFails)
{
    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    // The file is writable for everyone, so only the missing write bit on the folder can make the
    // save fail.
    fs::permissions(m_project, fs::perms::all);
    fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);

    // The save runs in a child process, and its exit code tells the parent whether the privileges
    // were dropped and whether the save failed.
    pid_t const child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        // setgid comes before setuid because after setuid the process can no longer change its
        // group. A process that is not root needs no drop.
        bool const dropped = ::geteuid() != 0 || (::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0);
        BVRESULT const result = storage->Save(m_project.c_str());
        ::_exit(dropped && result == BV_FAIL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(PROJECT, readFile(m_project));
    EXPECT_EQ((std::set<std::string>{"project.xml"}), folderContent());
}

TEST_F(XmlStorageTest, EmptyStorageBuildsADocumentThatLoadsBack)
{
    StorageRef storage(CreateEmptyXmlStorage("Dictionary"));
    ASSERT_TRUE(storage);
    EntryRef root;
    ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    EXPECT_EQ("Dictionary", TagOf(root.get()));
    EntryRef first;
    // A new storage has only its root, with no element children yet.
    EXPECT_EQ(BV_NOTFOUND, root->GetFirstElement(first.receive()));
    EntryRef member;
    ASSERT_EQ(BV_OK, root->AppendChild("Member", member.receive()));
    ASSERT_EQ(BV_OK, member->SetAttribute("Name", "Device"));

    fs::path const path = m_folder / "dictionary.xml";
    ASSERT_EQ(BV_OK, storage->Save(path.c_str()));
    StorageRef reloaded = load(path);
    ASSERT_TRUE(reloaded);
    EntryRef reloadedRoot;
    ASSERT_EQ(BV_OK, reloaded->GetRoot(reloadedRoot.receive()));
    EntryRef device;
    EXPECT_EQ(BV_OK, reloadedRoot->FindChildByName("Member", "Device", device.receive()));
}

// A name the XML name rule refuses would be written, and the saved file
// could then not be loaded at all: every value in it would be lost.
TEST_F(XmlStorageTest, OnlyNamesThatLoadBackAreWritten)
{
    struct Case
    {
        char const* name;
        bool written;
    } const cases[] = {
        {"1abc", false}, {"a;b", false}, {"-x", false},   {".dot", false},  {"a(b)", false},
        {"a,b", false},  {"a@b", false}, {"a[b]", false}, {"a{b}", false},  {"a|b", false},
        {"a+b", false},  {"a*b", false}, {"a%b", false},  {"a#b", false},   {"a$b", false},
        {"a\\b", false}, {"a^b", false}, {"a`b", false},  {"a~b", false},   {"x", true},
        {"_x", true},    {":x", true},   {"x1", true},    {"a-b.c_d", true}, {"\xC3\xA9t\xC3\xA9", true},
    };
    StorageRef storage(CreateEmptyXmlStorage("Settings"));
    ASSERT_TRUE(storage);
    EntryRef root;
    ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    EntryRef keep;
    // Keep holds a value that must survive, showing that a refused name costs nothing already
    // stored.
    ASSERT_EQ(BV_OK, root->AppendChild("Keep", keep.receive()));
    ASSERT_EQ(BV_OK, keep->SetAttribute("Value", "kept"));
    for (Case const& c : cases) {
        BVRESULT const expected = c.written ? BV_OK : BV_FAIL;
        EntryRef child;
        EXPECT_EQ(expected, root->AppendChild(c.name, child.receive())) << c.name;
        EXPECT_EQ(expected, keep->SetAttribute(c.name, "v")) << c.name;
        EXPECT_EQ(expected, keep->SetAttributeInt64(c.name, 7)) << c.name;
        // The root tag of a new storage is checked by the same rule.
        StorageRef rooted(CreateEmptyXmlStorage(c.name));
        EXPECT_EQ(c.written, static_cast<bool>(rooted)) << c.name;
    }

    fs::path const path = m_folder / "settings.xml";
    ASSERT_EQ(BV_OK, storage->Save(path.c_str()));
    StorageRef reloaded = load(path);
    // On failure the file content is printed, to show what could not be read back.
    ASSERT_TRUE(reloaded) << readFile(path);
    EntryRef reloadedRoot;
    ASSERT_EQ(BV_OK, reloaded->GetRoot(reloadedRoot.receive()));
    EntryRef reloadedKeep;
    ASSERT_EQ(BV_OK, reloadedRoot->GetFirstChild("Keep", reloadedKeep.receive()));
    EXPECT_EQ("kept", AttributeOf(reloadedKeep.get(), "Value"));
    for (Case const& c : cases) {
        if (!c.written)
            continue;
        EntryRef child;
        EXPECT_EQ(BV_OK, reloadedRoot->GetFirstChild(c.name, child.receive())) << c.name;
        // SetAttributeInt64 ran after SetAttribute with "v", so the stored value is the replacing
        // "7".
        EXPECT_EQ("7", AttributeOf(reloadedKeep.get(), c.name)) << c.name;
    }
}

// A save killed before its rename leaves its temporary file behind; a board
// boots with the same process ids every time, so leftovers pile up under
// the names its next saves would take.
TEST_F(XmlStorageTest, SaveRemovesTheTemporariesThatInterruptedSavesLeft)
{
    std::string const pid = std::to_string(::getpid());
    // These names differ from the project's temporaries in their prefix, their leading dot or
    // their ending, and must survive the save.
    std::set<std::string> const others = {".other.xml.tmp-" + pid + "-0", "project.xml.tmp-1-0",
                                          ".project.xml.bak"};
    // 300 leftovers under this process id fill the names that a save by this process would try
    // next.
    for (int sequence = 0; sequence < 300; ++sequence)
        writeFile(m_folder / (".project.xml.tmp-" + pid + "-" + std::to_string(sequence)), "<Proj");
    // A leftover from another process id with a non-numeric suffix must be removed as well.
    writeFile(m_folder / ".project.xml.tmp-1-5f3a", "<Pro");
    for (std::string const& name : others)
        writeFile(m_folder / name, "other");

    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    ASSERT_EQ(BV_OK, storage->Save(m_project.c_str()));

    std::set<std::string> expected = others;
    expected.insert("project.xml");
    // Only the project's own temporaries are gone, and the save itself still went through.
    EXPECT_EQ(expected, folderContent());
    EXPECT_NE(std::string::npos, readFile(m_project).find("Saved=\"1\""));
}

// A temporary file whose save is still running (here: one the test holds
// locked, as a saving process does) is not stale and stays.
TEST_F(XmlStorageTest, SaveKeepsATemporaryThatAnotherSaveIsWriting)
{
    fs::path const running = m_folder / ".project.xml.tmp-1-running";
    writeFile(running, "<Pro");
    // flock works on a descriptor opened read-only. LOCK_NB makes the test fail at once instead of
    // waiting if the lock is taken.
    int const fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));

    StorageRef storage = load(m_project);
    ASSERT_TRUE(storage);
    touch(storage.get());
    EXPECT_EQ(BV_OK, storage->Save(m_project.c_str()));
    // The locked temporary stays after the save.
    EXPECT_EQ((std::set<std::string>{"project.xml", running.filename().string()}), folderContent());

    ::close(fd);
    // Closing the descriptor released the lock, so the next save removes the temporary.
    EXPECT_EQ(BV_OK, storage->Save(m_project.c_str()));
    EXPECT_EQ((std::set<std::string>{"project.xml"}), folderContent());
}

TEST_F(XmlStorageTest, StorageAnswersOnlyTheBaseInterface)
{
    StorageRef storage(CreateEmptyXmlStorage("Root"));
    ASSERT_TRUE(storage);
    void* base = nullptr;
    ASSERT_EQ(BV_OK, storage->QueryInterface(BVIID_IQueryInterface, &base));
    // Release returns 1, because the holder still owns the storage's other reference.
    EXPECT_EQ(1u, static_cast<IQueryInterface*>(base)->Release());
    // other starts out non-null so clearing it on a refused query is visible.
    void* other = &base;
    EXPECT_EQ(BV_NOINTERFACE, storage->QueryInterface(BVIID_IEventSink, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(BV_FAIL, storage->QueryInterface(BVIID_IQueryInterface, nullptr));
    EXPECT_EQ(BV_FAIL, storage->GetRoot(nullptr));
}

} // namespace
