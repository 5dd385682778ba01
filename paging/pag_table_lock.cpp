// The table-edit lock: "table.lock" in the spool directory holds the row of
// the lock request, and so its owner.  A lock request creates it
// exclusively (of two requests at once one wins) and backs up every cache;
// an unlock by the owner, by an administrator or by a requester an unlock
// filter row permits removes it.  It never times out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "paging/pag_table_internal.h"
#include "support/sup_report.h"
#include "table/df_io.h"

namespace {

constexpr int OK = pag_code(pag_msgresponse::ok);
constexpr int NORIGHT = pag_code(pag_msgresponse::noright);
constexpr int ERROR = pag_code(pag_msgresponse::error);

bool same(const char* a, const char* b) { return a && b && std::string(a) == b; }

std::string lock_path() { return pag_daemon_spooldir + "/" + PAG_TABLELOCK; }

// The caches backed up at every lock, in this order.
constexpr const char* BACKUPS[] = {"rule.cache", "device.cache", "region.cache", "alias.cache",
                                   "filter.cache"};

void backup_caches(const char* fname) {
  const char* spool = pag_daemon_spooldir.c_str();
  for (const char* cache : BACKUPS) {
    const std::string bak = std::string(cache) + ".bak";
    if (!pag_copy(spool, cache, bak.c_str()))
      pag_log(fname, ERR_ERROR, "unable to create backup of '%s/%s'", spool, cache);
  }
}

// Removes the lock file: the answer's code and text.
std::pair<int, std::string> remove_lock(const char* fname) {
  const std::string path = lock_path();
  if (unlink(path.c_str()) < 0 && errno != ENOENT) {
    sup_report(fname, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", path.c_str());
    // The lock still stands: saying "unlocked" would mislead the owner.
    return {ERROR, err_traceFmtAlloc("unlink failure for '%s'", path.c_str())};
  }
  return {OK, "tables unlocked"};
}

// A lock request: the answer's code and text; locked is set when taken.
std::pair<int, std::string> take_lock(const char* fname, tableindex at, df_row* row, bool& locked) {
  // The lock row names its owner; without both names nobody could hold it.
  for (fieldindex fld : {pag_field_msg_unixuname, pag_field_msg_unixhost})
    if (pag_rowstr(at, fld, row) == nullptr)
      return {ERROR,
              err_traceFmtAlloc("lock request failed, missing '%s' value", df_fieldname(at, fld))};

  const char* spool = pag_daemon_spooldir.c_str();
  const std::string path = lock_path();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    pag_lockstate state = pag_daemonlockread(at, row, 1);
    if (!state.owner) return {NORIGHT, "request rejected, tables already locked"};
    return {NORIGHT, err_traceFmtAlloc("request rejected, tables already locked by %s",
                                       state.owner->c_str())};
  }
  const std::string failed =
      err_traceFmtAlloc("lock request failed, unable to write '%s/%s'", spool, PAG_TABLELOCK);
  if (fd < 0) {
    sup_report(fname, ERR_ERROR, 1, 0, 0, "%s", failed.c_str());
    return {ERROR, failed};
  }
  close(fd);
  if (!pag_write(spool, PAG_TABLELOCK, at, row)) {
    pag_log(fname, ERR_ERROR, "%s", failed.c_str());
    // An empty lock file would refuse every later lock and unlock.
    if (unlink(path.c_str()) < 0 && errno != ENOENT)
      sup_report(fname, ERR_ERROR, 1, 0, 0, "unlink failure for '%s'", path.c_str());
    return {ERROR, failed};
  }
  locked = true;
  backup_caches(fname);
  return {OK, "tables locked"};
}

// An unlock request: the answer's code and text; unlocked is set when the
// lock is gone.
std::pair<int, std::string> release_lock(const char* fname, tableindex at, df_row* row,
                                         bool permitted, bool& unlocked) {
  std::pair<int, std::string> answer;
  if (!permitted) {
    pag_lockstate state = pag_daemonlockread(at, row, 1);
    switch (state.result) {
      case PAG_LOCK_HELD:
        break;
      case PAG_LOCK_NONE:
        return {ERROR, "request rejected, tables not locked"};
      case PAG_LOCK_OTHER:
        return {NORIGHT, err_traceFmtAlloc("request rejected, tables locked by another user (%s)",
                                           state.owner->c_str())};
      case PAG_LOCK_INVALID:
        return {ERROR, state.text};
      default: {
        std::string text = err_traceFmtAlloc("pag_daemonlockcheck = %d", state.result);
        pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
        return {ERROR, text};
      }
    }
  }
  answer = remove_lock(fname);
  unlocked = answer.first == OK;
  return answer;
}

}  // namespace

