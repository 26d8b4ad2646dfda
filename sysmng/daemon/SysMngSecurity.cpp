#include "SysMngSecurity.h"

#include "SysMngProgramRunner.h"
#include "SysMngSystemCommands.h"

#include "Md5.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kCertificateEntry = "lighttpd.pem";
constexpr std::size_t kListLineSize = 1024;
constexpr std::size_t kDigestTextSize = 1024;
constexpr std::size_t kDigestSize = 40;
constexpr std::size_t kShortestUserLine = 36;
constexpr mode_t kCertificateMode = 0600;
// The web server reads the user file on every request, after it has given
// up its root rights.
constexpr mode_t kWebUserMode = 0644;
// The kept certificate holds its private key, and a digest opens the web
// user's login as the password does: only the service reads them.
constexpr mode_t kSecretMode = 0600;
constexpr mode_t kPlainMode = 0644;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string path(const char* fixed) { return sp_path(fixed); }

// A new file at `where`, made after whatever was there is removed, so that
// nothing is written through a link or into someone else's file.
File createFresh(std::string const& where, mode_t mode = kPlainMode)
{
    ::unlink(where.c_str());
    int const fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
    if (fd < 0)
        return nullptr;
    File file(::fdopen(fd, "w"));
    if (!file)
        ::close(fd);
    return file;
}

// Closes a written file; false when anything it held could not be written.
bool finish(File& file)
{
    bool const failed = std::ferror(file.get()) != 0;
    return std::fclose(file.release()) == 0 && !failed;
}

std::optional<std::string> readWhole(std::string const& from)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return content;
}

// Puts a copy of `source` at `destination` (a file in "/tmp" that the web
// server reads): written under a fresh unguessable name with the service's
// own owner and the given mode, then renamed over the old entry.
int installWorkingCopy(std::string const& source, std::string const& destination, mode_t mode)
{
    std::optional<std::string> const content = readWhole(source);
    if (!content)
        return 1;
    std::string fresh = destination + ".XXXXXX";
    int const fd = ::mkstemp(fresh.data());
    if (fd < 0)
        return 1;
    bool ok = ::fchown(fd, ::geteuid(), ::getegid()) == 0 && ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < content->size();) {
        ssize_t const wrote = ::write(fd, content->data() + done, content->size() - done);
        ok = wrote > 0;
        done += ok ? std::size_t(wrote) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && system_move_file(fresh.c_str(), destination.c_str()) == 0)
        return 0;
    ::unlink(fresh.c_str());
    return 1;
}

// Where the value of a certificate entry begins in `line`, or npos when the
// line is no entry.
std::size_t certificateValue(std::string const& line)
{
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, std::strlen(kCertificateEntry),
                                                kCertificateEntry) != 0)
        return std::string::npos;
    at += std::strlen(kCertificateEntry);
    if (at + 1 >= line.size() || (line[at] != ' ' && line[at] != '\t'))
        return std::string::npos;
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? line.size() : at;
}

std::string certificateName(std::string const& line, std::size_t valueAt)
{
    std::size_t const end = line.find_first_of(" \t\r\n", valueAt);
    return line.substr(valueAt, end == std::string::npos ? std::string::npos : end - valueAt);
}

// Reads a text file line by line through a buffer of `size` bytes, so a
// longer line comes as several.
template <typename Handle>
void forEachLine(std::FILE* file, std::size_t size, Handle&& handle)
{
    std::string buffer(size, '\0');
    while (file && std::fgets(buffer.data(), int(size), file))
        if (!handle(std::string(buffer.c_str())))
            return;
}

bool webUserDigest(const char* password, char (&digest)[kDigestSize])
{
    char text[kDigestTextSize];
    int const length = std::snprintf(text, sizeof text, "%s:%s:%s", kWebUser, kWebRealm,
                                     password);
    if (length < 0)
        return false;
    std::size_t const used = std::min(std::size_t(length), sizeof text - 1);
    return md5sum(text, used, digest, sizeof digest) == 0;
}

struct UserEntry {
    std::string user;
    std::string realm;
    std::string digest;
};

std::optional<UserEntry> userEntry(std::string line)
{
    line.resize(std::min(line.find_first_of("\r\n"), line.size()));
    std::size_t const first = line.find(':');
    std::size_t const second = first == std::string::npos ? first : line.find(':', first + 1);
    if (line.size() < kShortestUserLine || second == std::string::npos)
        return std::nullopt;
    return UserEntry{line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)};
}

