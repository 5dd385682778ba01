// Service database internals shared by the manager and the service process.
#pragma once

#include <sys/un.h>

#include <string>

#include "platform/plt_svc.h"

// <root>/services, and a service's files inside its directory.
std::string plt_svcdbdir(const char* root);
inline std::string plt_svcstatuspath(const std::string& dir) { return dir + "/status"; }
inline std::string plt_svccontrolpath(const std::string& dir) { return dir + "/control"; }
inline std::string plt_svcconfigpath(const std::string& dir) { return dir + "/config"; }
// The address of a service's control socket; -1 with ENAMETOOLONG when its
// path does not fit an AF_UNIX address.
int plt_svccontroladdr(const std::string& dir, struct sockaddr_un& addr);

bool plt_svcvalidname(const char* name);
int plt_svcwritestatus(const std::string& dir, const plt_svcstatus& st);
// Parses a status line; false when it is malformed.
bool plt_svcparsestatus(const std::string& line, plt_svcstatus& st);

// The reply of the control socket: errno of the refusal (0 when served) and
// the status after the control.  Both ends run on one machine.
struct plt_svcreply {
  int err;
  int state;
  unsigned controls, win32exit, svcexit, checkpoint, waithint_ms;
  long pid;
};
