// Event log stand-in: named event sources and their reports.
//
// A source is only a recorded name; registering never fails.  Each report
// goes to two places: syslog (ident = source name, LOG_PID, LOG_DAEMON, at
// LOG_ERR, LOG_WARNING or LOG_INFO by event type) and one line appended to
// <root>/eventlog/Application.log:
//
//   UTC-time TAB source TAB pid TAB error|warning|information TAB category
//   TAB eventid TAB text LF
//
// escaped as the registry's values are (\\ \t \n \r, and \xHH for other
// control bytes and bytes outside ASCII), so every entry stays one line.
// The line is written with a single write() on an O_APPEND descriptor, so
// concurrent writers never interleave.
// The directory is created 0770 and the file 0660 when missing.
//
// Diagnostics: plt_evtreport returns 0, or -1 with errno when the file could
// not be written (syslog is best effort and has no result).
#pragma once

#include <memory>
#include <string>

enum plt_evttype { PLT_EVT_ERROR, PLT_EVT_WARNING, PLT_EVT_INFORMATION };

// A registered source: its name, which is also the syslog ident.
struct plt_evtsource {
  std::string name;
};

std::unique_ptr<plt_evtsource> plt_evtregister(const char* source);  // never null
int plt_evtreport(plt_evtsource& src, plt_evttype type, unsigned category, unsigned eventid,
                  const char* text);
