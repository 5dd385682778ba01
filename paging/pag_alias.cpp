// Alias table checks: the value checks made while the table is read, the
// row data, and the whole-table check run once it is loaded.
#include <optional>
#include <string>

#include "paging/pag_alias.h"
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "table/df_io.h"
#include "paging/pag_msgfield.h"

namespace {

// The region of an id@region text, or nullopt for a text without "@".
std::optional<std::string> region_of(const char* text) {
  std::optional<std::string> id, region;
  if (!pag_decoderegion(text, id, region)) return std::nullopt;
  return region;
}

// The row of table t whose aliasid is the text, or NULL.
const df_row* alias_row(tableindex t, const char* aliasid) {
  df_row* cursor = nullptr;
  if (df_findrowcol(t, pag_field_alias_aliasid, cursor, 0, aliasid, 0, 0, 0, 0, 0) != DF_OK)
    return nullptr;
  return cursor;
}

void need_table(const char* fname, tableindex t, const char* name) {
  if (t < 0) pag_internal(fname, "%s not initialized", name);
}

// The "invalid region" refusal of a member whose region is unknown; true
// when the member is no id@region text or its region exists.
bool member_region_ok(const char* value, std::string& errmsg) {
  std::optional<std::string> region = region_of(value);
  if (!region || pag_regionknown(region->c_str())) return true;
  errmsg = err_traceFmtAlloc("invalid region '%s' in '%s'", region->c_str(), value);
  return false;
}

}  // namespace

int cb_alias(tableindex t, df_row* row, std::string& /*errmsg: never refused*/) {
  static constexpr char ERR_FNAME[] = "cb_alias";
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  if (pag_client_mode) return 1;
  // A row checked again (after an edit) starts over with fresh data.
  row->data = std::make_unique<pag_aliasdata>();
  return 1;
}

int cb_aliasreclaim(tableindex t, df_row* row) {
  static constexpr char ERR_FNAME[] = "cb_aliasreclaim";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  if (row) row->data.reset();
  return 1;
}

int cb_alias_aliasid(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_alias_aliasid";
  if (pag_client_mode) return 1;
  pag_needarg(ERR_FNAME, text, "text");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name ? name : "(null)", text);
  need_table(ERR_FNAME, pag_table_device, "pag_table_device");
  // An aliasid that is also a deviceid would make a recipient ambiguous.
  df_row* cursor = nullptr;
  if (df_findrowcol(pag_table_device, pag_field_device_deviceid, cursor, 0, text, 0, 0, 0, 0, 0) ==
      DF_OK) {
    errmsg = err_traceFmtAlloc("alias %s already defined as device", text);
    return 0;
  }
  return 1;
}

int cb_alias_deviceid(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_alias_deviceid";
  if (pag_client_mode) return 1;
  pag_needarg(ERR_FNAME, text, "text");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name ? name : "(null)", text);
  need_table(ERR_FNAME, pag_table_device, "pag_table_device");
  need_table(ERR_FNAME, pag_table_region, "pag_table_region");
  // Members without "@" may name entries or aliases defined later in the
  // file; pag_checkalias judges them once the whole table is read.
  return member_region_ok(text, errmsg) ? 1 : 0;
}

int pag_checkaliasrow(tableindex t, const df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "pag_checkaliasrow";
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  need_table(ERR_FNAME, pag_table_device, "pag_table_device");
  need_table(ERR_FNAME, pag_table_region, "pag_table_region");

  const char* aliasid = nullptr;
  if (!df_getfirstsvalue(t, pag_field_alias_aliasid, row, aliasid))
    pag_internal(ERR_FNAME, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_alias_aliasid), pag_field_alias_aliasid);

  int cursor = -1;
  const char* value = nullptr;
  while (df_getfieldsvalue(t, pag_field_alias_expand, row, cursor, value)) {
    if (region_of(value)) {
      if (!member_region_ok(value, errmsg)) return 0;
      continue;
    }
    if (pag_finddevice(value, pag_code(pag_display::person)) != nullptr) continue;
    if (alias_row(t, value) != nullptr) continue;
    errmsg =
        err_traceFmtAlloc("alias '%s' references undefined deviceid/aliasid '%s'", aliasid, value);
    return 0;
  }
  return 1;
}

int pag_checkalias(const char* filename) {
  static constexpr char ERR_FNAME[] = "pag_checkalias";
  pag_needarg(ERR_FNAME, filename, "filename");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", filename);
  need_table(ERR_FNAME, pag_table_alias, "pag_table_alias");

  int result = 1;
  for (df_row* row = df_nextrow(pag_table_alias, nullptr); row != nullptr;
       row = df_nextrow(pag_table_alias, row)) {
    std::string errmsg;
    if (!pag_checkaliasrow(pag_table_alias, row, errmsg)) {
      // Reported and kept: the caller decides whether a bad table stops it.
      pag_log(ERR_FNAME, ERR_ERROR, "file %s line %d: %s", filename, row->linenum, errmsg.c_str());
      result = 0;
    }
  }
  return result;
}

bool pag_regionknown(const char* regionid) {
  df_row* cursor = nullptr;
  return df_findrowcol(pag_table_region, pag_field_region_regionid, cursor, 0, regionid, 0, 0, 0, 0,
                       0) == DF_OK;
}

int pag_cb_regionsort(tableindex t, const df_row* row1, const df_row* row2) {
  static constexpr char ERR_FNAME[] = "pag_cb_regionsort";
  const int regionpos = pag_code(pag_regionfield::regionid);
  const int prioritypos = pag_code(pag_regionfield::priority);
  const char* region1 = nullptr;
  const char* region2 = nullptr;
  if (!df_getsvalue(t, row1, regionpos, region1))
    pag_internal(ERR_FNAME, "df_getsvalue(%s(%d),%d) failed", df_tablename(t), t, regionpos);
  if (!df_getsvalue(t, row2, regionpos, region2))
    pag_internal(ERR_FNAME, "df_getsvalue(%s(%d),%d) failed", df_tablename(t), t, regionpos);
  // Byte-wise, as strcmp compares unsigned characters.
  int cmp = std::string_view(region1).compare(region2);
  if (cmp != 0) return cmp < 0 ? -1 : 1;

  int32_t priority1 = 0, priority2 = 0;
  if (!df_getivalue(t, row1, prioritypos, priority1))
    pag_internal(ERR_FNAME, "df_getivalue(%s(%d),%d) failed", df_tablename(t), t, prioritypos);
  if (!df_getivalue(t, row2, prioritypos, priority2))
    pag_internal(ERR_FNAME, "df_getivalue(%s(%d),%d) failed", df_tablename(t), t, prioritypos);
  if (priority1 != priority2) return priority1 < priority2 ? -1 : 1;
  // The table's sort is a heap sort, which is not stable: the table order
  // breaks the tie, so servers of equal priority are tried as listed.
  if (row1->rownum != row2->rownum) return row1->rownum < row2->rownum ? -1 : 1;
  return 0;
}
