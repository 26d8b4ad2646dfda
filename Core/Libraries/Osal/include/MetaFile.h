#pragma once

#include <cstdio>

#include "MetaString.h"

// How a file is opened: binary files carry raw records, text files are read
// and written line by line.
typedef enum {
    BV_OPEN_FILE_BINARY = 0,
    BV_OPEN_FILE_TEXT = 1,
} _BV_OPEN_FILE_TYPE;

// Origin of a seek, the values of SEEK_SET, SEEK_CUR and SEEK_END.
typedef enum {
    BV_SEEK_BEGIN = 0,
    BV_SEEK_CURRENT = 1,
    BV_SEEK_END = 2,
} _SEEK_MODE;

// A buffered file with 64-bit positions. Results are 0 for success and 1 for
// failure; positions and sizes are 0 while no file is open. One thread at a
// time; the object owns its stream and closes it on destruction.
class CMetaFile
{
public:
    // Access values of openFile; bit 30 is ignored, any other value fails.
    enum : unsigned int {
        ACCESS_CREATE = 0,     // "w+": created or truncated, read and write
        ACCESS_APPEND = 1,     // "a+": read anywhere, write at the end
        ACCESS_READ = 2,       // "r"
        ACCESS_UPDATE = 4,     // "r+": existing file, read and write
        ACCESS_IGNORED_BIT = 0x40000000u,
    };

    CMetaFile();
    ~CMetaFile();
    CMetaFile(CMetaFile const&) = delete;
    CMetaFile& operator=(CMetaFile const&) = delete;

    // Closes a file that is open first; a failure leaves the object closed.
    int openFile(CMetaString const& path, _BV_OPEN_FILE_TYPE type, unsigned int access);
    // The result of fclose; 0 when nothing is open.
    int closeFile();

    // Transfers up to count items of size bytes; done (may be null) receives
    // the whole items moved. 0 whenever the file is open, even for a short
    // transfer; 1 with done 0 when it is closed.
    int read(void* buffer, unsigned int size, unsigned int count, unsigned int* done);
    int write(void const* data, unsigned int size, unsigned int count, unsigned int* done);

    long long getPosition();
    // The result of fseeko64; 1 when closed or for an unknown mode.
    int seek(long long offset, _SEEK_MODE mode);
    // 0 when nothing is open: there is nothing to flush.
    int flush();
    // The length of the file; the position is left where it was.
    long long size();

    // Text files only (1 with the string unchanged otherwise). Reads at most
    // size - 1 bytes up to and including a newline; 1 with the string empty
    // at the end of the file or on a read error.
    int readText(CMetaString& text, unsigned int size);
    // Text files only. Reads one whole line of any length without its
    // newline. 1 with the string unchanged when the file is closed, binary or
    // has no more characters; 1 with the line set when a read error stopped
    // the line early.
    int readTextLine(CMetaString& line);
    // Text files only. 1 when nothing was written: an empty text or an output
    // error.
    int writeTextData(CMetaString const& text);
    int writeTextFmt(CMetaString format, ...);

private:
    bool isText() const;

    FILE* m_file;
    CMetaString m_path;
    _BV_OPEN_FILE_TYPE m_type;
};
