/*
 * Parses a multipart/form-data body one byte at a time, in a state machine that carries over from
 * piece to piece. Preamble skips the first boundary line, and Headers gathers CR LF lines and
 * takes name and filename from Content-Disposition. Data passes bytes to partData while matching
 * the CR LF "--" boundary delimiter, and the states after it tell another part from the closing
 * "--". A plain field builds up in m_value; a file part is written to a newly created file in the
 * upload folder, in runs that point into the current piece, so each piece ends with flushFile.
 */
#include "WebMultipart.h"

#include "sysmng/SysMngPaths.h"
#include "sysport/SysPort.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer names and paths are refused, not cut.
constexpr size_t kNameLimit = 4095;    // part name, file name and stored path
// A longer header line fails the whole body.
constexpr size_t kHeaderLimit = 16384;  // one header line of a part

// colon is the header name's length, so only an exact, case-insensitive Content-Disposition
// matches; Content-Disposition-X does not.
bool isContentDisposition(const std::string& line, size_t colon)
{
    static const char kName[] = "Content-Disposition";
    return colon == sizeof kName - 1 && strncasecmp(line.data(), kName, colon) == 0;
}

}  // namespace

// For example, C:\fw\img.bin and a/b/img.bin both give img.bin, while dir/ gives the empty string.
std::string reduce_file_name(const std::string& name)
{
    size_t const slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == "..")
        return {};
    return base;
}

// Returns the first properly placed occurrence. In form-data; filename="x"; name="fw", the search
// for name skips the hit inside filename, which follows an 'e', and yields fw. An unclosed quote
// or a value over kNameLimit ends the search with false rather than a cut value.
bool extract_subfield(const char* value, size_t length, const char* name, std::string& out)
{
    std::string const text(value, length);
    std::string const key = std::string(name) + "=\"";
    // The sub-field must start the value or follow a separator, so that
    // "name" is not found inside "filename".
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at != 0 && text[at - 1] != ' ' && text[at - 1] != ';' && text[at - 1] != '\t')
            continue;
        size_t const start = at + key.size();
        size_t const end = text.find('"', start);
        if (end == std::string::npos || end - start > kNameLimit)
            return false;
        out = text.substr(start, end - start);
        return true;
    }
    return false;
}

bool extract_name(const char* value, size_t length, std::string& out)
{
    return extract_subfield(value, length, "name", out);
}

bool extract_filename(const char* value, size_t length, std::string& out)
{
    return extract_subfield(value, length, "filename", out);
}

MultipartParser::~MultipartParser()
{
    dropFile();
}

void MultipartParser::multipart_parser_init(const char* boundary, size_t length)
{
    // A file left open by an earlier body is deleted before the state is reset.
    dropFile();
    m_state = State::Preamble;
    m_matched = 0;
    m_firstPiece = true;
    m_header.clear();
    m_name.clear();
    m_fileName.clear();
    m_isFile = false;
    m_value.clear();
    m_path.clear();
    m_writeFailed = false;
    m_run = nullptr;
    m_runLength = 0;
    m_matchAt = nullptr;
    // The delimiter includes the CR LF before "--", so the line break that ends a part's data is
    // never stored with it. The first boundary has no CR LF before it, which is why it gets the
    // Preamble state.
    m_delimiter = "\r\n--" + std::string(boundary, length);
}

