// Private helpers of the spool directory sources (not for callers).
//
// SpoolDir holds the spool directory open by descriptor, so that every name
// of one operation is looked up in the same directory; TempFile is a new
// T<n> file that removes itself unless it was renamed into place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plt_fd.h"
#include "paging/pag_spool.h"
#include "table/df.h"

// The spool primitives trace their calls when pag_debug is above this.
inline constexpr int PAG_SPOOL_TRACE = 6;

// Modes of the files in the spool directory: table caches and their backup
// copies may be read by the group (the web interface lists caches directly),
// everything else stays with the owner.
inline constexpr mode_t PAG_CACHE_MODE = 0640;
inline constexpr mode_t PAG_PRIVATE_MODE = 0600;
mode_t pag_spoolmode(std::string_view name);

class SpoolDir {
 public:
  // Opens the directory; ok() is false when it cannot be opened (errno kept).
  explicit SpoolDir(const char* path);
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // "<dir>/<name>", the form every message shows.
  std::string file(std::string_view name) const;
  // Whether the name exists in the directory (a planted link counts too).
  bool exists(const char* name) const;

 private:
  std::string path_;
  plt_fd fd_;
};

// How a temporary file takes its final name.
enum class Commit {
  replace,    // rename over whatever is there
  noreplace,  // only where no file of that name exists (a new message)
  existing,   // only where a file of that name still exists (a rewrite)
};

// Result of TempFile::commit.
enum class CommitResult { done, failed, exists, gone };

class TempFile {
 public:
  // Creates T<n> in the directory with the mode of the file it becomes;
  // ok() is false when no name could be created (errno of the last try).
  // fname names the operation in the report of a failed removal.
  TempFile(const SpoolDir& dir, mode_t mode, const char* fname);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; 0, or -1 with errno.
  int close() { return fd_.close(); }
  // Gives the file its final name (the descriptor must be closed); on any
  // result but done the file is still the guard's to remove.
  CommitResult commit(const char* target, Commit how);

 private:
  const SpoolDir& dir_;
  const char* fname_;
  std::string path_;
  std::string name_;
  plt_fd fd_;
  bool committed_ = false;
};

// The message file name of an id: "J<id>".
std::string pag_msgfilename(int id);
// The lock file name of an id: "L<id>".
std::string pag_lockfilename(int id);

// Called by pag_read after loading a cache file into a live table: the
// identity and header that this very descriptor showed (empty name: none).
void pag_sumrecord(const std::string& spooldir, const char* filename, tableindex t,
                   const pag_cachesum& sum);

// Writes the table, or only row, to <dir>/<filename> through a temporary
// file committed as how says; 1 when the file took its name.  outcome, when
// given, tells a refused commit (exists, gone) from a failure.
int pag_writeto(const SpoolDir& dir, const char* filename, tableindex t, const df_row* row,
                Commit how, CommitResult* outcome);
