// Alias expansion: depth-first, each member once, cycles cut, complete
// lists cached in their rows.
//
// The expander walks with a stack of its own rather than by recursion, so
// that a long chain of nested aliases in a configuration cannot exhaust the
// process stack.  Every alias entered gets a fresh serial (its visit).  A
// member alias is answered
//   - from its cache when its list is complete;
//   - with nothing when it is still being expanded further up (a cycle):
//     the list being built is then short of that alias's members, which its
//     own expansion adds, so the list is complete only when the cycle ran
//     back to the alias itself;
//   - from the list it got earlier in this expansion when that list was cut
//     by a cycle through an alias that is still being expanded: the list
//     then stands for it as it would be found again (the same cut applies),
//     so a member reached on two paths is expanded once;
//   - otherwise by expanding it.
// A list is cached only when no cycle cut it short; a cut list stays with
// its row for the rest of the expansion and is built afresh when the alias
// is asked for itself.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "paging/pag_alias.h"
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "table/df_io.h"

namespace {

// No cycle cut the list short.
constexpr uint64_t NO_CUT = std::numeric_limits<uint64_t>::max();

// Serials of expansion steps; never reused, so a serial kept from an
// earlier expansion never names an alias being expanded now.
uint64_t last_visit = 0;

pag_aliasdata* data_of(const char* fname, const df_row* row, const char* what) {
  auto* data = dynamic_cast<pag_aliasdata*>(row->data.get());
  if (data == nullptr) pag_internal(fname, "%s->data = NULL", what);
  return data;
}

// The row of pag_table_alias with this aliasid, or NULL.
df_row* find_alias(const char* aliasid) {
  df_row* cursor = nullptr;
  if (df_findrowcol(pag_table_alias, pag_field_alias_aliasid, cursor, 0, aliasid, 0, 0, 0, 0, 0) !=
      DF_OK)
    return nullptr;
  return cursor;
}

// One alias being expanded: the list so far, with a set for the duplicate
// test, and the smallest visit that a cycle below it ran back to.
struct Frame {
  const df_row* row = nullptr;
  pag_aliasdata* data = nullptr;
  int cursor = -1;
  pag_expandlist list;
  std::unordered_set<std::string> seen;
  uint64_t cut = NO_CUT;

  void add(const std::string& member) {
    if (seen.insert(member).second) list.push_back(member);
  }
  void merge(const pag_expandlist& members, uint64_t membercut) {
    for (const std::string& m : members) add(m);
    cut = std::min(cut, membercut);
  }
};

class Expander {
 public:
  static constexpr char ERR_FNAME[] = "pag_expandalias";

  const pag_expandlist* run(df_row* root) {
    enter(root);
    for (;;) {
      Frame& top = stack_.back();
      const char* value = nullptr;
      if (df_getfieldsvalue(pag_table_alias, pag_field_alias_expand, top.row, top.cursor, value)) {
        member(top, value);  // may push: top is not used after it
        continue;
      }
      uint64_t cut = leave(top);
      pag_aliasdata* done = top.data;
      stack_.pop_back();
      if (stack_.empty()) return &done->expand;
      stack_.back().merge(done->expand, cut);
    }
  }

 private:
  std::vector<Frame> stack_;  // visits ascend from bottom to top

  bool being_expanded(uint64_t visit) const {
    auto it = std::lower_bound(stack_.begin(), stack_.end(), visit,
                               [](const Frame& f, uint64_t v) { return f.data->visit < v; });
    return it != stack_.end() && it->data->visit == visit;
  }

  void enter(const df_row* row) {
    pag_aliasdata* data = data_of(ERR_FNAME, row, "aliasrow");
    if (pag_tracing(6)) pag_trace(ERR_FNAME, ">>> %d >>>", row->linenum);
    data->touched = true;
    data->inprogress = true;
    data->visit = ++last_visit;
    data->cutvisit = 0;
    data->expand.clear();
    stack_.emplace_back();
    stack_.back().row = row;
    stack_.back().data = data;
  }

