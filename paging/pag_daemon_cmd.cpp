// Configured commands: a message's okcmd or badcmd and a daemon entry's
// admincmd, expanded with shell-quoted macro values and run through the
// entry's shell program, waited for.
#include <string>
#include <string_view>

#include "io/dmn.h"
#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_macro.h"
#include "paging/pag_schema.h"

const char* pag_shellswitch(const char* shell) {
  std::string_view path(shell);
  size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base == "cmd" || base == "cmd.exe" ? "/C" : "-c";
}

void pag_cmd(const char* shell, const char* command, const char* summary, tableindex t,
             const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_cmd";
  // Also called from exit callbacks, which may run before the package or
  // the daemon entry is there: nothing to run then.
  if (!pag_initialized || shell == nullptr || command == nullptr || summary == nullptr) return;
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%s,%d", shell, command, summary, t);

  str_owned expanded;
  str_owned shown;
  pag_macrocommand(summary, command, t, row, expanded, &shown);

  std::string program(shell);
  std::string option(pag_shellswitch(shell));
  char* argv[] = {program.data(), option.data(), expanded.data(), nullptr};
  // The start's traces and failure message show the masked command.
  char* logged[] = {program.data(), option.data(), shown.data(), nullptr};
  int status = 0;
  int rc = dmn_exec(0, shell, argv, &status, logged);
  if (rc == DMN_OK) {
    if (status != 0)
      pag_log(ERR_FNAME, ERR_ERROR, "command '%s' returned status '%d'", shown.c_str(), status);
  } else if (rc == DMN_OSERR) {
    pag_log(ERR_FNAME, ERR_ERROR, "command '%s' failed, os call error", shown.c_str());
  } else {
    pag_log(ERR_FNAME, ERR_INTERNAL, "dmn_exec = %d", rc);
  }
}
