// Option package: registration, values and the dump.
#include <string>

#include "support/opt.h"
#include "support/opt_internal.h"
#include "support/sup_report.h"

namespace {

// Registers options, changes their defaults, and reads and prints their values. A null list stands
// for the process-wide opt_list throughout. Default texts go through convert, so a record holds an
// already parsed value, and the typed getters reach it through value_entry, which checks the name
// and type. A record has a single value slot: defaults and option files write to the same place,
// and the last writer wins.
opt_head* head_of(opt_head* list) { return list ? list : &opt_list; }

void check_type(const char* fname, int type) {
  // Relies on the type constants being consecutive, with OPT_STRING lowest and OPT_BOOLEAN
  // highest.
  if (type < OPT_STRING || type > OPT_BOOLEAN) sup_internal(fname, "invalid option type %d", type);
}

// Converts a default text by type; a text that does not fit is an internal error.
void convert(const char* fname, int type, const char* text, std::string& svalue, int& ivalue) {
  switch (type) {
    case OPT_STRING:
      svalue = text;
      break;
    case OPT_INTEGER:
      if (!str_toint(text, &ivalue)) sup_internal(fname, "invalid integer value '%s'", text);
      break;
    default:
      ivalue = opt_boolword(text);
      if (ivalue < 0) sup_internal(fname, "invalid boolean value '%s'", text);
  }
}

// The option a value operation reads: NULL for a name an explicit list does
// not hold; an internal error for the default list, or for a type mismatch.
opt_entry* value_entry(const char* fname, opt_head* list, const char* name, int type) {
  opt_needinit(fname);
  if (!name) sup_internal(fname, "null optionname");
  opt_entry* e = opt_find(head_of(list)->get(), name);
  if (!e) {
    // The default list treats an unknown name as a programming error, while an explicit list lets
    // the getter answer with its own "not there" value.
    if (!list) sup_internal(fname, "option '%s' not registered", name);
    return nullptr;
  }
  if (e->type != type) sup_internal(fname, "invalid option type %d for option '%s'", e->type, name);
  return e;
}

}  // namespace

// Adds the record at the front, so a list runs from the newest registration to the oldest. A name
// may occur once per list.
void opt_register(opt_head* list, const char* name, int type, const char* deftext, int attribute) {
  static constexpr char ERR_FNAME[] = "opt_register";
  opt_needinit(ERR_FNAME);
  if (opt_tracing())
    sup_trace(ERR_FNAME, "%s,%d,%s,%d", name ? name : "NULL", type, deftext ? deftext : "NULL",
              attribute);
  if (!name) sup_internal(ERR_FNAME, "null optionname");
  check_type(ERR_FNAME, type);
  if (!deftext) sup_internal(ERR_FNAME, "null defaultvalue");
  opt_head* head = head_of(list);
  if (opt_find(head->get(), name)) sup_internal(ERR_FNAME, "option %s already registered", name);
  std::string svalue;
  int ivalue = 0;
  convert(ERR_FNAME, type, deftext, svalue, ivalue);
  auto entry = opt_alloc(name, type, svalue.c_str(), ivalue, attribute);
  // The old chain is attached to the new record before the head is overwritten; the other way
  // round, assigning the head would destroy the existing records.
  entry->next = std::move(*head);
  *head = std::move(entry);
}

// Returns a copy. nullopt means that an explicit list lacks the name, whereas an option set to an
// empty text gives an empty string.
std::optional<std::string> opt_strvalue(opt_head* list, const char* name) {
  static constexpr char ERR_FNAME[] = "opt_strvalue";
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  opt_entry* e = value_entry(ERR_FNAME, list, name, OPT_STRING);
  if (!e) return std::nullopt;
  return e->svalue;
}

// A 0 can be the stored value or mean that an explicit list lacks the name; the result does not
// tell them apart.
int opt_intvalue(opt_head* list, const char* name) {
  static constexpr char ERR_FNAME[] = "opt_intvalue";
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  opt_entry* e = value_entry(ERR_FNAME, list, name, OPT_INTEGER);
  return e ? e->ivalue : 0;
}

int opt_boolvalue(opt_head* list, const char* name) {
  static constexpr char ERR_FNAME[] = "opt_boolvalue";
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", name ? name : "NULL");
  opt_entry* e = value_entry(ERR_FNAME, list, name, OPT_BOOLEAN);
  return e ? e->ivalue : 0;
}

// Overwrites the current value, so calling it after the option files have been read discards what
// they set. Unlike the getters, it treats an unknown name as an internal error for explicit lists
// too.
void opt_default(opt_head* list, const char* name, int type, const char* text) {
  static constexpr char ERR_FNAME[] = "opt_default";
  opt_needinit(ERR_FNAME);
  if (opt_tracing())
    sup_trace(ERR_FNAME, "%s,%d,%s", name ? name : "NULL", type, text ? text : "NULL");
  if (!name) sup_internal(ERR_FNAME, "null optionname");
  check_type(ERR_FNAME, type);
  if (!text) sup_internal(ERR_FNAME, "null defaultvalue");
  opt_entry* e = opt_find(head_of(list)->get(), name);
  if (!e) sup_internal(ERR_FNAME, "option '%s' not registered", name);
  if (e->type != type) sup_internal(ERR_FNAME, "invalid option type %d", type);
  convert(ERR_FNAME, type, text, e->svalue, e->ivalue);
}

void opt_dump(opt_head* list) {
  static constexpr char ERR_FNAME[] = "opt_dump";
  opt_needinit(ERR_FNAME);
  // Printed whatever the debug level, as opt_tracing is not consulted here.
  sup_trace(ERR_FNAME, "---- option dump ----");
  for (const opt_entry* e = head_of(list)->get(); e; e = e->next.get()) {
    switch (e->type) {
      case OPT_STRING:
        sup_trace(ERR_FNAME, "  %s=%s", e->name.c_str(), e->svalue.c_str());
        break;
      case OPT_INTEGER:
        sup_trace(ERR_FNAME, "  %s=%d", e->name.c_str(), e->ivalue);
        break;
      default:
        sup_trace(ERR_FNAME, "  %s=%s", e->name.c_str(), e->ivalue ? "TRUE" : "FALSE");
    }
  }
}
