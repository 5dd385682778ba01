// Rules (pag_): named lists of the fields a row may and must carry.
//
// A rule row of quorvalin.rule names a format and lists field names of it as
// required or optional values.  When a rule row is read, cb_rule resolves the
// names into a pag_rulelist attached to the row; pag_rule and pag_checkrule
// then check rows of that format against the rule by name.  Person entries
// of the device table, message files and every request and response of the
// client-server exchange are checked this way, so the fields each step
// allows are configuration, not code.
//
// State: the rule lists live in the rows of pag_table_rule.  A check keeps
// its touched marks on its own stack, so checks are re-entrant.
//
// Life cycle: the table engine runs cb_rule on every rule row read from a
// text file or stream and cb_rulecleanup (through the row's data) when the
// row is freed; pag_rule needs pag_init and the loaded rule table.
//
// Diagnostics: a rule name missing from the rule table ends the program with
// "invalid ruleid '%s'" (status 1), since every run needs the rules of its
// steps.  Check results are data: 4, 5, or a message from pag_checkrule.
#pragma once

#include <string>
#include <vector>

#include "table/df.h"

// Results of pag_rule.
inline constexpr int PAG_RULE_OK = 0;
inline constexpr int PAG_RULE_UNEXPECTED = 4;  // a value of a field the rule does not list
inline constexpr int PAG_RULE_MISSING = 5;     // a required field without any value

// One required or optional value of a rule row, resolved to a fieldindex of
// the rule's format.
struct pag_ruleentry {
  fieldindex field = -1;
  bool required = false;
};

// The data cb_rule attaches to a rule row.
struct pag_rulelist : df_rowdata {
  formatindex format = -1;
  std::vector<pag_ruleentry> entries;  // in the order of the row's values
};

// Checks the row, or with row NULL every row of the table in order (the first
// failure ends the walk), against the named rule: 0, 4 or 5 with the field in
// fieldout (-1 when the row passes).  With deleteflag set, values of
// unlisted fields are removed instead of failing (4 only when a removal
// fails).
int pag_rule(const char* ruleid, tableindex t, df_row* row, int deleteflag, fieldindex& fieldout);
// pag_rule without deletion as a verdict: 1 passes; 0 with "unexpected '%s'
// value" or "missing '%s' value" in errmsg (empty for an unexpected result,
// which is logged as an internal error).
int pag_checkrule(const char* ruleid, tableindex t, df_row* row, std::string& errmsg);

// The row check of the rule format: 1 accepts and attaches the rule list;
// 0 refuses with "undefined format '%s'" or "invalid field name '%s'".
int cb_rule(tableindex t, df_row* row, std::string& errmsg);
// The reclaim callback of the rule format: releases the rule list; 1.
int cb_rulecleanup(tableindex t, df_row* row);
