// Aliases and region order (pag_).
//
// An alias (quorvalin.alias) names a group of recipients: person entries of
// the device table, addresses in other regions written id@region, and other
// aliases.  pag_alias expands an alias depth-first into the list of its
// members, each text once, in the order they were first found; an alias
// reached a second time on another path answers with what its first
// expansion found, and an alias that is reached again while it is still
// being expanded (a cycle) contributes nothing the second time.  The region
// comparator orders the region table by regionid and, within a region, by
// priority, lowest first, so that clients and daemons try a region's
// servers in that order.
//
// State: every alias row carries a pag_aliasdata (attached by the row check
// cb_alias).  A complete expansion is cached in its row until the alias
// table is emptied or reloaded, so an alias is expanded once per loaded
// table.  A list cut short by a cycle through an alias above it is never
// cached: that alias is expanded afresh when it is asked for itself.
//
// Life cycle: the field checks run while the table engine reads each value
// (they need pag_table_device and pag_table_region loaded first);
// pag_checkalias runs once the alias table is loaded (the daemons stop when
// it fails, so does the administration utility's alias compile);
// pag_checkaliasrow per row after a table edit; pag_alias whenever a new
// message names an alias.
//
// Diagnostics: a refused value or row is a data error reported to the table
// engine as a message; pag_checkalias reports each bad row with "file %s
// line %d: %s" and keeps it; an unknown member met while expanding is
// reported and left out, and the expansion never fails.  Broken call
// contracts and alias rows without their data are internal errors that end
// the program with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/df.h"

// An expansion list: person deviceids and id@region addresses, never an
// aliasid, each once (exact, case-sensitive comparison), in first-seen order.
using pag_expandlist = std::vector<std::string>;

// The user data of an alias row.
struct pag_aliasdata : df_rowdata {
  // Visited by the latest expansion that was not answered from a cache.
  bool touched = false;
  // expand holds the complete list, cached for every later look-up.
  bool expanded = false;
  pag_expandlist expand;

  // Bookkeeping of the expander.  While the row is being expanded, visit
  // is the serial of that expansion step; a list cut short by a cycle keeps
  // in cutvisit the serial of the alias the cycle ran back to, for as long
  // as that alias is still being expanded the list stands for this row.
  bool inprogress = false;
  uint64_t visit = 0;
  uint64_t cutvisit = 0;
};

// The expansion list of the alias, expanded on first use; NULL when
// pag_table_alias has no row with that aliasid.  The list belongs to the
// row: the caller reads it and never keeps it beyond a reload.
const pag_expandlist* pag_alias(const char* aliasid);

// Checks every row of pag_table_alias, reporting each bad one as "file %s
// line %d: %s" (filename, the row's line, the reason); rows are never
// deleted.  1 when every row is good, else 0.
int pag_checkalias(const char* filename);
// The check of one alias row of table t: every member must be a person
// entry, an aliasid of the same table, or id@region with a known region.
// 1 good, else 0 with a message.
int pag_checkaliasrow(tableindex t, const df_row* row, std::string& errmsg);

// Row check and reclaim of the alias format.
int cb_alias(tableindex t, df_row* row, std::string& errmsg);
int cb_aliasreclaim(tableindex t, df_row* row);
// Field checks of aliasid (no aliasid may be a deviceid) and of every
// expand value (the region of an id@region member must exist).
int cb_alias_aliasid(const char* name, const char* text, std::string& errmsg);
int cb_alias_deviceid(const char* name, const char* text, std::string& errmsg);

// Whether some row of pag_table_region has this regionid.
bool pag_regionknown(const char* regionid);

// The region order, the comparator for df_sort of a region-format table: by
// regionid (byte-wise), then priority, lowest first.  Rows that tie on both
// keep their table order, so that every sort of a table gives one order.
int pag_cb_regionsort(tableindex t, const df_row* row1, const df_row* row2);

// Traces (debug level): one expansion list, and every row of pag_table_alias
// with its flags and list.
void pag_expanddump(const pag_expandlist& list);
void pag_aliasdump();
