// Kills: one message by its number, or every message of its escalation
// group.  A kill removes the message file without its lock file; the
// transmitter that holds the lock then finds the file gone and never
// writes it again.
#include <sys/stat.h>

#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "table/df_io.h"

namespace {

constexpr int OK = pag_code(pag_msgresponse::ok);

// lstat looks at the directory entry itself, so for id 42 even a dangling symbolic link named J42
// counts as present.
bool message_file_exists(int id) {
  struct stat st;
  std::string path = pag_daemon_spooldir + "/J" + std::to_string(id);
  return lstat(path.c_str(), &st) == 0;
}

// Deletes the message and runs its badcmd; false when the file is still
// there (the failure is logged).
bool kill_one(const char* fname, tableindex mt, const df_row* msgrow, int id,
              const std::string& summary) {
  // pag_msgkill returns 0 whenever it deleted nothing, which includes a file that had already gone
  // since the scan. Looking again tells the two apart: a vanished message counts as killed.
  // Returning early keeps badcmd from running for a message that stays.
  if (!pag_msgkill(pag_daemon_spooldir.c_str(), id) && message_file_exists(id)) return false;
  if (pag_debug >= 2) pag_log(fname, ERR_NOTICE, "%s", summary.c_str());
  if (const char* badcmd = pag_rowstr(mt, pag_field_msg_badcmd, msgrow))
    pag_cmd(pag_daemon_shellexe.c_str(), badcmd, summary.c_str(), mt, msgrow);
  return true;
}

// Whether the requester of the action row sent the message.
bool same_sender(tableindex at, const df_row* actionrow, tableindex mt, const df_row* msgrow) {
  const char* user = pag_rowstr(at, pag_field_msg_unixuname, actionrow);
  const char* host = pag_rowstr(at, pag_field_msg_unixhost, actionrow);
  const char* msguser = pag_rowstr(mt, pag_field_msg_unixuname, msgrow);
  const char* msghost = pag_rowstr(mt, pag_field_msg_unixhost, msgrow);
  // Two missing values never count as equal, so a message without a sender matches nobody. The
  // std::string makes == compare text instead of pointers.
  return user && host && msguser && msghost && std::string(user) == msguser &&
         std::string(host) == msghost;
}

// The answer of the rights test: 0 allowed, else the response code with
// its summary in text.
int kill_rights(tableindex at, const df_row* actionrow, int action, tableindex mt,
                const df_row* msgrow, const std::string& name, std::string& text) {
  // Every action other than killmsg is tested against the killegroup filter, even an unknown one
  // that pag_daemonkillmsg refuses later.
  const int match = action == pag_code(pag_msgaction::killmsg)
                        ? pag_code(pag_filtermatch::killmsg)
                        : pag_code(pag_filtermatch::killegroup);
  const df_row* killrow = nullptr;
  const df_row* adminrow = nullptr;
  const int kill = pag_filter(at, actionrow, -1, match, killrow);
  const int admin = pag_filter(at, actionrow, -1, pag_code(pag_filtermatch::admin), adminrow);
  const int permit = pag_code(pag_filteraction::permit);
  // A deny of the kill filter wins over every right.
  if (kill == pag_code(pag_filteraction::deny)) {
    text = err_traceFmtAlloc("request to kill %s rejected, per filter (line %d)", name.c_str(),
                             killrow->linenum);
    return pag_code(pag_msgresponse::filterdeny);
  }
  // One of the three is enough. An admin deny is not looked at, so with admin denied and no kill
  // rule matching, the sender may still kill the message.
  if (admin == permit || kill == permit || same_sender(at, actionrow, mt, msgrow)) return OK;
  text = err_traceFmtAlloc("no right to kill %s", name.c_str());
  return pag_code(pag_msgresponse::noright);
}

}  // namespace

