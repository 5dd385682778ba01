// New messages, step 5: prefix and postfix, the length limit, truncation and
// the split of a long text into numbered parts, each ending with its legend
// "-k/n" on an alphanumeric pager.
#include <cstring>
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_macro.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "table/df_io.h"

namespace {

using DF = pag_devicefield;

constexpr int DEFAULT_MAXLEN = 250;
constexpr int DEFAULT_SPLITMAX = 10000;

int ceil_div(int a, int b) { return (a - 1) / b + 1; }

int legend_of(int count) { return 2 * pag_daemondigits(count) + 2; }

// The row's integer setting, else the daemon entry's, else the default.
int int_setting(tableindex at, const df_row* row, fieldindex msgfld, DF devfld, int fallback) {
  if (std::optional<int32_t> v = pag_rowint(at, msgfld, row)) return *v;
  if (pag_daemon_devicerow != nullptr)
    if (std::optional<int32_t> v =
            pag_rowint(pag_table_device, pag_code(devfld), pag_daemon_devicerow))
      return *v;
  return fallback;
}

bool bool_setting(tableindex at, const df_row* row, fieldindex msgfld, DF devfld, bool fallback) {
  return int_setting(at, row, msgfld, devfld, fallback ? 1 : 0) != 0;
}

const char* str_setting(tableindex at, const df_row* row, fieldindex msgfld, DF devfld) {
  if (const char* v = pag_rowstr(at, msgfld, row)) return v;
  if (pag_daemon_devicerow != nullptr)
    return pag_rowstr(pag_table_device, pag_code(devfld), pag_daemon_devicerow);
  return nullptr;
}

// The expanded prefix or postfix; on a numeric pager only when it holds dial
// characters alone.
std::string affix(const char* summary, const char* tmpl, tableindex at, const df_row* row,
                  bool numeric) {
  if (tmpl == nullptr) return {};
  str_owned out;
  pag_macro(summary, tmpl, at, row, out);
  if (numeric && std::strspn(out.c_str(), PAG_DIALCHARS) != out.size()) return {};
  return out;
}

int count_parts(const std::string& text, int size) {
  int n = 0;
  std::string part;
  for (int pos = 0; pos < static_cast<int>(text.size()); ++n)
    pag_daemonnextsplit(pos, text.c_str(), static_cast<int>(text.size()), part, size);
  return n;
}

struct split_plan {
  int size = 0;   // characters of text per part
  int parts = 0;  // number of parts
};

// The part size and count.  The legend length assumes the parts are full,
// but a cut at a separator leaves a part short, so there may be more parts
// than assumed: the count is taken from the real cuts, and while its legend
// is longer than the one assumed the size shrinks and the cuts are redone.
bool plan_split(const std::string& text, int maxlen, bool numeric, split_plan& plan) {
  const int len = static_cast<int>(text.size());
  int legend = numeric ? 0 : pag_daemonlegend(len, maxlen);
  if (legend < 0) return false;
  for (;;) {
    plan.size = maxlen - legend;
    if (plan.size < 1) return false;
    plan.parts = count_parts(text, plan.size);
    if (numeric || legend_of(plan.parts) <= legend) return true;
    legend = legend_of(plan.parts);
  }
}

}  // namespace

int pag_daemondigits(int count) {
  int digits = 1;
  for (; count >= 10; count /= 10) ++digits;
  return digits;
}

int pag_daemonlegend(int len, int size) {
  if (len <= 0 || size <= 0) return -1;
  int legend = legend_of(ceil_div(len, size));
  for (;;) {
    if (legend >= size) return -1;
    int next = legend_of(ceil_div(len, size - legend));
    if (next == legend) return legend;
    legend = next;
  }
}

void pag_daemonnextsplit(int& pos, const char* text, int len, std::string& part, int size) {
  static constexpr char ERR_FNAME[] = "pag_daemonnextsplit";
  pag_needarg(ERR_FNAME, text, "text");
  if (size < 1) pag_internal(ERR_FNAME, "invalid 'size' parameter value %d", size);
  const int end = pos + size;
  int cut = len;
  if (end <= len) {
    cut = end;
    for (int i = end - 1; i >= pos; --i)
      if (std::strchr(" .,?!;", text[i]) != nullptr && text[i] != '\0') {
        cut = i + 1;
        break;
      }
  }
  part.assign(text + pos, static_cast<size_t>(cut - pos));
  pos = cut;
}

