// The service side of the daemon package: the threads of a daemon that runs
// as a service, and their status reports (internal; the programs call only
// dmn_daemon of io/dmn.h).
//
// Three threads share the two auto-reset events and the status handle: the
// main thread (blocked in dmn_ntinit until RUNNING is reported), the
// dispatcher thread (dmn_ntdispatch, which also runs dmn_nthandler for each
// control) and the service main's thread (dmn_ntregister).  A STOP control
// reaches the main thread only as SIGTERM, raised after STOPPED is reported.
#pragma once

#include "platform/plt_svc.h"

// The service main, called by the service control dispatcher.
void dmn_ntregister(int argc, char** argv);
// The control handler: STOP, PAUSE (ignored), CONTINUE and INTERROGATE.
void dmn_nthandler(unsigned control);
// Sends one status: own process, the state, STOP and PAUSE_CONTINUE accepted.
void dmn_ntreport(plt_svcstatushandle* status, plt_svcstate state, unsigned checkpoint,
                  unsigned waithint);
// Starts the dispatcher thread and waits until the service reports RUNNING
// (or the dispatcher failed); 1 running, 0 not started by the manager.
int dmn_ntinit();
// The dispatcher thread's body.
void dmn_ntdispatch(void* unused);
