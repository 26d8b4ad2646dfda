#pragma once

#include <sys/types.h>

#include <string>

// Replaces the file at path with content so that, whatever happens during
// the call (a crash, a power cut, a full disk), the file holds either its
// old or its new content in full. A symbolic link at path is followed and
// the file it points to is replaced, so the link stays a link. A new file
// gets the permission bits of mode less the umask; an existing file keeps
// its own bits less the read and write bits that mode withholds (0600 makes
// a file that others could read readable by its owner only). Answers
// false, with the old file intact and no temporary file left behind, when
// anything fails. Temporary files that interrupted saves of the same target
// left behind are removed first.
bool ReplaceFileAtomically(std::string const& path, std::string const& content, mode_t mode);
