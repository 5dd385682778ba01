// Spool scans: reading one message or every message of the directory, with
// or without message locks, and removing the lock files left at start-up.
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "paging/pag_internal.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "paging/pag_spool_internal.h"
#include "support/str.h"
#include "support/sup_report.h"
#include "table/df_io.h"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a listing of the directory on its own descriptor.
DirHandle list_directory(const SpoolDir& dir) {
  if (!dir.ok()) return nullptr;
  int fd = dup(dir.fd());
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (d == nullptr) close(fd);
  return DirHandle(d);
}

// Removes the table's rows from index keep on.
void drop_rows_from(tableindex t, int keep) {
  while (df_tablerows(t) > keep) {
    df_row* previous = nullptr;
    df_row* last = df_findrow(t, df_tablerows(t), previous);
    df_deleterowptr(t, previous, last);
  }
}

enum class Read { good, bad, vanished };

// Reads the message file canonical (J<id>) that the directory listed as
// listed (J<id> itself, or a name like J00012 for the same id) and checks
// the queue rule of every row it added.  A file that fails adds no rows.
Read read_message(const SpoolDir& dir, tableindex t, const std::string& canonical,
                  const char* listed) {
  const int before = df_tablerows(t);
  std::string path = dir.file(canonical);
  if (!pag_msgread(path.c_str(), t)) {
    // A file deleted since the listing (delivered, expired or killed by
    // another process) is no fault of the file.
    if (!dir.exists(listed)) return Read::vanished;
    return Read::bad;
  }
  for (int n = before + 1; n <= df_tablerows(t); ++n) {
    df_row* previous = nullptr;
    if (!pag_checkrulequeue(t, df_findrow(t, n, previous))) {
      drop_rows_from(t, before);
      return Read::bad;
    }
  }
  return Read::good;
}

// Moves a failed message file aside, where no scan looks at it again.
void set_aside(const SpoolDir& dir, const char* name) {
  static constexpr char ERR_FNAME[] = "pag_msgscan";
  std::string from = dir.file(name);
  std::string badname = std::string("BAD.") + name;
  std::string to = dir.file(badname);
  pag_log(ERR_FNAME, ERR_ERROR, "invalid/corrupted message file '%s' moved to '%s'", from.c_str(),
          to.c_str());
  if (renameat(dir.fd(), name, dir.fd(), badname.c_str()) < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "rename from '%s' to '%s' failed", from.c_str(),
               to.c_str());
}

}  // namespace

int pag_msgscan(const char* spooldir, tableindex t, int id, int lock) {
  static constexpr char ERR_FNAME[] = "pag_msgscan";
  pag_needinit(ERR_FNAME);
  if (spooldir == nullptr) pag_internal(ERR_FNAME, "NULL 'spooldir' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE))
    pag_trace(ERR_FNAME, "%s,%s,%d,%d", spooldir, df_tablename(t), id, lock);

  SpoolDir dir(spooldir);
  if (id > 0) {
    std::string name = pag_msgfilename(id);
    if (!dir.ok() || !dir.exists(name.c_str())) return 0;
    return read_message(dir, t, name, name.c_str()) == Read::good ? 1 : 0;
  }

  DirHandle listing = list_directory(dir);
  if (!listing) sup_fatal(ERR_FNAME, 1, "unable to read '%s'", spooldir);
  // One id is taken once per scan, whatever names the directory lists for it
  // (J12 and J00012 are both message 12).
  std::vector<bool> seen(PAG_MAXMSGID + 1, false);
  int count = 0;
  while (dirent* entry = readdir(listing.get())) {
    const char* name = entry->d_name;
    if (name[0] != 'J') continue;
    int msgid = 0;
    if (!str_toint(name + 1, &msgid) || msgid < 1 || msgid > PAG_MAXMSGID) {
      pag_log(ERR_FNAME, ERR_ERROR, "invalid message file name '%s/%s'", spooldir, name);
      continue;
    }
    if (seen[msgid]) {
      if (pag_debug >= 3) pag_log(ERR_FNAME, ERR_ERROR, "ignoring locked message %d", msgid);
      continue;
    }
    seen[msgid] = true;
    if (lock && !pag_lock(spooldir, msgid, 1)) {
      if (pag_debug >= 3) pag_log(ERR_FNAME, ERR_ERROR, "ignoring locked message %d", msgid);
      continue;
    }
    switch (read_message(dir, t, pag_msgfilename(msgid), name)) {
      case Read::good:
        ++count;
        continue;
      case Read::bad:
        set_aside(dir, name);
        break;
      case Read::vanished:
        break;
    }
    // No row of this message is in the table, so the end-of-pass release
    // would never free its lock.
    if (lock) pag_unlock(spooldir, msgid);
  }
  if (closedir(listing.release()) < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close of '%s' failed", spooldir);
  return count > 0 ? 1 : 0;
}

void pag_cleanspool(const char* spooldir) {
  static constexpr char ERR_FNAME[] = "pag_cleanspool";
  pag_needinit(ERR_FNAME);
  if (spooldir == nullptr) pag_internal(ERR_FNAME, "NULL 'spooldir' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s", spooldir);

  SpoolDir dir(spooldir);
  DirHandle listing = list_directory(dir);
  if (!listing) sup_fatal(ERR_FNAME, 1, "unable to read '%s'", spooldir);
  // Names are collected first: removing entries while reading the listing
  // may make it skip or repeat names.
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing.get()))
    if (entry->d_name[0] == 'L') names.emplace_back(entry->d_name);
  if (closedir(listing.release()) < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close of '%s' failed", spooldir);
  for (const std::string& name : names) {
    if (unlinkat(dir.fd(), name.c_str(), 0) < 0)
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", dir.file(name).c_str());
  }
}
