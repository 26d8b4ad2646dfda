#pragma once

// A multipart/form-data body read piece by piece as the server hands it
// over. Plain fields go into the parameters whole, even when a value spans
// pieces; a part with a file name is streamed into the upload folder and its
// field names the stored file once the part's closing boundary has been read.
// A file part the body does not finish is deleted, never named.

#include "webhost/WebPlugin.h"

#include <cstddef>
#include <string>

// The file name of an upload reduced to its last path component ("/" and
// "\" both separate); empty when nothing usable is left ("", ".", "..").
std::string reduce_file_name(const std::string& name);

// The sub-field `name` (e.g. name, filename) of a Content-Disposition value:
// name="text" with both quotes inside the value. False when absent.
bool extract_subfield(const char* value, size_t length, const char* name, std::string& out);
bool extract_name(const char* value, size_t length, std::string& out);
bool extract_filename(const char* value, size_t length, std::string& out);

class MultipartParser
{
public:
    MultipartParser() = default;
    ~MultipartParser();
    MultipartParser(MultipartParser const&) = delete;
    MultipartParser& operator=(MultipartParser const&) = delete;

    // Clears everything and expects a body delimited by "--" + boundary.
    void multipart_parser_init(const char* boundary, size_t length);
    // Feeds one piece of the body. The first piece may begin with the
    // request's own headers (some clients repeat them): only there is a
    // "boundary=" line taken as headers and skipped to the empty line.
    void parse_multipart_chunk(server* srv, const char* piece, size_t length, array* parameters);
    // The body has ended: a file part still open was not received whole.
    void finish();

private:
    enum class State {
        Preamble,
        Headers,
        Data,
        AfterBoundary,
        BoundaryLineEnd,
        AfterBoundaryEnd,
        End,
        Failed,
    };

    // `at` lies in the piece: data are written from where they lie.
    void byte(server* srv, const char* at, array* parameters);
    void headerLine(server* srv);
    void partData(const char* bytes, size_t length);
    void storePart(array* parameters);
    void dropFile();
    void flushFile();
    void writeFile(const char* bytes, size_t length);

    State m_state = State::Preamble;
    std::string m_delimiter;  // CR LF "--" boundary
    size_t m_matched = 0;     // bytes of the delimiter matched (held back)
    const char* m_matchAt = nullptr;  // where they begin, while in this piece
    bool m_firstPiece = true;
    std::string m_header;  // the header line being read
    std::string m_name;
    std::string m_fileName;
    bool m_isFile = false;
    std::string m_value;    // a plain field's data
    std::string m_path;     // the stored file's full path
    int m_fd = -1;          // the stored file, open while its part is read
    bool m_writeFailed = false;
    // File bytes waiting to be written in one go: a run of the piece being
    // parsed, written from where it lies, never copied.
    const char* m_run = nullptr;
    size_t m_runLength = 0;
};