void MultipartParser::parse_multipart_chunk(server* srv, const char* piece, size_t length,
                                            array* parameters)
{
    size_t start = 0;
    // A first piece that starts with Content-Type: multipart/form-data; boundary=... and a blank
    // line is read from after that blank line. A piece starting with "--" is parsed from byte 0.
    // If the blank line is missing, the whole piece is dropped.
    if (m_firstPiece && m_state == State::Preamble) {
        m_firstPiece = false;
        // A body proper begins with its first delimiter line.
        std::string const head(piece, length);
        size_t const boundary = head.find("boundary=");
        if (head.compare(0, 2, "--") != 0 && boundary != std::string::npos) {
            size_t const end = head.find("\r\n\r\n", boundary);
            if (end == std::string::npos) {
                log_error_write(srv, __FILE__, __LINE__, "Headers end not found");
                return;
            }
            start = end + 4;
        }
    }
    for (size_t i = start; i < length && m_state != State::Failed; ++i) {
        // Within a part's data only a CR may begin its delimiter: the bytes
        // up to the next one are data, taken in one step.
        if (m_state == State::Data && m_matched == 0 && piece[i] != '\r') {
            const void* cr = memchr(piece + i, '\r', length - i);
            size_t const end = cr ? static_cast<size_t>(static_cast<const char*>(cr) - piece)
                                  : length;
            partData(piece + i, end - i);
            // The loop's ++i then lands on the CR. For "abc\r..." at i = 0, three bytes go out and
            // i becomes 2.
            i = end - 1;
            continue;
        }
        byte(srv, piece + i, parameters);
    }
    // Both pointers refer into this piece. Bytes still held back are later recovered from
    // m_delimiter, whose prefix they equal, and the pending run is written now.
    m_matchAt = nullptr;
    flushFile();
}

// Advances the state machine by the one byte at at. A Failed state stops the caller's loop.
void MultipartParser::byte(server* srv, const char* at, array* parameters)
{
    char const c = *at;
    switch (m_state) {
    case State::Preamble:
        // The first boundary line is skipped without checking it.
        if (c == '\n')
            m_state = State::Headers;
        return;
    case State::Headers:
        if (c != '\n') {
            // A line that is too long, or one ending in LF without CR, fails the body; later bytes
            // are ignored.
            if (m_header.size() >= kHeaderLimit) {
                log_error_write(srv, __FILE__, __LINE__, "Error");
                m_state = State::Failed;
                return;
            }
            m_header += c;
            return;
        }
        if (m_header.empty() || m_header.back() != '\r') {
            log_error_write(srv, __FILE__, __LINE__, "Error");
            m_state = State::Failed;
            return;
        }
        m_header.pop_back();
        headerLine(srv);
        return;
    case State::Data: {
        // With boundary XY the delimiter is "\r\n--XY". After data "\r\n-a", three bytes match and
        // then 'a' fails, so "\r\n-" and 'a' are passed on as data.
        if (c == m_delimiter[m_matched]) {
            if (m_matched++ == 0)
                m_matchAt = at;
            if (m_matched == m_delimiter.size()) {
                m_matched = 0;
                storePart(parameters);
                m_state = State::AfterBoundary;
            }
            return;
        }
        // The bytes held back were data after all: where they lie in this
        // piece, so that the run of data goes on unbroken; from the
        // delimiter when an earlier piece held them.
        partData(m_matchAt ? m_matchAt : m_delimiter.data(), m_matched);
        m_matched = 0;
        m_matchAt = nullptr;
        // The byte that failed may itself begin a new delimiter, which only a CR can do.
        if (c == m_delimiter[0]) {
            m_matched = 1;
            m_matchAt = at;
        } else
            partData(at, 1);
        return;
    }
    case State::AfterBoundary:
        // After the delimiter, "--" ends the body and CR LF starts the next part's headers.
        if (c == '-')
            m_state = State::AfterBoundaryEnd;
        else if (c == '\r')
            m_state = State::BoundaryLineEnd;
        else
            m_state = State::Failed;
        return;
    case State::BoundaryLineEnd:
        m_state = c == '\n' ? State::Headers : State::Failed;
        return;
    case State::AfterBoundaryEnd:
        m_state = c == '-' ? State::End : State::Failed;
        return;
    case State::End:
    case State::Failed:
        return;
    }
}

