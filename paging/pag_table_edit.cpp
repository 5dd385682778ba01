// Table edits: add, delete or replace one row of a configuration table, for
// the holder of the table-edit lock.  Each edit is made on the live table
// first and checked the way a daemon's load would check it; only an edit
// that passes is made on the cache's own (unexpanded) copy, which is then
// written back as the cache.  A refused or failed edit puts the live table
// back as it was, so later rows of the request see only the edits that
// were written.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_rule.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

namespace {

constexpr char ERR_FNAME[] = "pag_daemonmodtable";

enum class Op { add = 1, remove = 2, replace = 3 };

struct Edit {
  Op op;
  pag_tablekind kind;
};

// An edit action is 5 + 6 * op + table.
std::optional<Edit> edit_of(int action) {
  const int base = pag_code(pag_msgaction::listrule);
  if (action < pag_code(pag_msgaction::addrule) || action > pag_code(pag_msgaction::replacefilter))
    return std::nullopt;
  const int op = (action - base) / 6;
  const int table = (action - base) % 6;
  if (table > pag_code(pag_tablekind::filter)) return std::nullopt;
  return Edit{static_cast<Op>(op), static_cast<pag_tablekind>(table)};
}

const char* action_rule(Op op) {
  return op == Op::add      ? "msg.action.add"
         : op == Op::remove ? "msg.action.delete"
                            : "msg.action.replace";
}
const char* response_rule(Op op) {
  return op == Op::add      ? "msg.response.add"
         : op == Op::remove ? "msg.response.delete"
                            : "msg.response.replace";
}

// The sentinel rows that close the sections of the device table, in the
// order of the positions -2, -3 and -4.
constexpr const char* SENTINELS[] = {"lastclass", "lastdaemon", "lastservice"};

// One action row's edit in progress.
class RowEdit {
 public:
  RowEdit(tableindex at, tableindex rt, df_row* row, Edit edit)
      : at_(at), rt_(rt), row_(row), edit_(edit), table_(pag_tableof(edit.kind)) {}

  void run() {
    if (!lock_held() || filter_denies() || !read_scratch()) return;
    pos_ = pag_needint(ERR_FNAME, at_, pag_field_msg_pos, row_);
    if (!position_valid() || !sentinels_allow()) return;
    if (edit_.op != Op::remove) entry_ = pag_needstr(ERR_FNAME, at_, pag_field_msg_entry, row_);
    if (edit_.op == Op::replace && edit_.kind == pag_tablekind::device) keep_password();

    // From here on every failure puts the live table back.
    pag_tablecopy(table_.snapshot, table_.live);
    if (!edit_live() || !verified() || !edit_scratch()) {
      pag_tablecopy(table_.live, table_.snapshot);
      pag_daemonrelink(edit_.kind);
      return;
    }
    pag_daemonrelink(edit_.kind);
    std::string text = edit_.op == Op::add ? std::string("new table row added")
                       : edit_.op == Op::remove
                           ? err_traceFmtAlloc("row %ld deleted", long{pos_})
                           : err_traceFmtAlloc("table row %ld replaced", long{pos_});
    answer(pag_code(pag_msgresponse::ok), text);
  }

 private:
  void answer(int code, const std::string& text) {
    pag_daemonanswer(ERR_FNAME, at_, rt_, row_, code, text);
  }
  void internal(int code, const std::string& text) {
    pag_log(ERR_FNAME, ERR_INTERNAL, "%s", text.c_str());
    answer(code, text);
  }

  // Step 2: only the lock holder edits.
  bool lock_held() {
    pag_lockstate state = pag_daemonlockread(at_, row_, 0);
    switch (state.result) {
      case PAG_LOCK_HELD:
        return true;
      case PAG_LOCK_NONE:
        answer(pag_code(pag_msgresponse::nolock), "request rejected, tables not locked");
        return false;
      case PAG_LOCK_OTHER:
        answer(pag_code(pag_msgresponse::noright),
               err_traceFmtAlloc("request rejected, tables locked by another user (%s)",
                                 state.owner->c_str()));
        return false;
      case PAG_LOCK_INVALID:
        answer(pag_code(pag_msgresponse::error), state.text);
        return false;
      default:
        internal(pag_code(pag_msgresponse::nolock),
                 err_traceFmtAlloc("pag_daemonlockcheck = %d", state.result));
        return false;
    }
  }

