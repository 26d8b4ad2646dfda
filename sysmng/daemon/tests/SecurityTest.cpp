// Certificates, the web user's digest file and the consent banner in a
// scratch root. The validation tool is a stand-in over Debian's openssl, the
// reference digest lines come from Debian's htdigest (apache2-utils).

#include "DaemonControl.h"
#include "SysMngSecurity.h"

#include "bvtest/RunCommand.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/StandInPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// Reads a whole file through TempDirectory::read; every test compares its result byte for byte
// with what it expects.
std::string readFile(std::string const& file) { return TempDirectory::read(file); }

// Binary mode with truncation makes the file hold exactly this content: no line ends are
// translated and nothing is left from an earlier case. The unnamed stream flushes and closes at
// the end of the statement.
void writeFile(std::string const& file, std::string const& content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// lstat makes a symbolic link report its own mode, not its target's. A missing file gives 0, which
// fails every permission check below. Callers mask with 07777 to drop the file-type bits.
mode_t modeOf(std::string const& file)
{
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Each test gets a scratch root holding tmp, mnt/conf, mnt/data and etc/lighttpd/certs, and a set
// of scripted programs under it whose calls are recorded for callsOf.
class SecurityTest : public ::testing::Test
{
protected:
    // Programs are registered before any test body runs, so every call from the daemon code finds
    // mkdir, cp, the validator and the web server script.
    SecurityTest() { addPrograms(); }

    // The stand-ins that do their job, also after a case made one fail.
    void addPrograms() const
    {
        // mkdir and cp pass all their arguments to the system binaries, so folders and copies
        // really appear under the scratch root.
        m_programs.add("mkdir", "exec /bin/mkdir \"$@\"");
        m_programs.add("cp", "exec /bin/cp \"$@\"");
        // The appliance's tool checks more; an X.509 certificate that
        // openssl reads is what these tests need.
        m_programs.add(kCertificateValidator,
                       "[ \"$1\" = file ] && exec openssl x509 -in \"$2\" -noout 2>/dev/null");
        // Registered with no script text. Cases that need a failing restart replace it with exit 1
        // and then call addPrograms again.
        m_programs.add(kWebServerScript);
    }

    // Maps a path constant into the scratch root, where the tests look for what the daemon
    // functions wrote.
    std::string at(const char* fixed) const { return m_root.path(fixed); }

    // Keeps only the recorded calls whose first element, the program name, matches. Their order is
    // kept, so tests can compare whole call sequences.
    Calls callsOf(std::string const& program) const
    {
        Calls out;
        for (auto const& call : m_programs.calls())
            if (call.front() == program)
                out.push_back(call);
        return out;
    }

    // Only these folders exist before each test; the certificate folder is made by the tests or by
    // the code under test.
    ScopedRoot m_root{"tmp", "mnt/conf", "mnt/data", "etc/lighttpd/certs"};
    // Declared after m_root, so it is built once the root exists and can be placed under the
    // root's own path.
    StandInPrograms m_programs{m_root.path("")};
};

// ---- certificate list -------------------------------------------------------

TEST_F(SecurityTest, TheCertificateListIsRewrittenAroundItsFirstEntry)
{
    struct Case {
        const char* what;
        const char* before;  // null: no list
        const char* name;    // null: remove the entry
        const char* after;
    };
    // In "entry after other lines" only the line whose first word is lighttpd.pem gets a new
    // second word; blank and other lines pass through. "bare name is no entry" shows that a key
    // without a value counts as no entry, so a new one is appended. "indented entry removed" shows
    // that blanks and tabs before the key are allowed.
    Case const cases[] = {
        {"no list", nullptr, "a.pem", "lighttpd.pem a.pem\n"},
        {"no list, no name", nullptr, nullptr, ""},
        {"entry after other lines", "x y\n\nlighttpd.pem old.pem\nz\n", "new.pem",
         "x y\n\nlighttpd.pem new.pem\nz\n"},
        {"second entry dropped", "lighttpd.pem one\nmid\n\tlighttpd.pem two\n", "n",
         "lighttpd.pem n\nmid\n"},
        {"no entry: appended", "other\n", "n", "other\nlighttpd.pem n\n"},
        {"bare name is no entry", "lighttpd.pem\n", "n", "lighttpd.pem\nlighttpd.pem n\n"},
        {"entry without value replaced", "lighttpd.pem \nrest\n", "n", "lighttpd.pem n\nrest\n"},
        {"indented entry removed", "a\n  \tlighttpd.pem\told b\n\n", nullptr, "a\n\n"},
        {"every entry removed", "lighttpd.pem a\nlighttpd.pem b\n", nullptr, ""},
        {"other stored names kept", "server.key k.pem\n", nullptr, "server.key k.pem\n"},
    };
    // No fixture makes the certificate folder; without it no case could write the list.
    fs::create_directories(at(kCertificateFolder));
    for (Case const& c : cases) {
        // Each case starts from its own list, or from none, so no case sees another case's output.
        fs::remove(at(kCertificateList));
        if (c.before)
            writeFile(at(kCertificateList), c.before);
        // A null name removes every lighttpd.pem entry. With no list and a null name the result is
        // an empty file, not a missing one, as the second case expects.
        EXPECT_EQ(update_certificate_list(c.name), 0) << c.what;
        EXPECT_EQ(readFile(at(kCertificateList)), c.after) << c.what;
        // The rewrite goes through a temporary file that must be gone afterwards.
        EXPECT_FALSE(fs::exists(at(kCertificateListTemp))) << c.what;
    }
}

TEST_F(SecurityTest, TheCertificateNameIsTheFirstEntryWithAValue)
{
    struct Case {
        const char* list;  // null: no list
        std::size_t size;
        int result;
        const char* name;
    };
    // The size counts the terminator, so size 4 with the value abcdef gives abc. An entry with a
    // blank value is skipped in favour of a later one. A trailing carriage return and any extra
    // words are not part of the name. No list, or no entry with a value, gives 1.
    Case const cases[] = {
        {nullptr, 255, 1, ""},
        {"other\n", 255, 1, ""},
        {"lighttpd.pem a.pem\n", 255, 0, "a.pem"},
        {"lighttpd.pem \nlighttpd.pem b.pem\n", 255, 0, "b.pem"},
        {"x\n lighttpd.pem\tc.pem extra\r\n", 255, 0, "c.pem"},
        {"lighttpd.pem\n", 255, 1, ""},
        {"lighttpd.pem abcdef\n", 4, 0, "abc"},
    };
    fs::create_directories(at(kCertificateFolder));
    for (Case const& c : cases) {
        fs::remove(at(kCertificateList));
        if (c.list)
            writeFile(at(kCertificateList), c.list);
        // The buffer starts empty so that a failed lookup is seen to leave it empty. Every case
        // passes at most 255, the buffer's real size.
        char buffer[255] = "";
        EXPECT_EQ(get_certificate(buffer, c.size), c.result) << (c.list ? c.list : "none");
        EXPECT_STREQ(buffer, c.name) << (c.list ? c.list : "none");
    }
}

// ---- installing and resetting certificates ----------------------------------

class CertificateTest : public SecurityTest
{
protected:
    // Builds a real self-signed EC certificate and key for each test, so openssl in the validator
    // accepts it. Concatenating them puts the certificate and the private key in one file, as an
    // upload would.
    CertificateTest()
    {
        // Without openssl, m_certificate stays empty and SetUp skips the test instead of failing
        // it.
        if (!haveProgram("openssl"))
            return;
        std::string const dir = m_root.path("keys");
        fs::create_directories(dir);
        int status = -1;
        // -nodes leaves the key unencrypted. Output is silenced and only the exit status is used.
        runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-subj /CN=decoder -days 2 -keyout '" + dir + "/key.pem' -out '" + dir +
                       "/cert.pem' >/dev/null 2>&1",
                   &status);
        if (status == 0)
            m_certificate = readFile(dir + "/cert.pem") + readFile(dir + "/key.pem");
    }

    // The skip is decided here, after the constructor has tried to build the certificate.
    void SetUp() override
    {
        if (m_certificate.empty())
            GTEST_SKIP() << "openssl could not make a certificate";
    }

    // Uploads land in mnt/data, the folder whose files set_certificate accepts, as the
    // outside-path test shows.
    std::string upload(std::string const& name, std::string const& content) const
    {
        std::string const file = m_root.path("mnt/data/" + name);
        writeFile(file, content);
        return file;
    }

    std::string m_certificate;
};

// On success the upload is validated once, copied to the stored and active locations, listed under
// its own base name, and followed by exactly one restart.
TEST_F(CertificateTest, AValidUploadIsInstalledListedAndTheWebServerRestarted)
{
    std::string const file = upload("site.pem", m_certificate);
    ASSERT_EQ(set_certificate(file.c_str()), 0);
    EXPECT_EQ(readFile(at(kStoredCertificate)), m_certificate);
    EXPECT_EQ(readFile(at(kActiveCertificate)), m_certificate);
    EXPECT_EQ(modeOf(at(kActiveCertificate)) & 07777, 0600u) << "it holds the private key";
    EXPECT_EQ(readFile(at(kCertificateList)), "lighttpd.pem site.pem\n");
    EXPECT_EQ(callsOf(kCertificateValidator), (Calls{{kCertificateValidator, "file", file}}));
    EXPECT_EQ(callsOf(kWebServerScript), (Calls{{kWebServerScript, "restart"}}));
    // The upload itself is removed after installing.
    EXPECT_FALSE(fs::exists(file));

    // get_certificate reads back the list that set_certificate wrote, so both must agree on the
    // entry format.
    char name[255] = "";
    ASSERT_EQ(get_certificate(name, sizeof name), 0);
    EXPECT_STREQ(name, "site.pem");
}

TEST_F(CertificateTest, TheUploadIsDeletedInEveryOutcome)
{
    struct Case {
        const char* what;
        const char* failing;  // the program that fails, or null
        bool valid;
        int result;
        bool stored;  // the new certificate reached the settings folder
    };
    // stored is true for a failed restart: the copy is made before the restart, yet
    // set_certificate still returns 1. A failing mkdir or cp leaves nothing stored.
    Case const cases[] = {
        {"installed", nullptr, true, 0, true},
        {"not a certificate", nullptr, false, 1, false},
        {"folder not made", "mkdir", true, 1, false},
        {"copy failed", "cp", true, 1, false},
        {"restart failed", kWebServerScript, true, 1, true},
    };
    for (Case const& c : cases) {
        // Removing the whole folder makes mkdir needed in every case, so a failing mkdir really
        // takes effect.
        fs::remove_all(at(kCertificateFolder));
        // Replacing one program with exit 1 makes only that step fail.
        if (c.failing)
            m_programs.add(c.failing, "exit 1");
        std::string const file = upload("c.pem", c.valid ? m_certificate : "not a certificate");
        EXPECT_EQ(set_certificate(file.c_str()), c.result) << c.what;
        EXPECT_FALSE(fs::exists(file)) << c.what;
        EXPECT_EQ(fs::exists(at(kStoredCertificate)), c.stored) << c.what;
        // Re-registers every program, undoing the failing one before the next case.
        addPrograms();
    }
}

// The paths lead outside mnt/data, through a link, through .., to a folder, to nothing, or are
// empty. Each is refused before any program runs.
TEST_F(CertificateTest, APathOutsideTheUploadFolderIsNeverTouched)
{
    std::string const outside = m_root.path("mnt/conf/precious.pem");
    writeFile(outside, m_certificate);
    std::string const link = m_root.path("mnt/data/link.pem");
    fs::create_symlink(outside, link);
    fs::create_directories(m_root.path("mnt/data/sub"));
    std::string const cases[] = {
        outside,
        link,
        m_root.path("mnt/data/../conf/precious.pem"),
        m_root.path("mnt/data/sub/../../conf/precious.pem"),
        m_root.path("mnt/data/sub"),
        m_root.path("mnt/data/missing.pem"),
        "",
    };
    for (std::string const& path : cases) {
        EXPECT_EQ(set_certificate(path.c_str()), 1) << path;
        // The record of calls grows across iterations, so an empty record also confirms every
        // earlier case.
        EXPECT_TRUE(m_programs.calls().empty()) << path;
    }
    EXPECT_EQ(set_certificate(nullptr), 1);
    EXPECT_EQ(readFile(outside), m_certificate);
    // The link itself survives; only a valid upload is deleted.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(at(kStoredCertificate)));
}

TEST_F(CertificateTest, AnUploadNameReachesTheToolsAsOneArgument)
{
    // The name holds a semicolon, a command substitution and a quote. Had any tool run it through
    // a shell, touch would create x in the working directory or in the root.
    std::string const file = upload("a;$(touch${IFS}x)'.pem", m_certificate);
    ASSERT_EQ(set_certificate(file.c_str()), 0);
    EXPECT_EQ(callsOf(kCertificateValidator), (Calls{{kCertificateValidator, "file", file}}));
    // cp gets -f, the upload path and the stored path as separate arguments.
    EXPECT_EQ(callsOf("cp"), (Calls{{"cp", "-f", file, at(kStoredCertificate)}}));
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists(m_root.path("x")));
}

