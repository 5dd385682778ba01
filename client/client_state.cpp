// quorv start-up and clean-up, the exit-code tables, quietexit and the
// report of one request.
#include <array>
#include <cstdarg>

#include "client/client.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"

int cmd_action = 0;
int cmd_line = 0;
std::string cmd_rule;
int cmd_debug = 0;
int cmd_quiet = 0;
int cmd_noheader = 0;
std::string cmd_number;
std::string cmd_service;
std::string cmd_receipt;
std::vector<std::string> cmd_args;
int cmd_port = 0;
std::string cmd_server;
std::string cmd_region;

int rcode = QUORV_EXIT_OK;

tableindex table_msg_response = -1, table_msg_action = -1, table_msg_template = -1;

namespace {

// The data revision of every table this system reads and writes.
constexpr int QUORV_DATA_REVISION = 2;

// The packages in the order globinit starts them; globcleanup unwinds from
// the last one started, so a fatal error during start-up cleans up exactly
// what is running.
enum Stage : int {
  STAGE_NONE,
  STAGE_ERR,
  STAGE_STR,
  STAGE_UTL,
  STAGE_FIL,
  STAGE_OPT,
  STAGE_DMN,
  STAGE_SNPP,
  STAGE_HASH,
  STAGE_DF,
  STAGE_PAG,
  STAGE_CLIENT,
};
int started = STAGE_NONE;

// Server response code (pag_msgresponse) to exit code; any other code is 20.
constexpr std::array<int, 18> RESPONSE_EXIT = [] {
  std::array<int, 18> t{};
  t.fill(QUORV_EXIT_IMPOSSIBLE);
  t[0] = 0;    // ok
  t[1] = 7;    // badid
  t[2] = 6;    // noright
  t[3] = 14;   // badregion
  t[4] = 2;    // badperson
  t[5] = 3;    // badservice
  t[6] = 27;   // badtable
  t[7] = 4;    // badmsg
  t[8] = 11;   // badnumber
  t[9] = 9;    // badpin
  t[10] = 29;  // filterdeny
  t[13] = 5;   // badmsglen
  t[14] = 22;  // badpos
  t[15] = 21;  // badsyntax
  t[16] = 1;   // error
  t[17] = 30;  // nolock
  return t;
}();

// Connect result (PAG_CONNECT_*) to exit code: another region's server
// taking a new message is a success.
constexpr std::array<int, 5> STATUS_EXIT = {0, 15, 0, 14, 19};

void starting(Stage s) { started = s; }

}  // namespace

int responselookup(int response) {
  if (response < 0 || response >= static_cast<int>(RESPONSE_EXIT.size()))
    return QUORV_EXIT_IMPOSSIBLE;
  return RESPONSE_EXIT[static_cast<size_t>(response)];
}

int statuslookup(int connect) {
  if (connect < 0 || connect >= static_cast<int>(STATUS_EXIT.size())) return QUORV_EXIT_IMPOSSIBLE;
  return STATUS_EXIT[static_cast<size_t>(connect)];
}

void globinit(int argc, char** argv) {
  // 1. The error package first (level 0 until -x is read), the string package second.
  err_init("quorv", 0, stderr, "", "", "", "", "", "", cb_error);
  starting(STAGE_ERR);
  str_init(0);
  starting(STAGE_STR);

  // 2. The command line.
  cmd_readargs(argc, argv);

  // 3. Every other package with the level of -x.
  err_setdebug(cmd_debug);
  str_setdebug(cmd_debug);
  utl_init(cmd_debug);
  starting(STAGE_UTL);
  fil_init(cmd_debug);
  starting(STAGE_FIL);
  opt_init(cmd_debug);
  starting(STAGE_OPT);
  dmn_init(cmd_debug);
  starting(STAGE_DMN);
  snpp_init(cmd_debug);
  starting(STAGE_SNPP);
  hash_init(cmd_debug);
  starting(STAGE_HASH);
  df_init(cmd_debug, QUORV_DATA_REVISION);
  starting(STAGE_DF);
  pag_init(cmd_debug);
  starting(STAGE_PAG);

  // 4. The client start-up: installation directory, quorv.cf, regions.
  pag_clientinit(nullptr, nullptr, cmd_region.empty() ? nullptr : cmd_region.c_str(),
                 cmd_server.empty() ? nullptr : cmd_server.c_str(), cmd_port);
  starting(STAGE_CLIENT);
  cmd_region.clear();
  cmd_server.clear();

  // 5. The request tables.
  table_msg_response = df_table(pag_format_msg, "table_msg_response", 0);
  table_msg_action = df_table(pag_format_msg, "table_msg_action", 0);
  table_msg_template = df_table(pag_format_msg, "table_msg_template", 0);
}

void globcleanup() {
  // Each step lowers the stage before it runs, so a fatal error inside a
  // clean-up (which calls back here) never cleans a package up twice.
  while (started > STAGE_NONE) {
    Stage s = static_cast<Stage>(started);
    started = s - 1;
    switch (s) {
      case STAGE_CLIENT:
        pag_clientcleanup();
        break;
      case STAGE_PAG:
        pag_cleanup();
        break;
      case STAGE_DF:
        df_cleanup();
        break;
      case STAGE_HASH:
        hash_cleanup();
        break;
      case STAGE_SNPP:
        snpp_cleanup();
        break;
      case STAGE_DMN:
        dmn_cleanup();
        break;
      case STAGE_OPT:
        opt_cleanup();
        break;
      case STAGE_FIL:
        fil_cleanup();
        break;
      case STAGE_UTL:
        utl_cleanup();
        break;
      case STAGE_STR:
        str_cleanup();
        break;
      case STAGE_ERR:
        err_cleanup();
        break;
      case STAGE_NONE:
        break;
    }
  }
}

void cb_error(const char*, const char*, int) { globcleanup(); }

void quietexit(int code) {
  rcode = code;
  if (cmd_quiet) {
    globcleanup();
    err_fatalend(code);
  }
}

void quorv_fatal(const char* fname, int status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 0, 1, status, fmt, ap);
  va_end(ap);
  // Reached only when a fatal exit is already under way.
  err_fatalend(status);
}

int report(int connect, int verbose) {
  if (!pag_clientshowcode(connect, cmd_quiet)) {
    quietexit(statuslookup(connect));
    return 0;
  }
  int last = 0;
  if (!pag_clientshowresult(table_msg_response, cmd_quiet, verbose, ERR_INFO, last)) {
    quietexit(responselookup(last));
    return 0;
  }
  return 1;
}
