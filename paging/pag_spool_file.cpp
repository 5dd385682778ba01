// Spool directory files: the directory and temporary-file guards, loading
// and writing a table file, and copying a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag_internal.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "paging/pag_spool_internal.h"
#include "support/fil.h"
#include "support/sup_report.h"
#include "table/df_io.h"

// Moves tables and whole files in and out of the spool directory so that a reader of a final name
// finds either the old file or the complete new one. pag_writeto and pag_copy fill a TempFile,
// close it and only then commit it under its target name; an early return leaves the removal to
// the destructor. The Commit mode decides what an existing or missing target means. pag_read goes
// the other way and hands the file's identity to pag_sumrecord for the later change check. A
// SpoolDir must outlive its TempFile, which keeps a reference to it.
mode_t pag_spoolmode(std::string_view name) {
  auto ends_with = [&](std::string_view tail) {
    // The length test has to come first: for "J1" and ".cache" the unsigned 2 - 6 would wrap to a
    // huge position and substr would throw.
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
  };
  // The mode follows the final name and not the temporary one: device.cache and device.cache.bak
  // get 0640, while J12 gets 0600.
  return ends_with(".cache") || ends_with(".cache.bak") ? PAG_CACHE_MODE : PAG_PRIVATE_MODE;
}

std::string pag_msgfilename(int id) { return "J" + std::to_string(id); }
std::string pag_lockfilename(int id) { return "L" + std::to_string(id); }

// ---- SpoolDir ----