  // Step 3: a filter denial of an edit is answered as a failure.
  bool filter_denies() {
    const df_row* filterrow = nullptr;
    const int action = pag_needenum(ERR_FNAME, at_, pag_field_msg_action, row_);
    if (pag_filter(at_, row_, -1, action, filterrow) != pag_code(pag_filteraction::deny))
      return false;
    answer(pag_code(pag_msgresponse::error),
           err_traceFmtAlloc("request rejected, per filter (line %d)", filterrow->linenum));
    return true;
  }

  // Step 4: the cache as compiled, row for row the live table.
  bool read_scratch() {
    const char* spool = pag_daemon_spooldir.c_str();
    if (pag_read(spool, table_.cache, table_.scratch) != PAG_READ_OK) {
      // Writing back what a damaged cache gave would lose its other rows.
      std::string text = err_traceFmtAlloc("unable to open '%s/%s'", spool, table_.cache);
      pag_log(ERR_FNAME, ERR_ERROR, "%s", text.c_str());
      answer(pag_code(pag_msgresponse::error), text);
      return false;
    }
    const int live = df_tablerows(table_.live);
    const int scratch = df_tablerows(table_.scratch);
    if (live == scratch) return true;
    internal(
        pag_code(pag_msgresponse::error),
        err_traceFmtAlloc("trial table (%s) rows %d <> unexpanded table (%s) rows %d",
                          df_tablename(table_.live), live, df_tablename(table_.scratch), scratch));
    return false;
  }

  // Step 5.
  bool position_valid() {
    const int rows = df_tablerows(table_.live);
    bool valid = pos_ >= 1 && pos_ <= rows;
    if (edit_.op == Op::add) {
      const int lowest = edit_.kind == pag_tablekind::device ? -4 : -1;
      valid = pos_ >= lowest && pos_ <= rows;
    }
    if (valid) return true;
    answer(pag_code(pag_msgresponse::badpos),
           err_traceFmtAlloc("invalid row index %ld", long{pos_}));
    return false;
  }

  // Step 6: the device table's sections stay closed by their sentinels.
  bool sentinels_allow() {
    insert_ = edit_.op == Op::add ? pos_ : pos_ - 1;
    if (edit_.kind != pag_tablekind::device) return true;
    int rownum[3] = {};
    std::string missing;
    for (int i = 0; i < 3; ++i) {
      const df_row* s = df_keyrow(table_.live, pag_field_device_deviceid, SENTINELS[i]);
      if (s == nullptr)
        missing = err_traceFmtAlloc("device table missing '%s'", SENTINELS[i]);
      else
        rownum[i] = s->rownum;
    }
    if (!missing.empty()) {
      answer(pag_code(pag_msgresponse::badtable), missing);
      return false;
    }
    if (edit_.op == Op::add) {
      // -2, -3, -4: the new row goes directly before that sentinel.
      if (pos_ <= -2) insert_ = rownum[-pos_ - 2] - 1;
      return true;
    }
    for (int n : rownum) {
      if (n != pos_) continue;
      answer(pag_code(pag_msgresponse::badpos),
             err_traceFmtAlloc("invalid row index %ld, attempt to delete sentinel", long{pos_}));
      return false;
    }
    return true;
  }

  // A replace that sends the masked password back keeps the stored one.
  void keep_password() {
    df_row* previous = nullptr;
    const df_row* stored = df_findrow(table_.scratch, pos_, previous);
    if (stored == nullptr) return;
    pag_unmaskentry(entry_, pag_rowstr(table_.scratch, pag_field_device_password, stored));
  }

