// Small linked lists of name, code and description, and static lookup tables.
#include <cstring>
#include <utility>

#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

namespace {

const char* text_or_null(const std::optional<std::string>& s) { return s ? s->c_str() : "NULL"; }

std::optional<std::string> copy_of(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

// Whether the later entry sorts before the earlier one under key and direction.
bool sorts_before(const utl_listentry& later, const utl_listentry& earlier, int key,
                  bool ascending) {
  int cmp;
  switch (key) {
    case 0:
    case 2: {
      const auto& a = key == 0 ? later.name : later.desc;
      const auto& b = key == 0 ? earlier.name : earlier.desc;
      if (!a || !b) return false;
      cmp = std::strcmp(a->c_str(), b->c_str());
      break;
    }
    default:
      cmp = later.code < earlier.code ? -1 : later.code > earlier.code ? 1 : 0;
  }
  return ascending ? cmp < 0 : cmp > 0;
}

}  // namespace

int utl_tablelookup(const utl_listentry* table, const char* name) {
  static constexpr char ERR_FNAME[] = "utl_tablelookup";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  if (!name) sup_internal(ERR_FNAME, "NULL 'entry' parameter");
  if (!table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  for (int i = 0; table[i].name; ++i)
    if (*table[i].name == name) return i;
  return -1;
}

utl_listentry* utl_listnew(std::unique_ptr<utl_listentry>* head, utl_listentry** last, int prepend,
                           const char* name, int code, const char* desc) {
  static constexpr char ERR_FNAME[] = "utl_listnew";
  utl_needinit(ERR_FNAME);
  if (utl_tracing())
    sup_trace(ERR_FNAME, "%s,%d,%s", name ? name : "NULL", code, desc ? desc : "NULL");
  if (!head) sup_internal(ERR_FNAME, "NULL 'head' parameter");
  if (!prepend && !last) sup_internal(ERR_FNAME, "NULL 'last' parameter");
  auto entry = std::make_unique<utl_listentry>();
  entry->name = copy_of(name);
  entry->code = code;
  entry->desc = copy_of(desc);
  utl_listentry* made = entry.get();
  if (prepend) {
    // The caller's last pointer is left as it was.
    entry->next = std::move(*head);
    *head = std::move(entry);
    return made;
  }
  utl_listentry* after = *last;
  if (!after && *head) {
    // No last entry known (the list was built by prepending): find the tail.
    after = head->get();
    while (after->next) after = after->next.get();
  }
  if (after) {
    // Whatever follows the given last entry stays in the list behind the new one.
    entry->next = std::move(after->next);
    after->next = std::move(entry);
  } else {
    *head = std::move(entry);
  }
  *last = made;
  return made;
}

void utl_listsort(utl_listentry* head, int key, int ascending) {
  static constexpr char ERR_FNAME[] = "utl_listsort";
  if (utl_tracing()) sup_trace(ERR_FNAME, "%d,%d", key, ascending);
  if (key < 0 || key > 2) return;
  // An exchange sort of the contents: every entry keeps its place in the chain.
  for (utl_listentry* e = head; e; e = e->next.get()) {
    for (utl_listentry* l = e->next.get(); l; l = l->next.get()) {
      if (sorts_before(*l, *e, key, ascending != 0)) {
        std::swap(e->name, l->name);
        std::swap(e->code, l->code);
        std::swap(e->desc, l->desc);
      }
    }
  }
}

void utl_listold(std::unique_ptr<utl_listentry>* head) {
  static constexpr char ERR_FNAME[] = "utl_listold";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_traceempty(ERR_FNAME);
  if (!head) sup_internal(ERR_FNAME, "NULL 'head' parameter");
  // One entry at a time: a long chain of owners must not recurse.
  while (*head) *head = std::move((*head)->next);
}

utl_listentry* utl_listfind(utl_listentry* head, const char* name) {
  static constexpr char ERR_FNAME[] = "utl_listfind";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  if (!name) sup_internal(ERR_FNAME, "NULL 'name' parameter");
  for (utl_listentry* e = head; e; e = e->next.get())
    if (e->name && *e->name == name) return e;
  return nullptr;
}

void utl_listdump(const utl_listentry* head) {
  static constexpr char ERR_FNAME[] = "utl_listdump";
  int pos = 0;
  for (const utl_listentry* e = head; e; e = e->next.get(), ++pos)
    sup_trace(ERR_FNAME, "%d: name:%s code:%d desc:%s", pos, text_or_null(e->name), e->code,
              text_or_null(e->desc));
}
