// quorv help texts: the synopsis (-h) and the extended help (-X).
#include <cstdio>

#include "client/client.h"
#include "support/err.h"

namespace {

// First argument to the synopsis formats, so the name printed does not follow the path the program
// was started by.
constexpr char PROGRAM[] = "quorv";
// Fills the second %s of SYNOPSIS_COMMON and SYNOPSIS_TABLES; an option added here shows up in
// those lines together.
constexpr char COMMON[] = "[-q] [-p port] [-S host] [-r region]";

// Synopsis lines with the program name and the common options.
constexpr const char* SYNOPSIS_COMMON[] = {
    "\t%s %s [-R receipt] person ... [ - | message ]\n",
    "\t%s %s [-R receipt] -n service pin ... [ - | message ]\n",
    "\t%s %s [-R receipt] -d modemnumber pin ... [ - | message ]\n",
    "\t%s %s [-R receipt] -t touchnumber ... [ - | message ]\n",
    "\t%s %s [-R receipt] -i\n",
};
// The kill forms take one %s, the program name, and spell out -q themselves. They stand apart
// because usage passes one argument for this array and two for its neighbours: a line with a
// second %s placed here would read an argument that was never passed.
constexpr const char* SYNOPSIS_KILL[] = {
    "\t%s [-q] -k id ...\n",
    "\t%s [-q] -K id ...\n",
};
// These take the same two arguments as SYNOPSIS_COMMON but are printed after the kill forms. The
// word <table> is plain text here; usage explains it in a closing line.
constexpr const char* SYNOPSIS_TABLES[] = {
    "\t%s %s [-s] -M\n",
    "\t%s %s [-s] -m\n",
    "\t%s %s -T <table>|cregion|person|service|expalias\n",
    "\t%s %s -A <table> line entry\n",
    "\t%s %s -D <table> line\n",
    "\t%s %s -L\n",
    "\t%s %s -U\n",
    "\t%s %s -I daemon\n",
};

// Written with fputs, so a percent sign would come out as it stands. The tabs bring the
// explanations to column 32 at eight columns per tab: a name of up to 7 characters needs three
// tabs, one of 8 to 15 two, and a longer one such as "-A table line entry" (19) one. The values of
// line have one tab more and start at column 40.
constexpr const char* OPTIONS[] = {
    "\tperson\t\t\tperson (from device table)\n",
    "\tservice\t\t\tmessage service (from device table)\n",
    "\tmodemnumber\t\tmessage service modem access number\n",
    "\tpin\t\t\tpager id number (typically 7-10 digits)\n",
    "\ttouchnumber\t\tpager touch-tone number\n",
    "\tmessage\t\t\tpager message (use quotes to enclose spaces)\n",
    "\t-\t\t\tread message from stdin\n",
    "\tline\t\t\ttable line number\n",
    "\tline\t\t\t\t0=head of table\n",
    "\tline\t\t\t\tn>0=put after row n\n",
    "\tline\t\t\t\t-1=end of table\n",
    "\tline\t\t\t\t-2=insert into class section (device table only)\n",
    "\tline\t\t\t\t-3=insert into daemon section (device table only)\n",
    "\tline\t\t\t\t-4=insert into service section (device table only)\n",
    "\tentry\t\t\tnew table entry\n",
    "\t-i\t\t\tinteractive prompt for new message\n",
    "\t-k id\t\t\tkill message with given id\n",
    "\t-K id\t\t\tkill message (and escalation group)\n",
    "\t-M\t\t\tshow status of all messages\n",
    "\t-m\t\t\tshow status of messages (current user only)\n",
    "\t-T table\t\tshow requested table\n",
    "\t-A table line entry\tadd entry to table\n",
    "\t-D table line\t\tdelete given line from table\n",
    "\t-L\t\t\tlock tables for editing\n",
    "\t-U\t\t\tunlock tables\n",
    "\t-I info\t\t\treturn daemon status information\n",
    "\t-h\t\t\tdisplay short usage help\n",
    "\t-X\t\t\tdisplay long usage help\n",
    "\t-q\t\t\tquiet mode, don't print confirmation/error messages\n",
    "\t-p port\t\t\tspecify server tcp port number\n",
    "\t-S host\t\t\tspecify server hostname\n",
    "\t-r region\t\tspecify the server to use\n",
    "\t-s\t\t\tsuppress header for message lists\n",
    "\t-R receipt\t\tspecify return receipt email address\n",
    "\t-x level\t\tspecify debug level (0-9)\n",
};

// Rule, device, alias, region and filter are the names that usage prints for <table>, so they fit
// -T, -A and -D. The synopsis offers person, service, expalias and cregion with -T alone. A new
// table name therefore also needs a place in the synopsis or in that closing line.
constexpr const char* TABLES[] = {
    "\tperson\t\t\tpersons\n",
    "\tservice\t\t\tmessaging services\n",
    "\texpalias\t\texpanded aliases\n",
    "\t--\n",
    "\trule\t\t\trule table (internal use)\n",
    "\tdevice\t\t\tdevice table\n",
    "\talias\t\t\talias table\n",
    "\tregion\t\t\tregion table\n",
    "\tfilter\t\t\tfilter table\n",
    "\tcregion\t\t\tclient region table\n",
};

// A number and its meaning, printed through one format as the number, a tab and the text.
struct coded_text {
  int code;
  const char* text;
};

// Code 30 (tables not locked by the requester) has no line here.
constexpr coded_text RETURN_CODES[] = {
    {0, "success"},
    {1, "error"},
    {2, "invalid (person) deviceid"},
    {3, "invalid (service) deviceid"},
    {4, "alpha message when expected digital message"},
    {5, "message too long"},
    {6, "no right to kill message"},
    {7, "invalid message id"},
    {9, "invalid pager id number"},
    {11, "invalid dial string"},
    {12, "usage displayed"},
    {14, "bad region name"},
    {15, "no server"},
    {19, "communications error with server"},
    {20, "internal error - please report to rvq"},
    {21, "invalid table rule"},
    {22, "invalid table line number"},
    {27, "table configuration error"},
    {28, "quorv.cf configuration error"},
    {29, "denied per filter rules"},
};

// Levels add up: quorv_tracing tests for 6 and above, so -x 7 still writes the program's own entry
// traces.
constexpr coded_text DEBUG_LEVELS[] = {
    {0, "nothing"},
    {3, "client/server messages"},
    {4, "table dumps"},
    {6, "all quorv function calls"},
    {7, "some library function calls"},
    {9, "all function calls"},
};

// Like coded_text with a string as the key. The tabs are in the print formats of write_extended,
// so the length of a name decides which array it belongs in.
struct named_text {
  const char* name;
  const char* text;
};

// One tab follows the name, which lines the texts up at column 24 for names of 8 to 15 characters;
// a shorter name would put its text at column 16.
constexpr named_text ENVIRONMENT[] = {
    {"QUORV_HOME", "home directory (required)"},
    {"QUORV_CONFIG", "override default configuration file name (optional)"},
    {"QUORV_RECEIPT", "return receipt email address (optional)"},
};

// The order carries meaning, since the heading above the list says that the last place wins. The
// entries are printed as written, with no expansion of $ or ~.
constexpr const char* CONFIG_FILES[] = {
    "/etc/quorv.cf", "$QUORV_HOME/quorv.cf", "~/.quorv/quorv.cf", "./quorv.cf", "$QUORV_CONFIG",
};

// The first three keys are short enough for two tabs, the others take one.
constexpr named_text CONFIG_SHORT_KEYS[] = {
    {"server", "server hostname"},
    {"tcpport", "server tcp port #"},
    {"region", "region name"},
};
// Keys of 8 to 15 characters, such as regiontab (9), reach column 24 with one tab. A seven-letter
// key like tcpport would stop at column 16 here, which is why it sits in the short list.
constexpr named_text CONFIG_LONG_KEYS[] = {
    {"regiontab", "region table pathname"},     {"personformat", "'-T person' display format"},
    {"personsort", "'-T person' sort field"},   {"serviceformat", "'-T service' display format"},
    {"servicesort", "'-T service' sort field"}, {"aliasformat", "'-T expalias' display format"},
    {"aliassort", "'-T expalias' sort field"},
};

// Writes the sections of -X after the synopsis. It neither flushes nor exits; usage does both for
// the short and the long help.
void write_extended(FILE* out) {
  std::fputs("\nOptions:\n", out);
  for (const char* line : OPTIONS) std::fputs(line, out);
  std::fputs("\nTables:\n", out);
  for (const char* line : TABLES) std::fputs(line, out);
  std::fputs("\nReturn Codes:\n", out);
  for (const coded_text& c : RETURN_CODES) std::fprintf(out, "\t%d\t%s\n", c.code, c.text);
  std::fputs("\nDebug Levels:\n", out);
  for (const coded_text& c : DEBUG_LEVELS) std::fprintf(out, "\t%d\t%s\n", c.code, c.text);
  std::fputs("\nEnvironment Variables:\n", out);
  for (const named_text& e : ENVIRONMENT) std::fprintf(out, "\t%s\t%s\n", e.name, e.text);
  std::fputs("\nConfiguration File Locations (highest precedence is last):\n", out);
  for (const char* f : CONFIG_FILES) std::fprintf(out, "\t%s\n", f);
  std::fputs("\nConfiguration File options:\n", out);
  for (const named_text& k : CONFIG_SHORT_KEYS) std::fprintf(out, "\t%s\t\t%s\n", k.name, k.text);
  for (const named_text& k : CONFIG_LONG_KEYS) std::fprintf(out, "\t%s\t%s\n", k.name, k.text);
}

}  // namespace

// Prints to stderr, so the help stays out of redirected standard output, and then ends the run
// with the usage exit code.
void usage(int extended) {
  FILE* out = stderr;
  std::fputs("Usage:\n", out);
  for (const char* f : SYNOPSIS_COMMON) std::fprintf(out, f, PROGRAM, COMMON);
  // One argument here, against two in the loops before and after, to match the single %s of the
  // kill formats.
  for (const char* f : SYNOPSIS_KILL) std::fprintf(out, f, PROGRAM);
  for (const char* f : SYNOPSIS_TABLES) std::fprintf(out, f, PROGRAM, COMMON);
  std::fprintf(out, "\t%s -h\n", PROGRAM);
  std::fprintf(out, "\t%s -X\n", PROGRAM);
  std::fputs("<table> = rule|device|alias|region|filter\n", out);
  if (extended)
    write_extended(out);
  else
    std::fputs("Use '-X' for extended help\n", out);
  // Flushed before the clean-up, so the help is out before anything the packages log while they
  // shut down.
  std::fflush(out);
  // Works at whatever stage start-up has reached: with started at STAGE_STR, for example, it
  // cleans up the string package, then the error package, and leaves the others alone.
  globcleanup();
  err_fatalend(QUORV_EXIT_USAGE);
}