  // Parses the entry into table t at the insertion point: 0, else the
  // summary of the refusal in text.
  int parse_into(tableindex t, std::string& text) {
    int state = -1;
    std::unique_ptr<df_row> partial;
    std::string err;
    const int rc = df_readrow(t, 0, state, partial, entry_.c_str(), insert_, err);
    // A row left under construction (continuation) is never linked.
    if (partial) df_oldrow(t, std::move(partial));
    switch (rc) {
      case DF_OK:
        break;
      case DF_EMPTY:
        text = "empty entry";
        break;
      case DF_CONTINUE:
        text = "continuation character not allowed";
        break;
      case DF_INVALID:
        text = err;
        break;
      default:
        text = err_traceFmtAlloc("df_readrow = %d", rc);
        pag_log(ERR_FNAME, ERR_INTERNAL, "%s", text.c_str());
        break;
    }
    return rc;
  }

  // Steps 7 and 8 on the live table.
  bool edit_live() {
    if (edit_.op != Op::add && !df_deleterow(table_.live, pos_)) {
      answer(pag_code(pag_msgresponse::badpos),
             err_traceFmtAlloc("invalid row index %ld", long{pos_}));
      return false;
    }
    if (edit_.op == Op::remove) return true;
    std::string text;
    if (parse_into(table_.live, text) == DF_OK) return true;
    answer(pag_code(pag_msgresponse::badsyntax), text);
    return false;
  }

  // Step 9: the edited configuration must still load.
  bool verified() {
    const std::vector<std::string> refusals = pag_daemonverify(edit_.kind);
    if (refusals.empty()) return true;
    const int code = pag_code(pag_msgresponse::badsyntax);
    for (const std::string& text : refusals) answer(code, text);
    answer(code, "edit operation ignored, restoring previous settings");
    return false;
  }

  // Step 10: the same edit on the cache's copy, written back.
  bool edit_scratch() {
    const tableindex t = table_.scratch;
    const char* name = df_tablename(t);
    const int error = pag_code(pag_msgresponse::error);
    if (edit_.op != Op::add && !df_deleterow(t, pos_)) {
      internal(error,
               err_traceFmtAlloc("delete of unexpanded table %s row %ld failed", name, long{pos_}));
      return false;
    }
    std::string text;
    if (edit_.op != Op::remove && parse_into(t, text) != DF_OK) {
      internal(error,
               err_traceFmtAlloc("add to unexpanded table %s row %ld failed", name, long{pos_}));
      return false;
    }
    const char* spool = pag_daemon_spooldir.c_str();
    if (!pag_write(spool, table_.cache, t, nullptr)) {
      internal(error, err_traceFmtAlloc("unable to write '%s/%s'", spool, table_.cache));
      return false;
    }
    return true;
  }

  tableindex at_, rt_;
  df_row* row_;
  Edit edit_;
  pag_tableref table_;
  int32_t pos_ = 0;
  int insert_ = -1;
  std::string entry_;
};

// Step 11: the response rule on the row's last answer.
void check_response(Op op, tableindex rt) {
  df_row* previous = nullptr;
  df_row* last = df_findrow(rt, df_tablerows(rt), previous);
  if (last == nullptr) return;
  std::string err;
  const char* rule = response_rule(op);
  if (pag_checkrule(rule, rt, last, err)) return;
  pag_log(ERR_FNAME, ERR_INTERNAL, "rule %s: %s", rule, err.c_str());
  pag_dumpmsg(rt, last);
  df_empty(rt);
}

}  // namespace

void pag_daemonmodtable(tableindex at, tableindex rt) {
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  for (df_row* row = df_nextrow(at, nullptr); row != nullptr; row = df_nextrow(at, row)) {
    const int action = pag_needenum(ERR_FNAME, at, pag_field_msg_action, row);
    const std::optional<Edit> edit = edit_of(action);
    if (!edit) {
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected field_msg_action value %d", action);
      return;
    }
    if (!pag_daemonrowrule(ERR_FNAME, action_rule(edit->op), at, rt, row)) return;
    RowEdit(at, rt, row, *edit).run();
    check_response(edit->op, rt);
  }
}