SpoolDir::SpoolDir(const char* path)
    : path_(path), fd_(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

std::string SpoolDir::file(std::string_view name) const {
  std::string out = path_;
  out += '/';
  out += name;
  return out;
}

bool SpoolDir::exists(const char* name) const {
  struct stat st;
  // A link is examined itself and not followed, so a dangling one still counts as a taken name.
  // Every failure of fstatat gives false, also the one caused by a directory that did not open.
  return fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---- TempFile ----

TempFile::TempFile(const SpoolDir& dir, mode_t mode, const char* fname) : dir_(dir), fname_(fname) {
  // name_ stays empty on this path, which tells the destructor that there is nothing to remove.
  if (!dir.ok()) return;
  fd_.reset(fil_temp(dir.path().c_str(), "T", path_, mode));
  // Cuts off the directory and the slash: with directory "/s" and path "/s/T7", substr(3) leaves
  // "T7", the form used together with the directory descriptor.
  if (fd_.ok()) name_ = path_.substr(dir.path().size() + 1);
}

TempFile::~TempFile() {
  // After a rename the T name is no longer this guard's. Removing it again would fail, or hit a
  // file that another process has since created under the same name.
  if (committed_ || name_.empty()) return;
  fd_.reset();
  if (unlinkat(dir_.fd(), name_.c_str(), 0) < 0)
    sup_report(fname_, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", path_.c_str());
}

CommitResult TempFile::commit(const char* target, Commit how) {
  const int dfd = dir_.fd();
  const char* from = name_.c_str();
  switch (how) {
    case Commit::replace:
      if (renameat(dfd, from, dfd, target) < 0) return CommitResult::failed;
      // The rename used up the temporary name, so the destructor must leave it alone. The link and
      // exchange branches keep committed_ false because the T name still exists there.
      committed_ = true;
      return CommitResult::done;
    case Commit::noreplace:
      if (renameat2(dfd, from, dfd, target, RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return CommitResult::done;
      }
      if (errno == EEXIST) return CommitResult::exists;
      if (errno != EINVAL) return CommitResult::failed;
      // A file system without the flag: a hard link also refuses an
      // existing name, and the temporary name is then removed by the guard.
      if (linkat(dfd, from, dfd, target, 0) == 0) return CommitResult::done;
      return errno == EEXIST ? CommitResult::exists : CommitResult::failed;
    case Commit::existing:
      // The exchange succeeds only while the target exists, so a message
      // deleted by a kill in the meantime is never brought back; afterwards
      // the temporary name holds the old content, which the guard removes.
      if (renameat2(dfd, from, dfd, target, RENAME_EXCHANGE) == 0) return CommitResult::done;
      if (errno == ENOENT) return CommitResult::gone;
      if (errno != EINVAL) return CommitResult::failed;
      // A plain rename would also create a missing target, so without the exchange flag the
      // target's existence has to be asked first.
      if (!dir_.exists(target)) return CommitResult::gone;
      if (renameat(dfd, from, dfd, target) < 0) return CommitResult::failed;
      committed_ = true;
      return CommitResult::done;
  }
  return CommitResult::failed;
}

// ---- pag_read ----

namespace {

// The identity of the open file and the header it starts with, read from the
// descriptor itself (pread leaves the read position alone).
pag_cachesum describe(int fd) {
  pag_cachesum sum;
  struct stat st;
  if (fstat(fd, &st) < 0) return sum;
  unsigned char header[MESSAGE_HEADER_SIZE];
  if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return sum;
  df_streamheader h = df_streamdecheader(header);
  // Raised only after fstat and a full header read succeeded; a file shorter than
  // MESSAGE_HEADER_SIZE has already returned above.
  sum.set = true;
  sum.rowcnt = h.rowcnt;
  sum.size = h.size;
  sum.csum = h.csum;
  sum.dev = st.st_dev;
  sum.ino = st.st_ino;
  sum.mtime_sec = st.st_mtim.tv_sec;
  sum.mtime_nsec = st.st_mtim.tv_nsec;
  sum.fsize = st.st_size;
  return sum;
}

}  // namespace

int pag_read(const char* spooldir, const char* filename, tableindex t) {
  static constexpr char ERR_FNAME[] = "pag_read";
  pag_needinit(ERR_FNAME);
  if (spooldir == nullptr) pag_internal(ERR_FNAME, "NULL 'spooldir' parameter");
  if (filename == nullptr) pag_internal(ERR_FNAME, "NULL 'filename' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE))
    pag_trace(ERR_FNAME, "%s,%s,%s", spooldir, filename, df_tablename(t));

  // Emptied before the first step that can fail, so a file that does not open leaves an empty
  // table and not the previous rows.
  df_empty(t);
  SpoolDir dir(spooldir);
  if (!dir.ok()) return PAG_READ_FAILED;
  plt_fd fd(openat(dir.fd(), filename, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return PAG_READ_FAILED;
  std::string path = dir.file(filename);

  // Taken before the read: a change made while reading shows as a newer
  // identity at the next change check.
  pag_cachesum sum = describe(fd.get());
  int result = PAG_READ_FAILED;
  int rc = df_streamread(t, fd.get());
  switch (rc) {
    case DF_OK:
      result = PAG_READ_OK;
      // Only a successful load is recorded. Where describe could not raise sum.set,
      // pag_sumcheck(1) reads the cache header again itself.
      pag_sumrecord(spooldir, filename, t, sum);
      break;
    case DF_INVALID:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' missing or invalid data", path.c_str());
      // Only DF_INVALID yields PAG_READ_CORRUPT. A wrong revision, checksum or format keeps
      // PAG_READ_FAILED, the same result as a file that cannot be opened; the log tells them
      // apart.
      result = PAG_READ_CORRUPT;
      break;
    case DF_REVISION:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' has invalid revision", path.c_str());
      break;
    case DF_CHECKSUM:
      pag_log(ERR_FNAME, ERR_ERROR, "checksum error reading '%s'", path.c_str());
      break;
    case DF_BADFORMAT:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' has incompatable format", path.c_str());
      break;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected df_streamread return code %d", rc);
      break;
  }
  if (fd.close() < 0) sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close failed");
  if (pag_debug >= 4) df_dump(t);
  return result;
}

// ---- pag_write ----

int pag_writeto(const SpoolDir& dir, const char* filename, tableindex t, const df_row* row,
                Commit how, CommitResult* outcome) {
  static constexpr char ERR_FNAME[] = "pag_write";
  // Set before anything can fail, so every early return below leaves a defined outcome for the
  // caller.
  if (outcome) *outcome = CommitResult::failed;
  // Written under a temporary name first, so that a reader never sees a
  // part of the file.
  TempFile tmp(dir, pag_spoolmode(filename), ERR_FNAME);
  if (!tmp.ok()) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unable to create '%s/T...'", dir.path().c_str());
    return 0;
  }
  if (!df_streamwrite(t, tmp.fd(), row)) {
    pag_log(ERR_FNAME, ERR_ERROR, "write failed to file '%s'", tmp.path().c_str());
    return 0;
  }
  // Closed before the commit because a delayed write error may show up only at close; at this
  // point the target is still untouched.
  if (tmp.close() < 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "write failed to file '%s'", tmp.path().c_str());
    return 0;
  }
  std::string target = dir.file(filename);
  CommitResult res = tmp.commit(filename, how);
  if (outcome) *outcome = res;
  if (res == CommitResult::failed) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "rename from '%s' to '%s' failed", tmp.path().c_str(),
               target.c_str());
  }
  // exists and gone also return 0 but are not reported here; a caller that cares passes outcome
  // and decides for itself.
  return res == CommitResult::done ? 1 : 0;
}

int pag_write(const char* spooldir, const char* filename, tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_write";
  pag_needinit(ERR_FNAME);
  if (spooldir == nullptr) pag_internal(ERR_FNAME, "NULL 'spooldir' parameter");
  if (filename == nullptr) pag_internal(ERR_FNAME, "NULL 'filename' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE))
    pag_trace(ERR_FNAME, "%s,%s,%s,%s", spooldir, filename, df_tablename(t), row ? "row" : "NULL");
  SpoolDir dir(spooldir);
  return pag_writeto(dir, filename, t, row, Commit::replace, nullptr);
}

// ---- pag_copy ----

int pag_copy(const char* spooldir, const char* sfn, const char* tfn) {
  static constexpr char ERR_FNAME[] = "pag_copy";
  pag_needinit(ERR_FNAME);
  if (spooldir == nullptr) pag_internal(ERR_FNAME, "NULL 'spooldir' parameter");
  if (sfn == nullptr) pag_internal(ERR_FNAME, "NULL 'sfn' parameter");
  if (tfn == nullptr) pag_internal(ERR_FNAME, "NULL 'tfn' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%s,%s", spooldir, sfn, tfn);

  SpoolDir dir(spooldir);
  TempFile tmp(dir, pag_spoolmode(tfn), ERR_FNAME);
  if (!tmp.ok()) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unable to create '%s/T...'", spooldir);
    return 0;
  }
  std::string source = dir.file(sfn);
  plt_fd in(openat(dir.fd(), sfn, O_RDONLY | O_CLOEXEC));
  if (!in.ok()) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unable to open '%s'", source.c_str());
    return 0;
  }
  std::vector<char> block(64 * 1024);
  for (;;) {
    ssize_t n = read(in.get(), block.data(), block.size());
    // A signal that arrived before any data is no error: nothing was read, so the same read is
    // simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    // A copy cut short by a read error is no copy: the target stays as it was.
    if (n < 0) {
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "read failed from '%s'", source.c_str());
      return 0;
    }
    // n is at most 65536, so the cast to int loses nothing. A short write counts as a failure,
    // since the rest of the block would be missing from the copy.
    if (dmn_write(tmp.fd(), block.data(), static_cast<int>(n)) != n) {
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "write failed to '%s'", tmp.path().c_str());
      return 0;
    }
  }
  // All data has been read by now, so a failed close of the source is only reported. The close of
  // the copy below can still reveal lost writes and therefore ends the operation.
  if (in.close() < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close of '%s' failed", source.c_str());
  if (tmp.close() < 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close of '%s' failed", tmp.path().c_str());
    return 0;
  }
  if (tmp.commit(tfn, Commit::replace) != CommitResult::done) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "rename from '%s' to '%s' failed", tmp.path().c_str(),
               dir.file(tfn).c_str());
    return 0;
  }
  return 1;
}
