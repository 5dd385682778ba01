// General utilities (utl_): time, sleep, checksums, %name% macros, user and
// host names, terminal prompts, lookup tables, small lists.
//
// The %name% macro expander serves every configured text of the system: the
// table engine's row templates, the daemons' command and message macros and
// the web interface's listing templates.  A caller takes a macro format (an
// index 0..19) once at start-up and registers its names in it, each with a
// callback that produces the value; the later registration of a name wins.
// The expander itself is neutral about the values it inserts: a caller that
// needs them quoted or escaped passes a value filter.
//
// State: utl_debug (traces above 8), utl_initialized, the 20 macro formats
// (utl_macrocnt handed out so far).  Life cycle: utl_init empties the macro
// formats but does not take back their indexes; formats and their names live
// until the process ends.
//
// Diagnostics: broken call contracts (NULL arguments, a format index not
// handed out, a 21st format, use before utl_init) are internal errors that
// end the program with status 1.  Calendar fields out of range end it too;
// a failing sleep is only reported.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/str.h"

extern int utl_debug;
extern bool utl_initialized;

void utl_init(int level);
void utl_cleanup();

// ---- Time and small tools -------------------------------------------------

// The time_t of a local calendar time (month 0..11, day 1..31, second 0..61).
time_t utl_enctime(int year, int month, int day, int hour, int minute, int second);
// The local calendar fields of a time (weekday 0..6 from Sunday, yday 0..365).
void utl_dectime(time_t t, int* year, int* month, int* day, int* hour, int* minute, int* second,
                 int* wday, int* yday);
// The asctime text of the local time, without its newline.
str_owned utl_asctime(time_t t);
// Waits the given milliseconds; a signal does not cut the wait short.
void utl_sleep(int milliseconds);
// Adds the byte's low 8 bits (0..255) to the sum.
inline void utl_checksum(int byte, int* sum) { *sum += static_cast<unsigned char>(byte); }
// Prints the revision text without its first and last character, then a newline.
void utl_printrevision(const char* revision, FILE* stream);

// ---- %name% macros ---------------------------------------------------------

inline constexpr int UTL_MAXMACROFORMATS = 20;
// Only the first 100 characters of a macro name count.
inline constexpr size_t UTL_MACRONAMEMAX = 100;

// The value callback: called with the macro name as written (the view is
// NUL-terminated) and an unset value; it returns true and sets the value to
// put text in place of the macro, or returns false (or leaves the value
// unset) to make the macro disappear.  The expander calls it once in each
// of its two passes, so it must give the same text both times.
using utl_macrofunc = std::function<bool(std::string_view name, std::optional<std::string>& value)>;
// A value filter: turns a callback's value into the text to insert.
using utl_macrofilter = std::function<std::string(std::string_view value)>;

struct utl_macroentry {
  std::string name;
  int matchlen = 0;  // 0 or less: the whole name; n: the first n characters
  utl_macrofunc func;
  bool secret = false;  // the value is a password: traces show it masked
};

extern int utl_macrocnt;

// The next free macro format index.
int utl_macroformat();
// Registers a macro in a format; of two entries that match one name, the
// one registered later wins.  A secret macro's values (a password) are
// inserted as they are but never shown in clear by the expander's traces.
void utl_macrofield(int format, const char* name, int matchlen, utl_macrofunc func,
                    bool secret = false);
// Expands the %name% macros of source through the format's callbacks into
// result (overwritten).  "%%" gives "%", a name that no entry matches stays
// as written, an unterminated "%name" stays as it is; a callback's text is
// not expanded again.  With a filter, every inserted value goes through it.
void utl_macro(int format, const char* source, str_owned& result,
               const utl_macrofilter& filter = {});

// ---- User, host, terminal, lookup -------------------------------------------

// The login name of the process's user id ("" when it has none).
str_owned utl_myuname();
// The process's user id in decimal.
str_owned utl_myuid();
// The computer name.
str_owned utl_myhost();
// Writes "<prompt> " to standard output and reads one line into buf without
// its newline (the rest of an overlong line is discarded).  Returns 1 for a
// non-empty line and 0 for an empty line or end of input; eof, when given,
// tells the two apart.
int utl_prompt(const char* prompt, char* buf, int size, bool* eof = nullptr);

// ---- Lists and lookup tables --------------------------------------------------

// A list entry; also the row type of the programs' static lookup tables,
// arrays ended by a row without a name.
struct utl_listentry {
  std::optional<std::string> name;
  int code = 0;
  std::optional<std::string> desc;
  std::unique_ptr<utl_listentry> next;
  // Frees the rest of the chain one entry at a time, not by recursion.
  ~utl_listentry() {
    while (next) next = std::move(next->next);
  }
};

// The 0-based index of the first table row named name, -1 when none is.
int utl_tablelookup(const utl_listentry* table, const char* name);

// Creates an entry with copies of name and desc (NULL stays absent).  With
// prepend it becomes the head and last is not touched; otherwise it is
// linked after *last (after the tail when *last is NULL) and becomes *last.
utl_listentry* utl_listnew(std::unique_ptr<utl_listentry>* head, utl_listentry** last, int prepend,
                           const char* name, int code, const char* desc);
// Key 0 name, 1 code, 2 desc; ascending 1 or descending 0.  Entries keep
// their places in the chain; their contents are exchanged.
void utl_listsort(utl_listentry* head, int key, int ascending);
void utl_listold(std::unique_ptr<utl_listentry>* head);
utl_listentry* utl_listfind(utl_listentry* head, const char* name);
void utl_listdump(const utl_listentry* head);
