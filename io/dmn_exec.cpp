// Program start: dmn_exec.
//
// The argument vector goes to the program as given; the command line of
// quoted elements is built only for traces and the failure message, so no
// quote inside an argument can split it differently.
#include <string>

#include <sys/types.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "platform/plt_proc.h"

namespace {

// Each element in double quotes, separated by one blank; empty for an empty vector.
std::string command_line(char* const argv[]) {
  std::string line;
  for (int i = 0; argv[i] != nullptr; ++i) {
    if (i > 0) line += ' ';
    line += '"';
    line += argv[i];
    line += '"';
  }
  return line;
}

}  // namespace

int dmn_exec(int nowait, const char* path, char* const argv[], int* status, char* const shown[]) {
  static constexpr char ERR_FNAME[] = "dmn_exec";
  dmn_needinit(ERR_FNAME);
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'path' parameter");
  if (argv == nullptr) dmn_internal(ERR_FNAME, "NULL 'argv' parameter");
  if (!nowait && status == nullptr) dmn_internal(ERR_FNAME, "NULL 'status' parameter");
  if (status) *status = 0;

  char* const* logged = shown != nullptr ? shown : argv;
  std::string cmdline = command_line(logged);
  if (dmn_tracing()) {
    dmn_trace(ERR_FNAME, "%d,%s", nowait, path);
    for (int i = 0; logged[i] != nullptr; ++i) dmn_trace(ERR_FNAME, "arg[%d]: %s", i, logged[i]);
  }

  if (nowait) {
    pid_t pid;
    if (plt_spawn(path, argv, pid) < 0) {
      dmn_log(ERR_FNAME, ERR_ERROR, 1, "CreateProcess(%s %s) failed", path, cmdline.c_str());
      return DMN_OSERR;
    }
    if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", "immediate return: DMN_OK");
    return DMN_OK;
  }

  int exitcode = 0;
  if (plt_spawnwait(path, argv, exitcode) < 0) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "CreateProcess(%s %s) failed", path, cmdline.c_str());
    return DMN_OSERR;
  }
  *status = exitcode;
  return DMN_OK;
}