void pag_daemonnewmsgsplit(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgsplit";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  // The parts wait in a table of their own until every row is done: the
  // message scratch table may still hold the spool's messages.
  const tableindex hold = pag.table_msg_new;
  df_empty(hold);
  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    const auto next = [&] {
      previous = row;
      row = df_nextrow(at, row);
    };
    const auto refuse = [&](int code, const std::string& text) {
      pag_daemonresponse(at, rt, row, previous, code, text.c_str(), 1, &row);
    };
    if (df_findfieldindex(at, pag_field_msg_region, row) >= 0) {
      next();
      continue;
    }
    const std::string to = pag_msgto(at, row);
    const int maxlen = int_setting(at, row, pag_field_msg_maxlen, DF::maxlen, DEFAULT_MAXLEN);
    const bool truncate = bool_setting(at, row, pag_field_msg_truncate, DF::truncate, true);
    int splitmax = int_setting(at, row, pag_field_msg_splitmax, DF::splitmax, DEFAULT_SPLITMAX);
    const bool splitlong = bool_setting(at, row, pag_field_msg_splitlong, DF::splitlong, false);
    const bool numeric = pag_daemonptype(at, row) == pag_code(pag_pagertype::numeric);

    std::string text =
        affix("prefix", str_setting(at, row, pag_field_msg_prefix, DF::prefix), at, row, numeric);
    text += pag_needstr(ERR_FNAME, at, pag_field_msg_msg, row);
    text += affix("postfix", str_setting(at, row, pag_field_msg_postfix, DF::postfix), at, row,
                  numeric);
    pag_rowsetstr(at, pag_field_msg_msg, row, text.c_str());
    const int len = static_cast<int>(text.size());
    if (splitmax < 1) splitmax = len;

    if (len <= maxlen) {
      next();
      continue;
    }
    if (truncate || (splitlong && splitmax <= maxlen)) {
      text.resize(static_cast<size_t>(maxlen < 0 ? 0 : maxlen));
      pag_rowsetstr(at, pag_field_msg_msg, row, text.c_str());
      next();
      continue;
    }
    if (!splitlong) {
      refuse(pag_code(pag_msgresponse::badmsglen),
             err_traceFmtAlloc("message to %s rejected, length %d > %ld", to.c_str(), len,
                               static_cast<long>(maxlen)));
      continue;
    }
    if (len > splitmax) text.resize(static_cast<size_t>(splitmax));
    split_plan plan;
    if (!plan_split(text, maxlen, numeric, plan)) {
      refuse(pag_code(pag_msgresponse::badmsglen),
             err_traceFmtAlloc("message to %s rejected, message too long (legend overflow)",
                               to.c_str()));
      continue;
    }
    if (plan.parts > PAG_MAXMSGID) {
      refuse(pag_code(pag_msgresponse::badmsglen),
             err_traceFmtAlloc("message to %s rejected, message too long (%d parts)", to.c_str(),
                               plan.parts));
      continue;
    }
    const int first =
        pag_msgnewid(pag_daemon_spooldir.c_str(), pag_daemon_jobcountfile.c_str(), plan.parts);
    if (first == 0) {
      refuse(
          pag_code(pag_msgresponse::error),
          err_traceFmtAlloc("unable to queue message (to %s), no free message number", to.c_str()));
      continue;
    }
    std::string part;
    int pos = 0;
    for (int k = 1; k <= plan.parts; ++k) {
      pag_daemonnextsplit(pos, text.c_str(), static_cast<int>(text.size()), part, plan.size);
      if (!numeric) part += err_traceFmtAlloc("-%d/%d", k, plan.parts);
      df_row* held = df_addrow(hold, -1);
      df_copyrow(hold, held, at, row);
      pag_rowsetint(hold, pag_field_msg_id, held, first + k - 1);
      pag_rowsetstr(hold, pag_field_msg_msg, held, part.c_str());
    }
    // The split row leaves without an answer: its parts answer for it.
    row = df_deleterowptr(at, previous, row);
  }
  for (const df_row* held = df_nextrow(hold, nullptr); held != nullptr;
       held = df_nextrow(hold, held))
    df_copyrow(at, df_addrow(at, -1), hold, held);
  df_empty(hold);
}
