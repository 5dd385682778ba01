// Administration utility (quorvutil): the commands of one run.
//
// quorvutil works locally and never talks to the server.  One run performs
// one command: compile a text table file into its table cache in a spool
// directory (the daemons start only from these caches) or decompile a cache
// back to text, dump a message file, test a tty, a TAP carrier or an SNPP
// server, or install and remove services, event-log message sources and
// registry keys and values of the platform layer.
//
// State: the trace level util_debug (the program's functions trace their
// entry above level 5) and the five work tables created by util_init.  The
// configuration tables themselves are the paging library's live tables.
//
// Life cycle: util_init starts every package the utility uses, with the
// trace level, and creates the work tables; util_cleanup empties them and
// cleans the packages up in the reverse order, the error package last.
//
// Diagnostics: every error of compile, decompile and the message dump is
// reported once (level 4) and ends the run with status 1 before anything is
// written; the NT commands report their own failures and the run ends with
// status 0; a command-line error prints the usage and ends with status 12.
#pragma once

#include "table/df.h"

// Exit statuses of the utility.
inline constexpr int UTIL_EXIT_OK = 0;
inline constexpr int UTIL_EXIT_ERROR = 1;
inline constexpr int UTIL_EXIT_USAGE = 12;

// The program name in the usage and the error package's title.
inline constexpr const char* UTIL_PROGRAM = "quorvutil";

extern int util_debug;

// The work tables ("quorvutil.table_rule_work" and so on).  The device
// compile keeps the device table as read in table_device_work; the others
// stay empty.
extern tableindex table_rule_work, table_device_work, table_alias_work, table_region_work,
    table_filter_work;

void util_init(int level);
void util_cleanup();

// ---- usage ----

// The usage on standard output, with expanded set the expanded help after
// it on standard error.
void util_usage(int expanded);
// The usage and exit with status 12.
[[noreturn]] void util_usageexit(int expanded);

// ---- table compile and decompile ----

// Reads the text table file infile ("-": standard input) into the named
// table, after loading the caches it depends on, and writes
// <spooldir>/<table>.cache.  Returns only on success.
void util_compile(const char* table, const char* spooldir, const char* infile);
// Writes <spooldir>/<table>.cache as text to outfile ("-": standard output);
// the word expdevice writes device.cache with class inheritance applied.
void util_decompile(const char* table, const char* spooldir, const char* outfile);

// ---- message dump ----

// Reads one message file and dumps it as debug lines on standard error.
void util_msgdump(const char* filename);

// ---- NT commands (results reported by the operations themselves) ----

void util_ntsrvinstall(const char* servicename, const char* displayname, const char* exepath);
void util_ntsrvremove(const char* servicename);
void util_ntmsginstall(const char* appname, const char* msgdllpath);
void util_ntmsgremove(const char* appname);
void util_ntregkeyinstall(const char* regpath);
void util_ntregkeyremove(const char* regpath);
// type is UTL_NTREG_EXPANDSZ or UTL_NTREG_DWORD.
void util_ntregvalueinstall(const char* regpath, const char* name, int type, const char* value);
void util_ntregvalueremove(const char* regpath, const char* name);
// Prints the value and a new line on standard output, or only the new line
// when the value cannot be read.
void util_ntregvalueget(const char* regpath, const char* name);

// ---- device tests ----

// The tty test (verbose 0 for -t, 1 for -tx), the TAP test (dialout 1 for
// -tapm; modeminit and dial empty for -tapd) and the SNPP test.  They live
// in util_devtest.cpp.
void ttytest(int verbose, const char* tty, const char* command);
void taptest(int dialout, const char* tty, const char* rate, const char* modeminit,
             const char* dial, const char* password, const char* pin, const char* msg);
void snpptest(const char* host, const char* port, const char* pin, const char* msg);

// ---- traces ----

[[gnu::format(printf, 2, 3)]] void util_trace(const char* fname, const char* fmt, ...);
// An error (level 4) that ends the run with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void util_fatal(const char* fname, const char* fmt, ...);