pag_lockstate pag_daemonlockread(tableindex at, const df_row* actionrow, int admin) {
  static constexpr char ERR_FNAME[] = "pag_daemonlockcheck";
  pag_lockstate state;
  const char* spool = pag_daemon_spooldir.c_str();
  const tableindex lt = pag.table_msg_new;
  if (pag_read(spool, PAG_TABLELOCK, lt) == PAG_READ_FAILED) return state;
  const df_row* lock = df_nextrow(lt, nullptr);
  if (lock == nullptr) {
    pag_log(ERR_FNAME, ERR_ERROR, "invalid (empty) lock table '%s/%s'", spool, PAG_TABLELOCK);
    return state;
  }
  const char* user = pag_rowstr(lt, pag_field_msg_unixuname, lock);
  const char* host = pag_rowstr(lt, pag_field_msg_unixhost, lock);
  if (user == nullptr || host == nullptr) {
    state.result = PAG_LOCK_INVALID;
    state.text = err_traceFmtAlloc(
        "invalid lock table '%s/%s', missing '%s' value", spool, PAG_TABLELOCK,
        df_fieldname(lt, user == nullptr ? pag_field_msg_unixuname : pag_field_msg_unixhost));
    pag_log(ERR_FNAME, ERR_ERROR, "%s", state.text.c_str());
    df_empty(lt);
    return state;
  }
  // The names are kept before the lock table is emptied: its texts go with
  // its rows.
  const std::string lockuser = user, lockhost = host;
  state.owner = lockuser + "@" + lockhost;
  df_empty(lt);
  if (same(pag_rowstr(at, pag_field_msg_unixuname, actionrow), lockuser.c_str()) &&
      same(pag_rowstr(at, pag_field_msg_unixhost, actionrow), lockhost.c_str())) {
    state.result = PAG_LOCK_HELD;
  } else if (admin && pag_daemonadmin(at, actionrow)) {
    state.result = PAG_LOCK_HELD;
  } else {
    state.result = PAG_LOCK_OTHER;
  }
  return state;
}

int pag_daemonlockcheck(tableindex at, df_row* actionrow, int admin,
                        std::optional<std::string>& owner) {
  static constexpr char ERR_FNAME[] = "pag_daemonlockcheck";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, actionrow, "actionrow");
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%d", df_tablename(at), admin);
  pag_lockstate state = pag_daemonlockread(at, actionrow, admin);
  owner = std::move(state.owner);
  return state.result;
}

int pag_daemonlock(tableindex at, tableindex rt, int action) {
  static constexpr char ERR_FNAME[] = "pag_daemonlock";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), action);

  df_row* row = pag_daemonfirstaction(ERR_FNAME, at);
  if (row == nullptr) return 0;
  if (!pag_daemonrowrule(ERR_FNAME, "msg.action.lock", at, rt, row)) return 0;

  const bool lock = action == pag_code(pag_msgaction::lock);
  const int match = lock ? pag_code(pag_filtermatch::lock) : pag_code(pag_filtermatch::unlock);
  const df_row* filterrow = nullptr;
  const int verdict = pag_filter(at, row, -1, match, filterrow);
  bool done = false;
  std::pair<int, std::string> answer;
  if (verdict == pag_code(pag_filteraction::deny)) {
    answer = {pag_code(pag_msgresponse::filterdeny),
              err_traceFmtAlloc("request rejected, per filter (line %d)", filterrow->linenum)};
  } else if (lock) {
    answer = take_lock(ERR_FNAME, at, row, done);
  } else {
    answer = release_lock(ERR_FNAME, at, row, verdict == pag_code(pag_filteraction::permit), done);
  }
  pag_daemonanswer(ERR_FNAME, at, rt, row, answer.first, answer.second, true);

  std::string text;
  if (!pag_daemontablerule(ERR_FNAME, "msg.response.lock", rt, text)) df_empty(rt);
  return done ? 1 : 0;
}