bool isWebUser(UserEntry const& entry, const char* digest)
{
    return entry.user == kWebUser && entry.realm == kWebRealm && entry.digest == digest;
}

}  // namespace

int md5sum(const void* data, std::size_t length, char* out, std::size_t out_size)
{
    if (!data && length)
        return 1;
    return md5_hex(data, length, out, out_size) ? 0 : 1;
}

int restart_web_server() { return sysmng_run({kWebServerScript, "restart"}); }

int update_certificate_list(const char* name)
{
    std::string const list = path(kCertificateList);
    std::string const temp = path(kCertificateListTemp);
    File in(std::fopen(list.c_str(), "r"));
    File out = createFresh(temp);
    if (!out) {
        ::unlink(temp.c_str());
        return 1;
    }
    bool written = false;  // the entry's place is taken (by the new line or by nothing)
    bool ok = true;
    forEachLine(in.get(), kListLineSize, [&](std::string const& line) {
        bool const entry = certificateValue(line) != std::string::npos;
        if (!entry)
            ok = std::fputs(line.c_str(), out.get()) >= 0;
        else if (!written && name)
            ok = std::fprintf(out.get(), "%s %s\n", kCertificateEntry, name) >= 0;
        written = written || entry;
        return ok;
    });
    if (ok && name && !written)
        ok = std::fprintf(out.get(), "%s %s\n", kCertificateEntry, name) >= 0;
    in.reset();
    ok = finish(out) && ok;
    if (!ok || system_move_file(temp.c_str(), list.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 1;
    }
    return 0;
}

int get_certificate(char* buffer, std::size_t size)
{
    if (!buffer || !size)
        return 1;
    File in(std::fopen(path(kCertificateList).c_str(), "r"));
    if (!in)
        return 1;
    std::string found;
    forEachLine(in.get(), kListLineSize, [&](std::string const& line) {
        std::size_t const at = certificateValue(line);
        if (at != std::string::npos)
            found = certificateName(line, at);
        return found.empty();
    });
    if (found.empty())
        return 1;
    std::size_t const length = std::min(found.size(), size - 1);
    std::memcpy(buffer, found.data(), length);
    buffer[length] = '\0';
    return 0;
}

namespace {

// Copies the upload over the kept certificate with the copy command, into
// a file that only the service may read from its first byte on: cp keeps
// the mode of a destination that is there.
int keepCertificate(std::string const& upload, std::string const& stored)
{
    bool const existed = ::access(stored.c_str(), F_OK) == 0;
    int const fd =
        ::open(stored.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSecretMode);
    bool const made = fd >= 0 && ::fchmod(fd, kSecretMode) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!made)
        return 1;
    if (system_copy_file(upload.c_str(), stored.c_str()) != 0) {
        if (!existed)
            ::unlink(stored.c_str());
        return 1;
    }
    return ::chmod(stored.c_str(), kSecretMode) == 0 ? 0 : 1;
}

}  // namespace

int set_certificate(const char* uploaded)
{
    std::string canonical;
    if (!sysmng_upload_file(uploaded, canonical))
        return 1;
    std::string const stored = path(kStoredCertificate);
    std::string const name = canonical.substr(canonical.rfind('/') + 1);
    // The list reads a name up to its first blank or line end: a name
    // holding one would come back cut, or as lines of its own.
    bool const listable = name.find_first_of(" \t\r\n") == std::string::npos;
    bool const installed =
        listable && sysmng_run({kCertificateValidator, "file", canonical}) == 0 &&
        system_create_dir(path(kCertificateFolder).c_str()) == 0 &&
        keepCertificate(canonical, stored) == 0 &&
        installWorkingCopy(stored, path(kActiveCertificate), kCertificateMode) == 0 &&
        update_certificate_list(name.c_str()) == 0 && restart_web_server() == 0;
    system_delete_upload(canonical.c_str());
    return installed ? 0 : 1;
}

int reset_certificate()
{
    if (update_certificate_list(nullptr) != 0)
        system_delete_file(path(kCertificateList).c_str());
    system_delete_file(path(kStoredCertificate).c_str());
    if (installWorkingCopy(path(kDefaultCertificate), path(kActiveCertificate),
                           kCertificateMode) != 0)
        return 1;
    return restart_web_server();
}

