// Service control manager stand-in (plt_svc*).
//
// A service is a directory <root>/services/<name>/ holding
//   config   the display name, the command line and the fixed settings
//            (own process, automatic start, normal error control, local
//            system account, dependencies), one "key=value" line each;
//   status   one line "state=RUNNING controls=3 checkpoint=0 waithint=0
//            win32exit=0 svcexit=0 pid=N", replaced by rename;
//   control  the AF_UNIX socket of the running service's dispatcher.
// Names match ASCII case-insensitively and keep the case they were created
// with.  A missing status, or one whose pid is dead or outside 1..INT_MAX,
// reads as STOPPED; so does a status file that cannot be read or holds no
// status line, with a warning in the event log (source "Service Control
// Manager"), so that the service can still be removed.
//
// Two sides:
//  - the manager side (plt_scmopen, plt_svccreate/open/delete/querystatus/
//    control, plt_svcstart, plt_svcrun), used by the installer helpers, the
//    uninstall hook and the quorvsvc tool;
//  - the service process side (plt_svcdispatch, plt_svcregisterhandler,
//    plt_svcsetstatus), used by a daemon that runs as a service.  It works
//    only in a process started through quorvsvc, which passes the service
//    name and the root in QUORV_SCM_SERVICE and QUORV_PLATFORM_ROOT;
//    elsewhere dispatch fails at once with ENOTCONN.
//
// Results: 0, or -1 with errno: EINVAL (bad name or argument), ENOENT (no
// such service), EEXIST (exists already), EBUSY (not stopped, or a control
// while a change is pending), EACCES, ENOTCONN (service not active, or not
// started by the manager), ETIMEDOUT, ESRCH (the started process died).
// Nothing here has a static destructor: the dispatcher state lives on the
// heap for the rest of the process.
#pragma once

#include <string>
#include <vector>

enum plt_svcstate { PLT_SVC_STOPPED, PLT_SVC_START_PENDING, PLT_SVC_STOP_PENDING, PLT_SVC_RUNNING };
enum : unsigned {
  PLT_SVC_CONTROL_STOP = 1,
  PLT_SVC_CONTROL_PAUSE,
  PLT_SVC_CONTROL_CONTINUE,
  PLT_SVC_CONTROL_INTERROGATE,
  PLT_SVC_ACCEPT_STOP = 1,
  PLT_SVC_ACCEPT_PAUSE_CONTINUE = 2
};

struct plt_svcstatus {
  plt_svcstate state = PLT_SVC_STOPPED;
  unsigned controls = 0, win32exit = 0, svcexit = 0, checkpoint = 0, waithint_ms = 0;
  long pid = 0;
};
struct plt_svcconfig {
  std::string name, display, cmdline;
  std::vector<std::string> depends;
};
struct plt_scm {
  std::string dir;
};
struct plt_svc {
  std::string name, dir;
};

// The state's name as written in the status file ("RUNNING", ...).
const char* plt_svcstatename(plt_svcstate state);
// The status line of the status file (without a line end).
std::string plt_svcstatusline(const plt_svcstatus& st);

// Manager side.
int plt_scmopen(plt_scm& scm);
int plt_svccreate(const plt_scm& scm, const plt_svcconfig& cfg, plt_svc& svc);
int plt_svcopen(const plt_scm& scm, const char* name, plt_svc& svc);
int plt_svcreadconfig(const plt_svc& svc, plt_svcconfig& cfg);
int plt_svcquerystatus(const plt_svc& svc, plt_svcstatus& st);
// Sends one control; st receives the status the service answers with (also
// when the service refuses the control with EINVAL, EBUSY or EACCES).
int plt_svccontrol(const plt_svc& svc, unsigned control, plt_svcstatus& st);
int plt_svcdelete(const plt_svc& svc);
// Starts the service's command line detached (new session, default signals,
// no descriptors beyond stdio on /dev/null) and waits up to 30 s for RUNNING.
int plt_svcstart(const plt_svc& svc);
// Replaces the calling process by the service's command line (for a
// supervisor such as systemd); returns only on failure.
int plt_svcrun(const plt_svc& svc);

// Splits a command line at blanks; double quotes group, no other escapes.
std::vector<std::string> plt_svcsplitcmdline(const std::string& cmdline);

// Service process side.
struct plt_svctableentry {
  const char* name;
  void (*main)(int argc, char** argv);
};
struct plt_svcstatushandle;  // process-wide, never freed
// Runs the first entry's main on its own thread (signals blocked) and serves
// controls on the calling thread until the service reports STOPPED.
int plt_svcdispatch(const plt_svctableentry* table);
// Only on the service main's thread; null with errno otherwise.
plt_svcstatushandle* plt_svcregisterhandler(const char* name, void (*handler)(unsigned control));
int plt_svcsetstatus(plt_svcstatushandle* h, const plt_svcstatus& st);
