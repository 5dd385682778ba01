// Message files and message locks: taking and releasing L<id>, reading,
// deleting and writing J<id>, the queue rule of a message row, and new
// message numbers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "io/dmn.h"
#include "paging/pag_rule.h"
#include "paging/pag_internal.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "paging/pag_spool_internal.h"
#include "support/sup_report.h"
#include "table/df_io.h"

namespace {

// Keeps each message in a file J<id> beside a lock file L<id>, and finds ids for new messages. The
// functions that read, rewrite or delete J<id> neither take nor test the lock, so a caller that
// shares the spool with other daemons brackets them with pag_lock and pag_unlock. Writing runs
// from pag_msgqueue through pag_msgqueuerow, which applies the queue rule and then lets
// pag_writeto create a new file or replace one that still exists. pag_msgnewid draws ids from a
// counter file and passes over those whose J file is still spooled.
void check_spooldir(const char* fname, const char* spooldir) {
  if (spooldir == nullptr) pag_internal(fname, "NULL 'spooldir' parameter");
}

// Ids start at 1, which leaves 0 free as the failure result of pag_msgnewid. The upper limit
// PAG_MAXMSGID is not tested here.
void check_id(const char* fname, int id) {
  if (id <= 0) pag_internal(fname, "invalid 'id' parameter value %d", id);
}

std::string spool_file(const char* spooldir, const std::string& name) {
  return std::string(spooldir) + "/" + name;
}

bool exists(const std::string& path) {
  // lstat looks at the name itself, so a link counts as existing even when its target is missing,
  // as in SpoolDir::exists.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- message locks ----

int pag_lock(const char* spooldir, int id, int check) {
  // Returns 1 with L<id> held, or 0 with nothing for the caller to release. A 0 does not say
  // whether another daemon holds the lock or the message is gone; only the log does.
  static constexpr char ERR_FNAME[] = "pag_lock";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  check_id(ERR_FNAME, id);
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%d,%d", spooldir, id, check);

  std::string lock = spool_file(spooldir, pag_lockfilename(id));
  if (!dmn_lock(lock.c_str())) {
    if (pag_debug >= 2) pag_log(ERR_FNAME, ERR_WARNING, "message %d locked by another daemon", id);
    return 0;
  }
  // Checked only once the lock is held: a daemon that delivered, expired or
  // killed the message may have removed the file after the listing.
  if (check && !exists(spool_file(spooldir, pag_msgfilename(id)))) {
    if (pag_debug >= 2) pag_log(ERR_FNAME, ERR_WARNING, "message %d removed by another daemon", id);
    // The lock was taken just above, and the caller will not release it after a 0, so it has to be
    // removed here or the id would stay locked.
    if (unlink(lock.c_str()) < 0)
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", lock.c_str());
    return 0;
  }
  return 1;
}

void pag_unlock(const char* spooldir, int id) {
  static constexpr char ERR_FNAME[] = "pag_unlock";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  check_id(ERR_FNAME, id);
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%d", spooldir, id);
  // Belongs to a pag_lock that returned 1. After a 0 it must not be called, because L<id> may then
  // be the lock of another daemon.
  dmn_unlock(spool_file(spooldir, pag_lockfilename(id)).c_str());
}

// ---- reading and deleting ----

int pag_msgread(const char* path, tableindex t) {
  static constexpr char ERR_FNAME[] = "pag_msgread";
  pag_needinit(ERR_FNAME);
  if (path == nullptr) pag_internal(ERR_FNAME, "NULL 'filename' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%s", path, df_tablename(t));

  plt_fd fd(open(path, O_RDONLY | O_CLOEXEC));
  // A file that does not open gives 0 without a log entry; the message scan relies on this and
  // checks afterwards whether the file has vanished. The table is not emptied first, unlike in
  // pag_read, so a scan can gather many messages in one table.
  if (!fd.ok()) return 0;
  int rc = df_streamread(t, fd.get());
  switch (rc) {
    case DF_OK:
      break;
    case DF_INVALID:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' missing or invalid data", path);
      break;
    case DF_REVISION:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' has invalid revision", path);
      break;
    case DF_CHECKSUM:
      pag_log(ERR_FNAME, ERR_ERROR, "checksum error reading '%s'", path);
      break;
    case DF_BADFORMAT:
      pag_log(ERR_FNAME, ERR_ERROR, "'%s' has incompatable format", path);
      break;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected df_streamread return code %d", rc);
      break;
  }
  // The rows are already loaded, so a failed close is reported but does not change the result;
  // after a read error it would only add noise to the log.
  if (fd.close() < 0 && rc == DF_OK) sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close failed");
  return rc == DF_OK ? 1 : 0;
}

int pag_msgkill(const char* spooldir, int id) {
  static constexpr char ERR_FNAME[] = "pag_msgkill";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  check_id(ERR_FNAME, id);
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%d", spooldir, id);
  std::string path = spool_file(spooldir, pag_msgfilename(id));
  // A file that is already gone counts as a failure too and is reported, so a second kill of the
  // same id returns 0.
  if (unlink(path.c_str()) < 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", path.c_str());
    return 0;
  }
  return 1;
}

// ---- queue rule ----

int pag_checkrulequeue(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_checkrulequeue";
  pag_needinit(ERR_FNAME);
  if (row == nullptr) pag_internal(ERR_FNAME, "NULL 'row' parameter");
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s", df_tablename(t));

  const char* rule = nullptr;
  int driver = 0;
  // The region is tested before the driver, so a row with a region is checked by the forward rule
  // even if it has no driver, or has one as well.
  if (df_findfieldindex(t, pag_field_msg_region, row) >= 0) {
    rule = "msg.queue.forward";
  } else if (!df_getfirstevalue(t, pag_field_msg_driver, row, driver)) {
    pag_log(ERR_FNAME, ERR_ERROR, "missing driver option, configuration error in device table");
    df_dumprow(t, row);
    return 0;
  } else {
    // The driver value must match one case exactly: 2 selects msg.queue.snpp, whereas 3 matches
    // none and the row is refused as an internal error.
    switch (driver) {
      case 1:
        rule = "msg.queue.touch";
        break;
      case 2:
        rule = "msg.queue.snpp";
        break;
      case 4:
        rule = "msg.queue.tapm";
        break;
      case 8:
        rule = "msg.queue.tapd";
        break;
      default:
        pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected driver type %ld", static_cast<long>(driver));
        df_dumprow(t, row);
        return 0;
    }
  }
  fieldindex fld = -1;
  // The cast is needed because pag_rule takes a non-const row. fld receives the field that results
  // 4 and 5 name in their log entries.
  int rc = pag_rule(rule, t, const_cast<df_row*>(row), 0, fld);
  switch (rc) {
    case 0:
      return 1;
    case 4:
      pag_log(ERR_FNAME, ERR_ERROR, "rule %s: unexpected '%s', configuration error in device table",
              rule, df_fieldname(t, fld));
      df_dumprow(t, row);
      return 0;
    case 5:
      pag_log(ERR_FNAME, ERR_ERROR, "rule %s: missing '%s', configuration error in device table",
              rule, df_fieldname(t, fld));
      df_dumprow(t, row);
      return 0;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected pag_rule return: %d", rc);
      return 0;
  }
}

// ---- writing ----

int pag_msgqueuerow(const char* spooldir, tableindex t, df_row* row, int update) {
  static constexpr char ERR_FNAME[] = "pag_msgqueuerow";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  if (row == nullptr) pag_internal(ERR_FNAME, "NULL 'row' parameter");
  if (update != 0 && update != 1)
    pag_internal(ERR_FNAME, "invalid 'update' parameter value %d", update);
  if (pag_tracing(PAG_SPOOL_TRACE))
    pag_trace(ERR_FNAME, "%s,%s,%d", spooldir, df_tablename(t), update);

  // Checked before anything is changed, so a row that breaks its rule keeps its old time stamp and
  // its old file.
  if (!pag_checkrulequeue(t, row)) return PAG_QUEUE_FAILED;
  int32_t id = 0;
  if (!df_getfirstivalue(t, pag_field_msg_id, row, id))
    pag_internal(ERR_FNAME, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_msg_id), pag_field_msg_id);
  std::string name = pag_msgfilename(id);
  SpoolDir dir(spooldir);

  if (update) {
    // Only the holder of L<id> rewrites J<id>, and never brings back a
    // message that a kill removed meanwhile.
    if (dir.ok() && !dir.exists(name.c_str())) return PAG_QUEUE_GONE;
    // A row without room for the time stamp is refused, not cut.
    if (!df_canset(t, pag_field_msg_uts, row, -1)) {
      pag_log(ERR_FNAME, ERR_ERROR, "unable to queue message %ld", static_cast<long>(id));
      return PAG_QUEUE_FAILED;
    }
    df_setivalue(t, pag_field_msg_uts, row, -1, static_cast<int32_t>(time(nullptr)));
  }
  CommitResult outcome;
  // The return value is ignored because outcome says more; pag_writeto sets it to failed before
  // its first possible return, so it is defined in the switch.
  pag_writeto(dir, name.c_str(), t, row, update ? Commit::existing : Commit::noreplace, &outcome);
  switch (outcome) {
    case CommitResult::done:
      return PAG_QUEUE_OK;
    case CommitResult::gone:
      return PAG_QUEUE_GONE;
    case CommitResult::exists:
      pag_log(ERR_FNAME, ERR_ERROR, "message file '%s' exists already", dir.file(name).c_str());
      [[fallthrough]];
    case CommitResult::failed:
      break;
  }
  pag_log(ERR_FNAME, ERR_ERROR, "unable to queue message %ld", static_cast<long>(id));
  return PAG_QUEUE_FAILED;
}

int pag_msgqueue(const char* spooldir, tableindex t, df_row* row, int update) {
  static constexpr char ERR_FNAME[] = "pag_msgqueue";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  if (update != 0 && update != 1)
    pag_internal(ERR_FNAME, "invalid 'update' parameter value %d", update);
  if (pag_tracing(PAG_SPOOL_TRACE)) {
    pag_trace(ERR_FNAME, "%s,%s,%s,%d", spooldir, df_tablename(t), row ? "row" : "NULL", update);
    df_dump(t);
  }
  // PAG_QUEUE_GONE counts as success here: a message removed meanwhile needs no rewrite, and the
  // caller gets 1.
  if (row != nullptr) return pag_msgqueuerow(spooldir, t, row, update) != PAG_QUEUE_FAILED;
  // One failed row does not stop the others. With results OK, FAILED and GONE all three rows are
  // tried and the return is 0; an empty table returns 1.
  int good = 1;
  for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r))
    if (pag_msgqueuerow(spooldir, t, r, update) == PAG_QUEUE_FAILED) good = 0;
  return good;
}

