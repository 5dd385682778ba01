// Options and option files (opt_): typed, named settings with defaults.
//
// A caller registers every option it knows with its type and default text,
// reads a chain of option files in which later files override earlier ones,
// and then asks for each value.  An option file holds one option per line,
// the name and then the value, which runs to the end of the line without
// its trailing blanks; lines beginning with "#" are comments.
//
// State: opt_debug (traces above 8), opt_initialized and the default list
// opt_list.  Every operation takes the address of a list head; NULL selects
// the default list.  New options go to the head of a list; names are
// compared exactly and are unique within a list.  Life cycle: opt_init,
// registration, option files, then any number of value look-ups;
// opt_cleanup frees only the default list (a caller frees its own lists
// with opt_free).
//
// Diagnostics: broken call contracts are internal errors (status 1), and so
// is asking the default list for an option it does not hold; an explicit
// list answers NULL or 0 instead.  Faults in an option file are reported
// line by line and never end the program.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/str.h"

enum opt_type {
  OPT_STRING = 0,
  OPT_INTEGER = 1,
  OPT_BOOLEAN = 2,
};

struct opt_entry {
  std::string name;
  int type = OPT_STRING;
  str_owned svalue;  // a string option's value
  int ivalue = 0;    // an integer option's value; a boolean's 0 or 1
  int attribute = 0;
  std::unique_ptr<opt_entry> next;
  // Frees the rest of the chain one entry at a time, not by recursion.
  ~opt_entry() {
    while (next) next = std::move(next->next);
  }
};

using opt_head = std::unique_ptr<opt_entry>;

extern int opt_debug;
extern bool opt_initialized;
extern opt_head opt_list;

void opt_init(int level);
void opt_cleanup();

void opt_register(opt_head* list, const char* name, int type, const char* deftext, int attribute);
// A copy of a string option's value; nullopt for a name an explicit list
// does not hold.
std::optional<std::string> opt_strvalue(opt_head* list, const char* name);
int opt_intvalue(opt_head* list, const char* name);
int opt_boolvalue(opt_head* list, const char* name);

// Reads, in this order and each only when it exists: /etc/<etcname>,
// <dir>/<dirname>, $HOME/<homename>, <current directory>/<cwdname> and
// path itself.  A NULL argument leaves its candidate out.
void opt_read(opt_head* list, const char* etcname, const char* dir, const char* dirname,
              const char* homename, const char* cwdname, const char* path);
// Reads one option file.
void opt_getoptions(opt_head* list, const char* path);
// Sets a registered option from a text of its registered type.
void opt_default(opt_head* list, const char* name, int type, const char* text);
// Writes every option as a debug line, whatever the trace level.
void opt_dump(opt_head* list);

// Record operations.
opt_entry* opt_find(opt_entry* head, const char* name);
std::unique_ptr<opt_entry> opt_alloc(const char* name, int type, const char* svalue, int ivalue,
                                     int attribute);
void opt_dealloc(std::unique_ptr<opt_entry>* record);
void opt_free(opt_head* list);

// The value of a boolean word: TRUE or YES 1, FALSE or NO 0, in any case;
// -1 for any other text.
int opt_boolword(const char* text);
