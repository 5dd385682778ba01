// Shared steps of the configuration-table handlers (pag_table_*.cpp): the
// five tables by their place in the action codes, the opening of the
// one-row handlers, the table-edit lock file, password masking, and the
// load checks an edited configuration must pass.  Not for use outside
// paging/.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "paging/pag_mask.h"
#include "table/df.h"

// One configuration table as the table requests name it.  The action codes
// count the tables in this order: rule 0, device 1, alias 2, region 3,
// filter 4 (a listing is 5 + table, an edit 5 + 6 * op + table).
enum class pag_tablekind : int { rule = 0, device = 1, alias = 2, region = 3, filter = 4 };

struct pag_tableref {
  const char* cache;    // "<table>.cache" in the spool directory
  tableindex live;      // the daemon's loaded table
  tableindex scratch;   // the cache as compiled (unexpanded), for listings and edits
  tableindex snapshot;  // the live table as it was before an edit
};
pag_tableref pag_tableof(pag_tablekind kind);

// The row a one-row request is served for: the first, with "unexpected
// number of actions: %d" logged when there are more; NULL (with "df_nextrow
// = NULL" logged) for an empty table.
df_row* pag_daemonfirstaction(const char* fname, tableindex at);

// Answers one action row (never deleting it; the password of a device
// entry it echoes masked unless an administrator sent it) and, at
// pag_debug 2 or more when notice is set, logs the summary as a notice.
void pag_daemonanswer(const char* fname, tableindex at, tableindex rt, df_row* row, int response,
                      const std::string& summary, bool notice = false);

// Checks one action row against a rule; on failure logs "rule %s: %s" as
// an internal error, dumps the row, answers it and every later row error
// (16) with that text, and returns false.
bool pag_daemonrowrule(const char* fname, const char* rule, tableindex at, tableindex rt,
                       df_row* row);

// ---- the table-edit lock ----

inline constexpr const char* PAG_TABLELOCK = "table.lock";

// Results of the lock check (pag_daemonlockcheck); invalid is a lock row
// without its owner's names.
enum : int { PAG_LOCK_HELD = 0, PAG_LOCK_INVALID = 2, PAG_LOCK_NONE = 4, PAG_LOCK_OTHER = 6 };

struct pag_lockstate {
  int result = PAG_LOCK_NONE;
  std::optional<std::string> owner;  // "user@host" of the lock row
  std::string text;                  // the answer for PAG_LOCK_INVALID
};
pag_lockstate pag_daemonlockread(tableindex at, const df_row* actionrow, int admin);

// ---- passwords ----

// Whether the admin filter permits the requester of the row.
bool pag_daemonadmin(tableindex at, const df_row* actionrow);
// Replaces every password value of a device-format table by the mask.
void pag_maskpasswords(tableindex t);
// In a device entry line, replaces a masked password option
// (password=********) by the stored password; true when it did.
bool pag_unmaskentry(std::string& entry, const char* stored);

// ---- the load checks of an edited configuration ----

// Checks the live tables the way a daemon's load would after an edit of
// the given table: the rules the system looks up, the device entries in
// their sections, the alias members and ids, the server's entry and every
// daemon entry's region.  Returns one text per refusal, in table order.
std::vector<std::string> pag_daemonverify(pag_tablekind edited);

// Copies every row of a table into another of the same format (emptied
// first), with its line number and the format's row data.
void pag_tablecopy(tableindex target, tableindex source);
// What hangs on the rows of a live table after it changed: the daemon
// entry and the region order.
void pag_daemonrelink(pag_tablekind changed);