// The list could not give such a name back whole: nothing is installed.
TEST_F(CertificateTest, AnUploadNameWithABlankOrALineEndIsRefused)
{
    // The third name, if listed, would put a second lighttpd.pem line into the list.
    for (const char* name : {"my site.pem", "my\tsite.pem", "site.pem\nlighttpd.pem x"}) {
        std::string const file = upload(name, m_certificate);
        EXPECT_EQ(set_certificate(file.c_str()), 1) << name;
        EXPECT_FALSE(fs::exists(file)) << name;
        EXPECT_FALSE(fs::exists(at(kStoredCertificate))) << name;
        // No list is created either, so the refusal comes before any list update.
        EXPECT_FALSE(fs::exists(at(kCertificateList))) << name;
        EXPECT_TRUE(callsOf(kWebServerScript).empty()) << name;
    }
}

// The kept certificate holds the private key; an earlier one that was open
// to every user is closed too.
TEST_F(CertificateTest, TheKeptCertificateIsReadableByTheServiceAlone)
{
    fs::create_directories(at(kCertificateFolder));
    writeFile(at(kStoredCertificate), "older certificate");
    // The older file is made readable by group and others, so the test sees set_certificate
    // tighten an existing file, not only create one with 0600.
    fs::permissions(at(kStoredCertificate), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
    std::string const file = upload("site.pem", m_certificate);
    // A readable upload must not pass its mode on to the kept copy.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(set_certificate(file.c_str()), 0);
    EXPECT_EQ(readFile(at(kStoredCertificate)), m_certificate);
    EXPECT_EQ(modeOf(at(kStoredCertificate)) & 07777, 0600u);

    // Second round: with no older file the kept copy is created anew and must still be 0600.
    fs::remove(at(kStoredCertificate));
    ASSERT_EQ(set_certificate(upload("site.pem", m_certificate).c_str()), 0);
    EXPECT_EQ(modeOf(at(kStoredCertificate)) & 07777, 0600u) << "made new";
}

// Secrets an earlier software kept open to every user are closed.
TEST_F(SecurityTest, KeptSecretsLeftOpenAreClosed)
{
    // With neither file present the call succeeds, so a fresh system is no error.
    EXPECT_EQ(close_kept_secrets(), 0) << "neither file is there";
    fs::create_directories(at(kCertificateFolder));
    auto const open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read;
    for (const char* kept : {kStoredCertificate, kStoredWebUserFile}) {
        writeFile(at(kept), "secret");
        fs::permissions(at(kept), open);
    }
    // A file outside the settings folder, reached only through the link planted at the kept web
    // user file.
    std::string const victim = m_root.path("victim");
    writeFile(victim, "not ours");
    fs::permissions(victim, open);
    fs::remove(at(kStoredWebUserFile));
    fs::create_symlink(victim, at(kStoredWebUserFile));

    // The link makes the call report failure, yet the certificate is still closed and the linked
    // file keeps 0644: each file is handled on its own and the link is not followed.
    EXPECT_NE(close_kept_secrets(), 0) << "a link is not followed";
    EXPECT_EQ(modeOf(at(kStoredCertificate)) & 07777, 0600u);
    EXPECT_EQ(modeOf(victim) & 07777, 0644u);

    // With a plain file in place again the call succeeds, changes only the mode and leaves the
    // content.
    fs::remove(at(kStoredWebUserFile));
    writeFile(at(kStoredWebUserFile), "digest");
    fs::permissions(at(kStoredWebUserFile), open);
    EXPECT_EQ(close_kept_secrets(), 0);
    EXPECT_EQ(modeOf(at(kStoredWebUserFile)) & 07777, 0600u);
    EXPECT_EQ(readFile(at(kStoredWebUserFile)), "digest");
}

TEST_F(CertificateTest, APlantedLinkInTmpIsReplacedNotFollowed)
{
    std::string const victim = m_root.path("victim");
    writeFile(victim, "keep me");
    // A link at the active certificate's place in tmp. Installing must replace the link with a
    // regular file instead of writing through it.
    fs::create_symlink(victim, at(kActiveCertificate));
    ASSERT_EQ(set_certificate(upload("site.pem", m_certificate).c_str()), 0);
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(at(kActiveCertificate)));
    EXPECT_EQ(readFile(at(kActiveCertificate)), m_certificate);
}

