// Private state and helpers of the error package (err_*.cpp only).
//
// One process-wide state: forked children inherit it, and the daemons'
// signal handlers report through it.  It is allocated once and never
// destroyed, so no destructor runs at exit while service threads may still
// report, and a child's exit never touches the parent's streams.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/plt_evt.h"
#include "support/err.h"

struct err_state {
  std::string err_program;      // title of the warning, error and exiting lines
  FILE* err_logfile = nullptr;  // the log stream; NULL means the event log
  FILE* logfile = nullptr;      // the stream err_initfn opened (the only one closed)
  // Support contacts (name, street, city, voice, fax, e-mail), stored only.
  std::string err_cname, err_caddr, err_ccity, err_cvoice, err_cfax, err_cemail;
  bool err_html = false;                          // also write every message as HTML to stdout
  bool err_htmlduplog = false;                    // in HTML mode, also write to the log destination
  std::unique_ptr<plt_evtsource> err_nteventsrc;  // registered by the first err_init only
  err_cleanupfunc_t err_cleanupfunc = nullptr;
  bool cleanedup = false;  // between err_cleanup and the next err_init
};

err_state& err_st();

// Routes one finished line: log stream, stderr before initialisation, or event log.
void err_writelog(int priority, const char* line);
void err_dosyslog(int priority, const char* line);
void err_writehtml(const char* line);
[[gnu::format(printf, 2, 3)]] void err_fmtalloc(std::string& dst, const char* fmt, ...);
void err_free(std::string& text);

// The package's own failures cannot be reported through the package: one
// line (also as HTML in HTML mode) through err_writelog, then exit 1.
[[noreturn]] void err_pkgfail(const char* line);