int close_kept_secrets()
{
    int result = 0;
    for (const char* kept : {kStoredCertificate, kStoredWebUserFile}) {
        int const fd = ::open(path(kept).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            result |= errno == ENOENT ? 0 : 1;
            continue;
        }
        result |= ::fchmod(fd, kSecretMode) == 0 ? 0 : 1;
        ::close(fd);
    }
    return result;
}

int change_password(const char* current, const char* replacement)
{
    if (!current || !replacement || (!*current && !*replacement))
        return 1;
    char currentDigest[kDigestSize];
    char newDigest[kDigestSize];
    if (!webUserDigest(current, currentDigest) || !webUserDigest(replacement, newDigest))
        return 1;
    std::string const temp = path(kStoredWebUserTemp);
    File in(std::fopen(path(kWebUserFile).c_str(), "r"));
    File out = in ? createFresh(temp, kSecretMode) : nullptr;
    if (!in || !out) {
        out.reset();
        ::unlink(temp.c_str());
        return 1;
    }
    bool replaced = false;
    bool ok = true;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (ok && ::getline(&line, &capacity, in.get()) >= 0) {
        std::optional<UserEntry> const entry = userEntry(line);
        if (!entry)
            continue;
        bool const mine = isWebUser(*entry, currentDigest);
        replaced = replaced || mine;
        ok = std::fprintf(out.get(), "%s:%s:%s\n", entry->user.c_str(), entry->realm.c_str(),
                          mine ? newDigest : entry->digest.c_str()) >= 0;
    }
    std::free(line);
    in.reset();
    ok = finish(out) && ok;
    std::string const stored = path(kStoredWebUserFile);
    if (!ok || !replaced || system_move_file(temp.c_str(), stored.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 1;
    }
    return installWorkingCopy(stored, path(kWebUserFile), kWebUserMode);
}

int check_password(const char* password)
{
    char digest[kDigestSize];
    if (!password || !webUserDigest(password, digest))
        return 1;
    File in(std::fopen(path(kWebUserFile).c_str(), "r"));
    if (!in)
        return 1;
    int result = 1;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (result && ::getline(&line, &capacity, in.get()) >= 0) {
        std::optional<UserEntry> const entry = userEntry(line);
        if (entry && isWebUser(*entry, digest))
            result = 0;
    }
    std::free(line);
    return result;
}

int store_consent_banner(const char* text, std::size_t length, int enabled)
{
    if (!text && length)
        return 1;
    std::string const temp = path(kBannerTemp);
    File out = createFresh(temp);
    bool const written =
        out && (length == 0 || std::fwrite(text, 1, length, out.get()) == length);
    if (!out || !finish(out) || !written) {
        ::unlink(temp.c_str());
        return 1;
    }
    // The text replaces the file of its switch in one step; only then does
    // the other name go, so no moment is left without a banner file.
    std::string const kept = path(enabled ? kBannerOn : kBannerOff);
    std::string const other = path(enabled ? kBannerOff : kBannerOn);
    if (system_move_file(temp.c_str(), kept.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 1;
    }
    ::unlink(other.c_str());
    ::sync();
    return 0;
}

int get_consent_banner(char* buffer, std::size_t size, int* enabled_out)
{
    if (!buffer || !size || !enabled_out)
        return 1;
    buffer[0] = '\0';
    *enabled_out = 0;
    File in(std::fopen(path(kBannerOn).c_str(), "rb"));
    if (in)
        *enabled_out = 1;
    else
        in.reset(std::fopen(path(kBannerOff).c_str(), "rb"));
    if (!in)
        return 0;
    std::size_t const got = std::fread(buffer, 1, size - 1, in.get());
    buffer[got] = '\0';
    return 0;
}

int apply_consent_banner(DaemonControl& control, security_params_t const& record)
{
    char text[sizeof record.bannerText] = {};
    std::size_t const length = strnlen(record.bannerText, kBannerLimit);
    std::memcpy(text, record.bannerText, length);
    uint32_t const enabled = record.isBannerEnabled ? 1 : 0;
    SysMngSecurityState& stored = control.security;
    if (enabled == stored.bannerEnabled &&
        std::memcmp(text, stored.bannerText, sizeof text) == 0)
        return 0;
    if (store_consent_banner(text, length, int(enabled)) != 0)
        return 1;
    stored.bannerEnabled = enabled;
    std::memcpy(stored.bannerText, text, sizeof text);
    return 0;
}