TEST_F(CertificateTest, ResetReturnsToTheDefaultCertificate)
{
    writeFile(at(kDefaultCertificate), "default");
    ASSERT_EQ(set_certificate(upload("site.pem", m_certificate).c_str()), 0);
    // An extra line before the entry shows that reset drops only the lighttpd.pem entry and keeps
    // the rest.
    writeFile(at(kCertificateList), "keep\n" + readFile(at(kCertificateList)));
    // Clearing the record lets the restart check count only reset's own call.
    m_programs.clear();

    ASSERT_EQ(reset_certificate(), 0);
    EXPECT_EQ(readFile(at(kCertificateList)), "keep\n");
    EXPECT_FALSE(fs::exists(at(kStoredCertificate)));
    EXPECT_EQ(readFile(at(kActiveCertificate)), "default");
    EXPECT_EQ(callsOf(kWebServerScript), (Calls{{kWebServerScript, "restart"}}));
    char name[255] = "";
    // With the entry gone, get_certificate returns 1.
    EXPECT_EQ(get_certificate(name, sizeof name), 1);

    // With nothing uploaded, reset still succeeds as long as the default exists and the restart
    // works.
    EXPECT_EQ(reset_certificate(), 0) << "without an uploaded certificate";

    m_programs.add(kWebServerScript, "exit 1");
    EXPECT_EQ(reset_certificate(), 1) << "the restart failed";
    addPrograms();
    // The restart works again, so the missing default alone causes this failure.
    fs::remove(at(kDefaultCertificate));
    EXPECT_EQ(reset_certificate(), 1) << "no default certificate";
}