// Works through the action rows one by one; a refused or failed row does not stop those after it.
// A killegroup row that passes its checks gets its responses from pag_daemonesckill, one per group
// member.
void pag_daemonkillmsg(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonkillmsg";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  std::string text;
  if (!pag_daemontablerule(ERR_FNAME, "msg.action.killmsg", at, text)) {
    for (df_row* r = df_nextrow(at, nullptr); r != nullptr; r = df_nextrow(at, r))
      pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::error), text.c_str(), 0,
                         nullptr);
    return;
  }
  const tableindex mt = pag.table_msg_temp;
  const char* spooldir = pag_daemon_spooldir.c_str();
  for (df_row* r = df_nextrow(at, nullptr); r != nullptr; r = df_nextrow(at, r)) {
    const int id = pag_needint(ERR_FNAME, at, pag_field_msg_id, r);
    const int action = pag_needenum(ERR_FNAME, at, pag_field_msg_action, r);
    const std::string name = pag_daemonmsgname(id);

    // Each row reads its own message: nothing of the row before stays.
    df_empty(mt);
    // The range test has to come first: pag_msgscan takes an id of 0 or below as a request to read
    // the whole spool, and the first message found would then stand in for the one asked for. With
    // the test, 0 and 100000 both end as an invalid message.
    const int found = id >= 1 && id <= PAG_MAXMSGID && pag_msgscan(spooldir, mt, id, 0);
    df_row* msgrow = df_nextrow(mt, nullptr);
    if (found && msgrow == nullptr)
      pag_log(ERR_FNAME, ERR_INTERNAL, "invalid EMPTY message table '%s/%c%ld'", spooldir, 'J',
              static_cast<long>(id));
    if (!found || msgrow == nullptr) {
      text = err_traceFmtAlloc("invalid message %s", name.c_str());
      pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::badid), text.c_str(), 0,
                         nullptr);
      continue;
    }
    // pag_daemonesckill tests no rights, so this test on the named message decides for its whole
    // group and must come first.
    const int rights = kill_rights(at, r, action, mt, msgrow, name, text);
    if (rights != OK) {
      pag_daemonresponse(at, rt, r, nullptr, rights, text.c_str(), 0, nullptr);
      continue;
    }
    if (action == pag_code(pag_msgaction::killmsg)) {
      // The success text is built before the kill because kill_one logs it and hands it to badcmd;
      // a failure replaces it for the response.
      text = err_traceFmtAlloc("%s killed", name.c_str());
      int code = OK;
      if (!kill_one(ERR_FNAME, mt, msgrow, id, text)) {
        text = err_traceFmtAlloc("%s not killed (internal server error)", name.c_str());
        code = pag_code(pag_msgresponse::error);
      }
      pag_daemonresponse(at, rt, r, nullptr, code, text.c_str(), 0, nullptr);
    } else if (action == pag_code(pag_msgaction::killegroup)) {
      // A message without a group (sent before groups existed, or by hand)
      // cannot be killed by group.
      std::optional<int32_t> egroup = pag_rowint(mt, pag_field_msg_egroup, msgrow);
      // Group numbers start at 1. pag_daemonesckill ends the program on a smaller one, so a stored
      // 0 has to be answered here.
      if (!egroup || *egroup < 1) {
        text = err_traceFmtAlloc("invalid message %s", name.c_str());
        pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::badid), text.c_str(), 0,
                           nullptr);
        continue;
      }
      // The call empties and refills the table that holds msgrow, so msgrow must not be used after
      // it.
      pag_daemonesckill(at, rt, r, *egroup);
    } else {
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected field_msg_action %ld",
              static_cast<long>(action));
      text = err_traceFmtAlloc("%s not killed (internal server error)", name.c_str());
      pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::error), text.c_str(), 0,
                         nullptr);
    }
  }
  pag_daemontablerule(ERR_FNAME, "msg.response.killmsg", rt, text);
}

void pag_daemonesckill(tableindex at, tableindex rt, df_row* actionrow, int egroup) {
  static constexpr char ERR_FNAME[] = "pag_daemonesckill";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, actionrow, "actionrow");
  if (egroup < 1) pag_internal(ERR_FNAME, "invalid 'egroup' parameter value %d", egroup);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), egroup);

  const tableindex mt = pag.table_msg_temp;
  df_empty(mt);
  // Id 0 reads every message, as members are picked by the group number stored in each. When none
  // could be read, no response is added.
  if (!pag_msgscan(pag_daemon_spooldir.c_str(), mt, 0, 0)) return;
  for (const df_row* m = df_nextrow(mt, nullptr); m != nullptr; m = df_nextrow(mt, m)) {
    // Messages without a group are no member of any.
    std::optional<int32_t> group = pag_rowint(mt, pag_field_msg_egroup, m);
    if (!group || *group != egroup) continue;
    const int id = pag_needint(ERR_FNAME, mt, pag_field_msg_id, m);
    const std::string name = pag_daemonmsgname(id);
    std::string text = err_traceFmtAlloc("%s killed (escalation group %d)", name.c_str(), egroup);
    int code = OK;
    // A member that cannot be deleted gets its own error response and the loop goes on, so a group
    // may end up partly killed.
    if (!kill_one(ERR_FNAME, mt, m, id, text)) {
      text = err_traceFmtAlloc("%s not killed (internal server error)", name.c_str());
      code = pag_code(pag_msgresponse::error);
    }
    df_row* response =
        pag_daemonresponse(at, rt, actionrow, nullptr, code, text.c_str(), 0, nullptr);
    // The action row names one message, while each response reports on one member. A request for
    // message 12 whose group also holds 13 is answered with ids 12 and 13.
    pag_rowsetint(rt, pag_field_msg_id, response, id);
  }
}
