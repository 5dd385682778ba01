// The daemons' common command line and help texts.
//
// The command line is read before the error package starts (it names the
// log file and the debug level), so every fault here is written straight to
// standard error.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/dmn.h"
#include "paging/pag_daemon.h"
#include "support/err.h"
#include "support/str.h"
#include "support/utl.h"

namespace {

constexpr int USAGE_STATUS = 12;
constexpr const char* PAG_REVISION = "$Revision: 3.18 $";
// The leading "+" stops at the first argument that is not an option, as
// the system's other getopt implementations do.
constexpr const char* OPTIONS = "+S:H:C:p:l:u:ix:hX";

struct CodeRow {
  int code;
  const char* text;
};
struct NameRow {
  const char* name;
  const char* text;
};

constexpr CodeRow return_codes[] = {{0, "success"}, {1, "error"}, {12, "usage displayed"}};
constexpr CodeRow debug_levels[] = {{0, "nothing"},
                                    {1, "errors/warnings"},
                                    {2, "message progress tracing"},
                                    {3, "client/server messages"},
                                    {4, "table dumps"},
                                    {6, "all quorvd function calls"},
                                    {7, "some library function calls"},
                                    {9, "all function calls"}};

// Decimal digits only, and at least one.
bool all_digits(const char* text) {
  return text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
}

[[noreturn]] void missing_env(const char* name) {
  std::fprintf(stderr, "***ERROR: '%s' environment variable not defined\n", name);
  err_fatalend(1);
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value;
}

}  // namespace

void pag_daemonusage(const char* program, int extended, int portoption, int exitflag) {
  FILE* out = stderr;
  utl_printrevision(PAG_REVISION, out);
  std::fprintf(out, "Usage: %s [option...]\n", program ? program : "");
  std::fputs("Options:\n", out);
  std::fputs("\t-S spooldir\t\tspecify QUORV_SPOOLDIR environment value\n", out);
  std::fputs("\t-H quorvhome\t\tspecify QUORV_HOME environment value\n", out);
  std::fputs("\t-C deviceid\t\tspecify configuration (see device table)\n", out);
  if (portoption) std::fputs("\t-p port\t\t\tspecify tcp port # (default: /etc/services)\n", out);
  std::fputs("\t-l filename\t\tlogs to filename, '-' for stderr (default: use syslog)\n", out);
  std::fputs("\t-i\t\t\tinteractive mode (default: run as daemon)\n", out);
  std::fprintf(out, "\t-x debug\t\tdebug level (default: %d)\n", 0);
  std::fputs("\t-h\t\t\tdisplay short usage\n", out);
  std::fputs("\t-X\t\t\tdisplay extended usage\n", out);
  if (extended) {
    std::fputs("\nReturn Codes:\n", out);
    for (const CodeRow& r : return_codes) std::fprintf(out, "\t%d\t%s\n", r.code, r.text);
    std::fputs("\nDebug Levels:\n", out);
    for (const CodeRow& r : debug_levels) std::fprintf(out, "\t%d\t%s\n", r.code, r.text);
    std::fputs("\nEnvironment Variables:\n", out);
    const NameRow vars[] = {{"QUORV_SPOOLDIR", "spooling directory (required)"},
                            {"QUORV_HOME", "home directory (required)"},
                            {"QUORV_PORT", "override default tcp port (optional)"}};
    for (const NameRow& r : vars) {
      if (!portoption && std::strcmp(r.name, "QUORV_PORT") == 0) continue;
      std::fprintf(out, "\t%s\t%s\n", r.name, r.text);
    }
  }
  std::fflush(out);
  if (exitflag) err_fatalend(USAGE_STATUS);
}

void pag_daemoncmdline(const char* program, int argc, char* const argv[], int portoption) {
  auto usage = [&]() { pag_daemonusage(program, 0, portoption, 1); };
  std::optional<std::string> spooldir, home, deviceid;
  int port = 0;
  // 0 starts getopt afresh, also for a second command line in one process.
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
      case 'S':
        spooldir = optarg;
        break;
      case 'H':
        home = optarg;
        break;
      case 'C':
        deviceid = optarg;
        break;
      case 'p':
        if (!portoption || !all_digits(optarg) || !str_toint(optarg, &port)) usage();
        break;
      case 'l':
        pag_daemon_logfn = optarg;
        break;
      case 'i':
        pag_daemon_interactive = 1;
        break;
      case 'x': {
        int level = -1;
        if (!str_toint(optarg, &level) || level < 0 || level > 9) usage();
        pag_daemon_debug = level;
        break;
      }
      case 'u':
        break;
      case 'h':
        usage();
        break;
      case 'X':
        pag_daemonusage(program, 1, portoption, 1);
        break;
      case '?':
      case ':':
        usage();
        break;
      default:
        std::fprintf(stderr, "***internal error: getopt = %c\n", c);
        err_fatalend(20);
    }
  }

  // Home is asked for first, so a shell without either variable is told
  // about QUORV_HOME alone.
  if (!home) {
    const char* value = env("QUORV_HOME");
    if (value == nullptr) missing_env("QUORV_HOME");
    home = value;
  }
  if (!spooldir) {
    const char* value = env("QUORV_SPOOLDIR");
    if (value == nullptr) missing_env("QUORV_SPOOLDIR");
    spooldir = value;
  }
  pag_daemon_quorvhome = *home;
  pag_daemon_spooldir = *spooldir;
  pag_daemon_deviceid = deviceid ? *deviceid : std::string(program ? program : "");

  // The port: -p, else QUORV_PORT, else the "quorv" service; a value of 0
  // or less gives way to the next source.
  int envport = 0;
  const char* portenv = env("QUORV_PORT");
  if (port > 0) {
    pag_daemon_tcpport = port;
  } else if (portenv != nullptr && str_toint(portenv, &envport) && envport > 0) {
    pag_daemon_tcpport = envport;
  } else if (int service = dmn_tcpport("quorv", "tcp"); service > 0) {
    pag_daemon_tcpport = service;
  } else {
    std::fputs("***ERROR: -p command line option not specified, AND\n", stderr);
    std::fprintf(stderr, "***ERROR: '%s' environment variable not defined, AND\n", "QUORV_PORT");
    std::fprintf(stderr, "***ERROR: /etc/services '%s' service not defined\n", "quorv");
    err_fatalend(1);
  }
}