// ---- web user ---------------------------------------------------------------

class WebUserTest : public SecurityTest
{
protected:
    // setsid is needed by htdigestLine to run htdigest without a terminal.
    void SetUp() override
    {
        if (!haveProgram("htdigest") || !haveProgram("setsid"))
            GTEST_SKIP() << "htdigest (apache2-utils) is not installed";
    }

    // The line Debian's htdigest writes for the web user with this password.
    std::string htdigestLine(std::string const& password, std::string const& realm = kWebRealm,
                             std::string const& user = kWebUser) const
    {
        // Each call overwrites the same reference file, and -c creates it fresh, so the result
        // holds exactly one line. The password and names are single-quoted into a shell command;
        // no test passes a quote in them.
        std::string const file = m_root.path("reference.htdigest");
        fs::remove(file);
        int status = -1;
        // Without a controlling terminal htdigest reads the password twice
        // from its input.
        runCommand("printf '%s\\n%s\\n' '" + password + "' '" + password +
                       "' | setsid htdigest -c '" + file + "' '" + realm + "' '" + user +
                       "' >/dev/null 2>&1",
                   &status);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(status, 0) << "htdigest";
        return readFile(file);
    }
};

TEST_F(WebUserTest, APasswordChangeWritesTheLineHtdigestWrites)
{
    // Two entries that differ from the web user in user or realm. The first ends in CRLF, which
    // the rewrite turns into LF, as the expected text shows.
    std::string const others = "admin:Yaro Lumo Dec:0123456789abcdef0123456789abcdef\r\n"
                               "user:Other Realm:0123456789abcdef0123456789abcdef\n";
    writeFile(at(kWebUserFile), others + htdigestLine("old secret"));
    // The working file starts owner-only; afterwards it must be 0644, so the change sets the mode
    // instead of keeping the old one.
    fs::permissions(at(kWebUserFile), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(change_password("old secret", "new secret"), 0);
    std::string const expected = "admin:Yaro Lumo Dec:0123456789abcdef0123456789abcdef\n"
                                 "user:Other Realm:0123456789abcdef0123456789abcdef\n" +
                                 htdigestLine("new secret");
    // The working file and the kept copy end up identical, the kept copy under 0600.
    EXPECT_EQ(readFile(at(kWebUserFile)), expected);
    EXPECT_EQ(readFile(at(kStoredWebUserFile)), expected);
    EXPECT_FALSE(fs::exists(at(kStoredWebUserTemp)));
    EXPECT_EQ(modeOf(at(kWebUserFile)) & 07777, 0644u) << "the web server reads it";
    EXPECT_EQ(modeOf(at(kStoredWebUserFile)) & 07777, 0600u) << "a digest opens the login";
    EXPECT_EQ(check_password("new secret"), 0);
    EXPECT_NE(check_password("old secret"), 0);
}

TEST_F(WebUserTest, AFailedChangeLeavesBothFilesByteForByte)
{
    // A junk line and a short entry show that a failed change leaves even the lines a successful
    // change would drop.
    std::string const working = "junk line\nuser:Yaro Lumo Dec:short\r\n" + htdigestLine("right");
    struct Case {
        const char* what;
        const char* current;
        const char* replacement;
    };
    // An empty current password is refused here because the stored digest is for another password;
    // the empty-password test shows it is accepted when the digest is for the empty string.
    Case const cases[] = {
        {"wrong current password", "wrong", "new"},
        {"both empty", "", ""},
        {"empty current for a set password", "", "new"},
    };
    // The kept copy holds arbitrary content that any change would overwrite, so any write to it
    // shows.
    writeFile(at(kStoredWebUserFile), "stored\n");
    for (Case const& c : cases) {
        writeFile(at(kWebUserFile), working);
        EXPECT_EQ(change_password(c.current, c.replacement), 1) << c.what;
        EXPECT_EQ(readFile(at(kWebUserFile)), working) << c.what;
        EXPECT_EQ(readFile(at(kStoredWebUserFile)), "stored\n") << c.what;
        EXPECT_FALSE(fs::exists(at(kStoredWebUserTemp))) << c.what;
    }
    // Without a working file the change fails and creates neither a working file nor a new kept
    // copy.
    fs::remove(at(kWebUserFile));
    EXPECT_EQ(change_password("right", "new"), 1) << "no working file";
    EXPECT_FALSE(fs::exists(at(kWebUserFile)));
    EXPECT_EQ(readFile(at(kStoredWebUserFile)), "stored\n");
}

TEST_F(WebUserTest, TheEmptyPasswordIsAPasswordLikeAnyOther)
{
    writeFile(at(kWebUserFile), htdigestLine(""));
    ASSERT_EQ(change_password("", "set"), 0);
    EXPECT_EQ(readFile(at(kWebUserFile)), htdigestLine("set"));
    ASSERT_EQ(change_password("set", ""), 0);
    EXPECT_EQ(readFile(at(kWebUserFile)), htdigestLine(""));
}

TEST_F(WebUserTest, LinesThatAreNoEntryAreDropped)
{
    std::string const line = htdigestLine("pw");
    // Neither of the first two lines is a full entry, and a blank line follows the user's line.
    // After the change only the web user's new line remains.
    writeFile(at(kWebUserFile), "short:a:b\nno colons at all in this line of text here\n" + line +
                                    "\n");
    ASSERT_EQ(change_password("pw", "pw2"), 0);
    EXPECT_EQ(readFile(at(kWebUserFile)), htdigestLine("pw2"));
}

TEST_F(WebUserTest, APlantedLinkInTmpIsReplacedNotFollowed)
{
    std::string const victim = m_root.path("victim");
    writeFile(victim, htdigestLine("pw"));
    // As with the certificate, the link at the working file is replaced and the linked file keeps
    // the old digest.
    fs::create_symlink(victim, at(kWebUserFile));
    ASSERT_EQ(change_password("pw", "pw2"), 0);
    EXPECT_EQ(readFile(victim), htdigestLine("pw"));
    EXPECT_FALSE(fs::is_symlink(at(kWebUserFile)));
    EXPECT_EQ(readFile(at(kWebUserFile)), htdigestLine("pw2"));
}

TEST_F(WebUserTest, CheckPasswordFindsOnlyTheWebUsersEntry)
{
    // The web user in another realm, another user in the web realm, and the web user itself: only
    // the third may match.
    writeFile(at(kWebUserFile), htdigestLine("a", "Other Realm") + htdigestLine("b", kWebRealm,
                                                                                "admin") +
                                    htdigestLine("c"));
    struct Case {
        const char* password;
        bool matches;
    };
    // "C" shows that passwords are compared case-sensitively; the empty password fails because the
    // stored digest is for c.
    Case const cases[] = {{"c", true}, {"a", false}, {"b", false}, {"", false}, {"C", false}};
    for (Case const& c : cases)
        EXPECT_EQ(check_password(c.password) == 0, c.matches) << c.password;
    fs::remove(at(kWebUserFile));
    // Without the file every check fails.
    EXPECT_NE(check_password("c"), 0);
}

TEST(Md5Sum, WritesOnlyIntoRoomForTheDigest)
{
    // The output needs 33 bytes, 32 hex digits and a terminator. A 32-byte buffer is refused with
    // 1 and left untouched.
    char out[40] = "untouched";
    EXPECT_EQ(md5sum("abc", 3, out, 33), 0);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    char small[32] = "untouched";
    EXPECT_EQ(md5sum("abc", 3, small, sizeof small), 1);
    EXPECT_STREQ(small, "untouched");
}

// ---- consent banner ---------------------------------------------------------

TEST_F(SecurityTest, TheBannerSwitchIsTheNameOfItsFile)
{
    struct Case {
        const char* what;
        std::string text;
        int enabled;
    };
    // The flag chooses which of two files holds the text, and the other file is removed, so at
    // most one exists. A carriage return, a control byte or an empty text is kept as given.
    Case const cases[] = {
        {"on", "Authorised users only.\r\nBinary \x01 kept", 1},
        {"off, text kept", "Switched off", 0},
        {"on, empty", "", 1},
        {"off, empty", "", 0},
    };
    for (Case const& c : cases) {
        ASSERT_EQ(store_consent_banner(c.text.data(), c.text.size(), c.enabled), 0) << c.what;
        std::string const kept = at(c.enabled ? kBannerOn : kBannerOff);
        std::string const other = at(c.enabled ? kBannerOff : kBannerOn);
        EXPECT_EQ(readFile(kept), c.text) << c.what;
        EXPECT_FALSE(fs::exists(other)) << c.what;
        EXPECT_FALSE(fs::exists(at(kBannerTemp))) << c.what;
        // Room for 8192 characters and a terminator, the banner size the apply test uses.
        char text[8193];
        int enabled = -1;
        ASSERT_EQ(get_consent_banner(text, sizeof text, &enabled), 0) << c.what;
        // The text comes back as a C string, so it is compared up to the first NUL, or whole when
        // it has none.
        EXPECT_EQ(std::string(text), c.text.substr(0, c.text.find('\0'))) << c.what;
        EXPECT_EQ(enabled, c.enabled) << c.what;
    }
}

TEST_F(SecurityTest, ReadingTheBannerWithoutFilesOrWithASmallBuffer)
{
    // With neither file present the call succeeds, clears the old x and reports the banner
    // disabled.
    char text[8] = "x";
    int enabled = -1;
    ASSERT_EQ(get_consent_banner(text, sizeof text, &enabled), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(enabled, 0);

    writeFile(at(kBannerOn), "abcdefghij");
    // Size 4 keeps three characters and the terminator: abc.
    ASSERT_EQ(get_consent_banner(text, 4, &enabled), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(enabled, 1);
    // A null text or a null flag pointer is refused with 1.
    EXPECT_EQ(get_consent_banner(nullptr, 4, &enabled), 1);
    EXPECT_EQ(get_consent_banner(text, sizeof text, nullptr), 1);
}

TEST_F(SecurityTest, ABannerThatCannotBeWrittenLeavesTheOldOne)
{
    ASSERT_EQ(store_consent_banner("old", 3, 1), 0);
    // With a folder at the temporary's path the store fails before it touches the old banner, so
    // the switch does not move.
    fs::create_directories(at(kBannerTemp));  // a folder where the file would go
    EXPECT_EQ(store_consent_banner("new", 3, 0), 1);
    EXPECT_EQ(readFile(at(kBannerOn)), "old");
    EXPECT_FALSE(fs::exists(at(kBannerOff)));
}

TEST_F(SecurityTest, ApplyingTheBannerWritesOnlyAChange)
{
    DaemonControl control;
    security_params_t record{};
    std::string const text(8192, 'b');
    std::memcpy(record.bannerText, text.data(), text.size());
    // 7 is stored and reported as 1: any nonzero value enables the banner.
    record.isBannerEnabled = 7;

    ASSERT_EQ(apply_consent_banner(control, record), 0);
    EXPECT_EQ(readFile(at(kBannerOn)), text);
    EXPECT_EQ(control.security.bannerEnabled, 1u);
    EXPECT_EQ(std::string(control.security.bannerText), text);

    // Removing the file shows whether the next apply writes again; the same text and flag cause no
    // write.
    fs::remove(at(kBannerOn));
    record.isBannerEnabled = 1;
    ASSERT_EQ(apply_consent_banner(control, record), 0);
    EXPECT_FALSE(fs::exists(at(kBannerOn))) << "the same banner is not written again";

    // A text that fills the whole field, terminator included, is cut to
    // 8192 characters: the same banner again.
    record.bannerText[8192] = 'x';
    ASSERT_EQ(apply_consent_banner(control, record), 0);
    EXPECT_FALSE(fs::exists(at(kBannerOn)));

    // Changing only the flag is a change, so the text moves to the off file.
    record.isBannerEnabled = 0;
    ASSERT_EQ(apply_consent_banner(control, record), 0);
    EXPECT_EQ(readFile(at(kBannerOff)), text);
    EXPECT_EQ(control.security.bannerEnabled, 0u);

    // Blocking the temporary again makes the store fail, and the control keeps the text last
    // written.
    fs::create_directories(at(kBannerTemp));
    std::strcpy(record.bannerText, "refused");
    EXPECT_EQ(apply_consent_banner(control, record), 1);
    EXPECT_EQ(std::string(control.security.bannerText), text) << "a failed store keeps the old";
}

}  // namespace
