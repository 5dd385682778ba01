// Option package: state, start-up and clean-up, and the option records.
#include <cctype>
#include <cstring>
#include <string>

#include "support/opt.h"
#include "support/opt_internal.h"
#include "support/sup_report.h"

// Keeps the package's state and the records that make up an option list. A list is a chain of
// owning pointers: the head owns the first record and each record owns the next. opt_init must run
// before the operations that call opt_needinit, and opt_cleanup empties the default list and
// closes the package again.
int opt_debug = 0;
bool opt_initialized = false;
opt_head opt_list;

void opt_needinit(const char* fname) { sup_needinit(fname, opt_initialized); }

void opt_init(int level) {
  static constexpr char ERR_FNAME[] = "opt_init";
  opt_debug = level;
  if (opt_tracing()) sup_trace(ERR_FNAME, "%d", level);
  opt_initialized = true;
}

void opt_cleanup() {
  static constexpr char ERR_FNAME[] = "opt_cleanup";
  opt_needinit(ERR_FNAME);
  if (opt_tracing()) sup_traceempty(ERR_FNAME);
  // Must come before the flag is cleared, since opt_free itself checks for initialization.
  opt_free(nullptr);
  opt_initialized = false;
}

// Ignores case: "Yes" gives 1 and "no" gives 0. Other texts, "1" and "0" included, give -1, so
// callers must test for a negative result before storing it.
int opt_boolword(const char* text) {
  std::string word(text);
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word == "TRUE" || word == "YES") return 1;
  if (word == "FALSE" || word == "NO") return 0;
  return -1;
}

// Names are compared exactly, case included. The pointer returned is borrowed and lasts only as
// long as the list keeps the record.
opt_entry* opt_find(opt_entry* head, const char* name) {
  static constexpr char ERR_FNAME[] = "opt_find";
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  if (!name) return nullptr;
  for (opt_entry* e = head; e; e = e->next.get())
    if (e->name == name) return e;
  return nullptr;
}

std::unique_ptr<opt_entry> opt_alloc(const char* name, int type, const char* svalue, int ivalue,
                                     int attribute) {
  static constexpr char ERR_FNAME[] = "opt_alloc";
  if (opt_tracing())
    sup_trace(ERR_FNAME, "%s,%d,%s,%d,%d", name ? name : "NULL", type, svalue ? svalue : "NULL",
              ivalue, attribute);
  if (!name) sup_internal(ERR_FNAME, "NULL 'optionname' parameter");
  if (type == OPT_STRING && !svalue) sup_internal(ERR_FNAME, "NULL 'svalue' parameter");
  if (type == OPT_BOOLEAN && ivalue != 0 && ivalue != 1)
    sup_internal(ERR_FNAME, "invalid 'ivalue' parameter value '%d'", ivalue);
  auto entry = std::make_unique<opt_entry>();
  entry->name = name;
  entry->type = type;
  if (type == OPT_STRING)
    entry->svalue = svalue;
  else
    entry->ivalue = ivalue;
  entry->attribute = attribute;
  return entry;
}

void opt_dealloc(std::unique_ptr<opt_entry>* record) {
  static constexpr char ERR_FNAME[] = "opt_dealloc";
  opt_needinit(ERR_FNAME);
  if (opt_tracing()) sup_traceempty(ERR_FNAME);
  if (!record || !*record) sup_internal(ERR_FNAME, "NULL parameter");
  // The record owns what it still links to, so an unlinked record goes alone.
  record->reset();
}

// Takes the records off one at a time: each one's successor moves into the head before the record
// is destroyed. Resetting the head at once would destroy the chain recursively, one nested call
// per record.
void opt_free(opt_head* list) {
  static constexpr char ERR_FNAME[] = "opt_free";
  opt_needinit(ERR_FNAME);
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", list ? "non-NULL" : "NULL");
  opt_head* head = list ? list : &opt_list;
  while (*head) *head = std::move((*head)->next);
}