// ---- new message numbers ----

int pag_msgnewid(const char* spooldir, const char* counterfile, int count) {
  static constexpr char ERR_FNAME[] = "pag_msgnewid";
  pag_needinit(ERR_FNAME);
  check_spooldir(ERR_FNAME, spooldir);
  if (counterfile == nullptr) pag_internal(ERR_FNAME, "NULL 'fn' parameter");
  if (count < 1 || count > PAG_MAXMSGID)
    pag_internal(ERR_FNAME, "invalid 'count' parameter value %d", count);
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%s,%s,%d", spooldir, counterfile, count);

  SpoolDir dir(spooldir);
  auto block_free = [&](int first) {
    // Tests first up to first + count - 1, so one spooled message anywhere in the block rules out
    // the whole block.
    for (int id = first; id < first + count; ++id)
      if (dir.exists(pag_msgfilename(id).c_str())) return false;
    return true;
  };
  // Numbers restart at 1 after 99999, and a message may outlive a whole
  // round: a block that holds the number of a spooled message is skipped, so
  // no new message replaces an old one.  One round of the counter is enough
  // to find a free block if there is one.
  const int tries = PAG_MAXMSGID / count + 1;
  int reserve = count;
  // The bound shrinks with the block size: 99999 / 1 + 1 allows 100000 rounds for single numbers,
  // 99999 / 1000 + 1 allows 100 for blocks of 1000.
  for (int n = 0; n < tries; ++n) {
    // The last count numbers of the reservation are the candidates.
    int first = dmn_counter(counterfile, PAG_MAXMSGID, reserve) + reserve - count;
    if (block_free(first)) return first;
    // Look how far the spooled messages go on, so that the next reservation
    // jumps over all of them in one counter step.  Another process taking
    // numbers meanwhile only means one more round.
    int next = first + count;
    int free_at = next;
    while (free_at + count - 1 <= PAG_MAXMSGID && !block_free(free_at)) ++free_at;
    // Example with count 2, messages 12 to 15 spooled and first 11: next is 13, the search stops
    // at 16, and reserve becomes 16 - 13 + 2 = 5. The counter then hands out 13 to 17, and the
    // last two, 16 and 17, are the next candidates. If no free block fits below the limit, the
    // plain count is reserved again.
    reserve = free_at + count - 1 <= PAG_MAXMSGID ? free_at - next + count : count;
  }
  pag_log(ERR_FNAME, ERR_ERROR, "no free message number in '%s'", spooldir);
  return 0;
}