void MultipartParser::headerLine(server* srv)
{
    std::string line;
    // The swap leaves m_header empty for the next line.
    line.swap(m_header);
    if (!line.empty()) {
        size_t const colon = line.find(':');
        if (colon != std::string::npos && isContentDisposition(line, colon)) {
            const char* value = line.data() + colon + 1;
            size_t const length = line.size() - colon - 1;
            m_name.clear();
            m_fileName.clear();
            extract_name(value, length, m_name);
            // A filename sub-field makes the part a file even when its value is empty; such a part
            // is then stored nowhere.
            m_isFile = extract_filename(value, length, m_fileName);
        }
        return;
    }
    // The empty line: the part's data follow.
    m_state = State::Data;
    m_value.clear();
    m_writeFailed = false;
    // A file part without a name, whose name reduces to nothing, or whose path is too long keeps
    // m_fd at -1. Its data are dropped and no parameter is set.
    if (!m_isFile || m_name.empty())
        return;
    std::string const base = reduce_file_name(m_fileName);
    m_path = sp_path(kSysMngUploadFolder) + "/" + base;
    if (base.empty() || m_path.size() > kNameLimit) {
        m_path.clear();
        return;
    }
    // A link or file left under the name is replaced, never followed.
    struct stat old;
    if (lstat(m_path.c_str(), &old) == 0 && !S_ISDIR(old.st_mode))
        unlink(m_path.c_str());
    // O_EXCL with O_NOFOLLOW only ever creates a new file. A directory left under the name makes
    // the open fail and the part go unstored.
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        log_error_write(srv, __FILE__, __LINE__, "upload not stored: %s", strerror(errno));
        m_writeFailed = true;
    }
}

void MultipartParser::partData(const char* bytes, size_t length)
{
    if (!length)
        return;
    if (!m_isFile) {
        m_value.append(bytes, length);
        return;
    }
    if (m_fd < 0)
        return;
    // A run grows while new bytes follow it directly in memory. Held-back delimiter bytes come
    // from m_delimiter, are never contiguous with it and so flush it.
    if (m_run && m_run + m_runLength == bytes) {
        m_runLength += length;
        return;
    }
    flushFile();
    m_run = bytes;
    m_runLength = length;
}

void MultipartParser::flushFile()
{
    writeFile(m_run, m_runLength);
    m_run = nullptr;
    m_runLength = 0;
}

void MultipartParser::writeFile(const char* bytes, size_t length)
{
    size_t done = 0;
    // Retries on EINTR and continues after short writes. A write that returns zero or fails marks
    // the part failed and stops.
    while (m_fd >= 0 && done < length) {
        ssize_t const n = write(m_fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_writeFailed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void MultipartParser::storePart(array* parameters)
{
    // A file counts only when it was created, written and closed without error. Otherwise it is
    // removed and the field is not set.
    if (m_isFile) {
        flushFile();
        bool const created = m_fd >= 0;
        if (created && close(m_fd) != 0)
            m_writeFailed = true;
        m_fd = -1;
        if (created && !m_writeFailed) {
            std::string stored;
            for (char c : m_path)
                stored += c == '%' ? std::string("%25") : std::string(1, c);
            array_set_key_value(parameters, m_name.data(), m_name.size(), stored.data(),
                                stored.size());
        }
        else if (created)
            unlink(m_path.c_str());
    } else if (!m_name.empty()) {
        // Fields are percent-decoded when read; a multipart value is not
        // encoded, so its own "%" must survive that decoding.
        std::string stored;
        for (char c : m_value)
            stored += c == '%' ? std::string("%25") : std::string(1, c);
        array_set_key_value(parameters, m_name.data(), m_name.size(), stored.data(),
                            stored.size());
    }
    // Per-part state is reset, so a following part without Content-Disposition is an unnamed plain
    // field and is dropped.
    m_name.clear();
    m_fileName.clear();
    m_path.clear();
    m_value.clear();
    m_isFile = false;
}

// Closes and deletes a file whose part never reached its delimiter.
void MultipartParser::dropFile()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    unlink(m_path.c_str());
}

void MultipartParser::finish()
{
    dropFile();
}
