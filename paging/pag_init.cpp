// Package start-up and clean-up: formats, tables, the correspondence checks
// and the requester's names.
#include <array>

#include "paging/pag_internal.h"
#include "support/utl.h"

// All format and table indexes start at -1, meaning not created yet. pag_init reads the format
// indexes only after its six definers have run, and fills the table indexes in its loop over
// tables.
formatindex pag_format_rule = -1, pag_format_device = -1, pag_format_alias = -1,
            pag_format_region = -1, pag_format_filter = -1, pag_format_msg = -1;
tableindex pag_table_rule = -1, pag_table_device = -1, pag_table_alias = -1, pag_table_region = -1,
           pag_table_filter = -1;
pag_scratchtables pag;
// pag_tracing compares with a strict greater-than, so pag_tracing(6) first holds at level 7.
int pag_debug = 0;
bool pag_initialized = false;
// While this is nonzero, the message macros do not ask the daemon for program, server or tcpport:
// program has no value, and the other two are looked up as message fields.
int pag_client_mode = 0;
str_owned pag_myuname;
str_owned pag_myhost;

namespace {

// Handle and format are pointers because this constant list is built while the indexes are still
// -1. pag_init reads the format and stores the new table index through them at run time.
struct table_spec {
  tableindex* handle;
  const char* name;
  const formatindex* format;
  int hashsize;
};

// Creation order, which is also the order pag_cleanup empties them in.
const std::array<table_spec, 17> tables = {{
    {&pag_table_rule, "pag_table_rule", &pag_format_rule, 0},
    {&pag_table_device, "pag_table_device", &pag_format_device, PAG_DEVICE_HASHSIZE},
    {&pag_table_alias, "pag_table_alias", &pag_format_alias, PAG_ALIAS_HASHSIZE},
    {&pag_table_region, "pag_table_region", &pag_format_region, 0},
    {&pag_table_filter, "pag_table_filter", &pag_format_filter, 0},
    {&pag.table_msg_temp, "pag.table_msg_temp", &pag_format_msg, 0},
    {&pag.table_rule_temp, "pag.table_rule_temp", &pag_format_rule, 0},
    {&pag.table_device_temp, "pag.table_device_temp", &pag_format_device, PAG_DEVICE_HASHSIZE},
    {&pag.table_alias_temp, "pag.table_alias_temp", &pag_format_alias, PAG_ALIAS_HASHSIZE},
    {&pag.table_region_temp, "pag.table_region_temp", &pag_format_region, 0},
    {&pag.table_filter_temp, "pag.table_filter_temp", &pag_format_filter, 0},
    {&pag.table_msg_new, "pag.table_msg_new", &pag_format_msg, 0},
    {&pag.table_rule_new, "pag.table_rule_new", &pag_format_rule, 0},
    {&pag.table_device_new, "pag.table_device_new", &pag_format_device, PAG_DEVICE_HASHSIZE},
    {&pag.table_alias_new, "pag.table_alias_new", &pag_format_alias, PAG_ALIAS_HASHSIZE},
    {&pag.table_region_new, "pag.table_region_new", &pag_format_region, 0},
    {&pag.table_filter_new, "pag.table_filter_new", &pag_format_filter, 0},
}};

// Step 4: no format may hold more fields than values per row.
void check_counts(const char* fname) {
  struct count_spec {
    const char* label;
    formatindex format;
  };
  const count_spec counts[] = {{"rule", pag_format_rule},     {"device", pag_format_device},
                               {"alias", pag_format_alias},   {"region", pag_format_region},
                               {"filter", pag_format_filter}, {"msg", pag_format_msg}};
  for (const auto& c : counts) {
    const df_formatdef& fmt = df_formatdefof(c.format);
    // Equality passes. With 12 fields and room for 10 values, the program ends reporting "10 <
    // 12".
    if (fmt.fieldcnt > fmt.maxvalue)
      pag_internal(fname, "%s table max value count %d < %d", c.label, fmt.maxvalue, fmt.fieldcnt);
  }
}

// Steps 5 and 6: a run of fields of one table names the same fields as the
// run of another.  The schema's compile-time checks make this hold; the
// check here confirms that the engine registered what the schema says.
void check_mapping(const char* fname, const char* label, tableindex t1, fieldindex first1,
                   fieldindex last1, tableindex t2, fieldindex first2, fieldindex last2) {
  // Both ends belong to the run, so fields 4 to 6 count as 3.
  const int count1 = last1 - first1 + 1;
  const int count2 = last2 - first2 + 1;
  // Equal counts must be established first: they keep j in the loop below from running past last2.
  if (count1 != count2)
    pag_internal(fname, "invalid table mapping, %s count %d <> device count %d", label, count1,
                 count2);
  for (fieldindex i = first1; i <= last1; ++i) {
    // Keeps the same offset in both runs: with first1 = 2 and first2 = 5, field 3 is paired with
    // field 6.
    const fieldindex j = i + (first2 - first1);
    const char* n1 = df_fieldname(t1, i);
    const char* n2 = df_fieldname(t2, j);
    // The string_view makes this compare the characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(n1) != n2)
      pag_internal(fname, "%s field %s(%d) <> %s field %s(%d)", df_tablename(t1), n1, i,
                   df_tablename(t2), n2, j);
  }
}

}  // namespace

void pag_init(int level) {
  static constexpr char ERR_FNAME[] = "pag_init";
  // Set before the trace test below, so that the new level already decides whether this call is
  // traced.
  pag_debug = level;
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%d", level);
  // True from here on, although the formats and tables are only created further down.
  pag_initialized = true;

  pag_initrule();
  pag_initdevice();
  pag_initalias();
  pag_initregion();
  pag_initfilter();
  pag_initmsg();

  // Must follow the definers, because each format index is read here, and precede the mapping
  // checks, which use the table indexes stored here.
  for (const table_spec& t : tables) *t.handle = df_table(*t.format, t.name, t.hashsize);

  check_counts(ERR_FNAME);
  check_mapping(ERR_FNAME, "filter", pag_table_filter, pag_field_filter_deviceid,
                pag_field_filter_lockdir, pag.table_msg_temp, pag_field_msg_deviceid,
                pag_field_msg_lockdir);
  // One message table is enough for the check, as table_msg_temp and table_msg_new share
  // pag_format_msg.
  check_mapping(ERR_FNAME, "msg", pag.table_msg_temp, pag_field_msg_prefix, pag_field_msg_lockdir,
                pag_table_device, pag_field_device_prefix, pag_field_device_lockdir);

  pag_myuname = utl_myuname();
  // The user id stands in when no user name is found.
  if (pag_myuname.empty()) pag_myuname = utl_myuid();
  pag_myhost = utl_myhost();
}

void pag_cleanup() {
  static constexpr char ERR_FNAME[] = "pag_cleanup";
  if (pag_tracing(6)) pag_trace(ERR_FNAME, " ");
  pag_needinit(ERR_FNAME);
  // Skips tables still at -1. The indexes and pag_initialized keep their values after the
  // emptying.
  for (const table_spec& t : tables)
    if (*t.handle >= 0) df_empty(*t.handle);
}
