// File helpers of the platform layer (internal): directories, whole-file
// reads, replace-by-rename writes, flock, escaping, name matching.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/plt_fd.h"

// Creates the directory when it is missing (an existing one is fine).
int plt_ensuredir(const std::string& path, mode_t mode);
int plt_readfile(const std::string& path, std::string& out);
// Writes a temporary file beside path and renames it into place, so a reader
// sees the old or the new contents, never a mix.
int plt_writeatomic(const std::string& path, std::string_view data, mode_t mode);
// Takes flock(how) on the lock file path (created when missing and allowed).
int plt_lock(const std::string& path, int how, plt_fd& fd);

// "\\", TAB, LF, CR and other control or non-ASCII bytes as \\ \t \n \r \xHH.
std::string plt_escape(std::string_view raw);
// The reverse; false on a malformed escape.
bool plt_unescape(std::string_view text, std::string& out);

bool plt_iequal(std::string_view a, std::string_view b);
// The entry of dir (a directory whose name does not begin with ".") whose
// name equals name case-insensitively; -1 with ENOENT when there is none.
int plt_findentry(const std::string& dir, std::string_view name, std::string& found);