  // Stores the finished list; the cut that the parent inherits.
  uint64_t leave(Frame& f) {
    pag_aliasdata* data = f.data;
    data->inprogress = false;
    data->expand = std::move(f.list);
    uint64_t cut = NO_CUT;
    // A cycle back to this alias itself does not leave its list short.
    if (f.cut >= data->visit) {
      data->expanded = true;
    } else {
      data->cutvisit = f.cut;
      cut = f.cut;
    }
    if (pag_tracing(6)) {
      pag_trace(ERR_FNAME, "<<< %d <<<", f.row->linenum);
      pag_expanddump(data->expand);
    }
    return cut;
  }

  void member(Frame& f, const char* value) {
    // An id@region address or a person entry is a member itself.
    if (std::strchr(value, '@') != nullptr ||
        pag_finddevice(value, pag_code(pag_display::person)) != nullptr) {
      f.add(value);
      return;
    }
    df_row* row = find_alias(value);
    if (row == nullptr) {
      pag_log(ERR_FNAME, ERR_ERROR, "alias table: invalid deviceid/aliasid '%s' ignored", value);
      return;
    }
    pag_aliasdata* data = data_of(ERR_FNAME, row, "aliasrow");
    if (data->expanded) {
      f.merge(data->expand, NO_CUT);
    } else if (data->inprogress) {
      if (pag_tracing(6)) pag_trace(ERR_FNAME, "alias '%s' is being expanded, cycle cut", value);
      f.cut = std::min(f.cut, data->visit);
    } else if (data->cutvisit != 0 && being_expanded(data->cutvisit)) {
      f.merge(data->expand, data->cutvisit);
    } else {
      enter(row);
    }
  }
};

}  // namespace

const pag_expandlist* pag_alias(const char* aliasid) {
  static constexpr char ERR_FNAME[] = "pag_alias";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, aliasid, "aliasid");
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s", aliasid);
  if (pag_table_alias < 0) pag_internal(ERR_FNAME, "pag_table_alias not initialized");
  if (pag_table_device < 0) pag_internal(ERR_FNAME, "pag_table_device not initialized");

  df_row* row = find_alias(aliasid);
  if (row == nullptr) return nullptr;
  pag_aliasdata* data = data_of(ERR_FNAME, row, "aliasrow");
  if (data->expanded) return &data->expand;

  for (df_row* r = df_nextrow(pag_table_alias, nullptr); r != nullptr;
       r = df_nextrow(pag_table_alias, r))
    data_of(ERR_FNAME, r, "row")->touched = false;
  return Expander().run(row);
}

void pag_expanddump(const pag_expandlist& list) {
  static constexpr char ERR_FNAME[] = "pag_expanddump";
  pag_trace(ERR_FNAME, "expansion list dump:");
  int n = 0;
  for (const std::string& member : list) pag_trace(ERR_FNAME, "  [%d]: %s", ++n, member.c_str());
}

void pag_aliasdump() {
  static constexpr char ERR_FNAME[] = "pag_aliasdump";
  if (pag_table_alias < 0) pag_internal(ERR_FNAME, "pag_table_alias not initialized");
  pag_trace(ERR_FNAME, "alias table dump:");
  for (df_row* r = df_nextrow(pag_table_alias, nullptr); r != nullptr;
       r = df_nextrow(pag_table_alias, r)) {
    const char* aliasid = "";
    df_getfirstsvalue(pag_table_alias, pag_field_alias_aliasid, r, aliasid);
    const pag_aliasdata* data = data_of(ERR_FNAME, r, "row");
    pag_trace(ERR_FNAME, "alias:%s touched:%d expanded:%d", aliasid, data->touched ? 1 : 0,
              data->expanded ? 1 : 0);
    pag_expanddump(data->expand);
  }
}
