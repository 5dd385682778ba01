// Client start-up: the installation directory, the option files quorv.cf,
// the region table, and the choice of a region or of a server and port.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "io/dmn.h"
#include "paging/pag_alias.h"
#include "paging/pag_client.h"
#include "paging/pag_client_internal.h"
#include "paging/pag_internal.h"
#include "support/opt.h"
#include "support/sup_report.h"
#include "support/utl_nt.h"

// pag_client_region, pag_client_server, pag_client_tcpport and
// pag_sort_region live with the daemon settings, since a transmitter takes
// them from its own entry.
std::string pag_client_spooldir;

namespace {

// The service whose port a client takes when neither -p nor tcpport names one.
constexpr char PAG_SERVICE[] = "quorv";
constexpr char PAG_OPTFILE[] = "quorv.cf";
constexpr char PAG_HOMEOPTFILE[] = ".quorv/quorv.cf";

// A text given by a caller: NULL and "" both mean none.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

std::string strkey(const char* name) { return opt_strvalue(nullptr, name).value_or(""); }

}  // namespace

void pag_clientfatal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, ERR_ERROR, 0, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);
}

void pag_clientregionsort() {
  df_oldsort(pag_sort_region);
  pag_sort_region = df_sort(pag_table_region, pag_cb_regionsort);
  if (pag_debug >= 4) df_dumpsort(pag_table_region, pag_sort_region.get());
}

void pag_optregister() {
  static constexpr char ERR_FNAME[] = "pag_optregister";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, " ");
  pag_needinit(ERR_FNAME);
  struct key {
    const char* name;
    int type;
    const char* deftext;
  };
  // The default server is this host's name as it is now: the web interface
  // later replaces pag_myhost by the browser's host.
  const key keys[] = {
      {"server", OPT_STRING, pag_myhost.c_str()},
      {"tcpport", OPT_INTEGER, "-1"},
      {"region", OPT_STRING, ""},
      {"regiontab", OPT_STRING, ""},
      {"personformat", OPT_STRING, "%deviceid% %name%"},
      {"personsort", OPT_STRING, "deviceid"},
      {"serviceformat", OPT_STRING, "%deviceid% %name%"},
      {"servicesort", OPT_STRING, "deviceid"},
      {"aliasformat", OPT_STRING, "%aliasid% %name%"},
      {"aliassort", OPT_STRING, "aliasid"},
      {"spooldir", OPT_STRING, ""},
      {"htmldir", OPT_STRING, ""},
      {"htmldefault", OPT_STRING, "HOME"},
      {"htmlext", OPT_STRING, "HTM"},
      {"tempdir", OPT_STRING, "/tmp"},
      {"dummyselect", OPT_BOOLEAN, "TRUE"},
      // The web interface takes path values from a request only when an
      // option file it cannot choose allows it.
      {"allowcgipaths", OPT_BOOLEAN, "FALSE"},
  };
  for (const key& k : keys) opt_register(nullptr, k.name, k.type, k.deftext, 0);
}

void pag_clientinit(const char* home, const char* config, const char* region, const char* server,
                    int port) {
  static constexpr char ERR_FNAME[] = "pag_clientinit";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%s,%s,%s,%s,%d", pag_shown(home), pag_shown(config), pag_shown(region),
              pag_shown(server), port);
  pag_needinit(ERR_FNAME);

  // 1. Installation directory.
  std::string homedir;
  if (given(home)) {
    homedir = home;
  } else {
    std::optional<std::string> path = utl_ntregvalueget(PAG_CLIENT_REGKEY, PAG_CLIENT_REGVALUE);
    if (!path)
      pag_clientfatal(ERR_FNAME, "registry key '%s' value '%s' not defined", PAG_CLIENT_REGKEY,
                      PAG_CLIENT_REGVALUE);
    homedir = *path;
  }

  // 2 and 3. Option files, each later one overriding the earlier ones.
  const char* configfile = given(config) ? config : std::getenv("QUORV_CONFIG");
  if (!given(configfile)) configfile = nullptr;
  pag_optregister();
  opt_read(nullptr, PAG_OPTFILE, homedir.c_str(), PAG_OPTFILE, PAG_HOMEOPTFILE, PAG_OPTFILE,
           configfile);

  // 4. Region table.
  if (pag_table_region < 0) pag_internal(ERR_FNAME, "pag_table_region not initialized");
  df_empty(pag_table_region);
  std::string regiontab = strkey("regiontab");
  if (!regiontab.empty()) {
    int rc = df_read(pag_table_region, regiontab.c_str());
    if (rc == DF_NOOPEN) pag_clientfatal(ERR_FNAME, "unable to open '%s'", regiontab.c_str());
    if (rc != DF_OK)
      pag_log(ERR_FNAME, ERR_ERROR, "errors in region table '%s'", regiontab.c_str());
  }
  pag_clientregionsort();

  // 5. Region: one given here or in an option file wins over any server or port.
  std::string chosen = given(region) ? std::string(region) : strkey("region");
  pag_client_region.reset();
  pag_client_server.clear();
  pag_client_tcpport = 0;
  if (!chosen.empty()) {
    if (!pag_regionknown(chosen.c_str()))
      pag_clientfatal(ERR_FNAME, "invalid region '%s'", chosen.c_str());
    pag_client_region = chosen;
  } else {
    // 7. Server.
    pag_client_server = given(server) ? std::string(server) : strkey("server");
    if (pag_client_server.empty())
      pag_clientfatal(ERR_FNAME,
                      "'server' or 'region' not specified, see $QUORV_HOME/quorv.cf (or command "
                      "line options)");
    // 8. Port: a value of 0 or less counts as none, wherever it comes from;
    // one above 65535 fails where it is used.
    int keyport = opt_intvalue(nullptr, "tcpport");
    if (port > 0) {
      pag_client_tcpport = port;
    } else if (keyport > 0) {
      pag_client_tcpport = keyport;
    } else {
      int serviceport = dmn_tcpport(PAG_SERVICE, "tcp");
      if (serviceport <= 0)
        pag_clientfatal(ERR_FNAME, "/etc/services '%s' service not defined", PAG_SERVICE);
      pag_client_tcpport = serviceport;
    }
  }

  // 9. Tables from now on arrive checked by the server.
  pag_client_mode = 1;
}

void pag_clientcleanup() {
  static constexpr char ERR_FNAME[] = "pag_clientcleanup";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, " ");
  pag_client_region.reset();
  pag_client_server.clear();
  df_oldsort(pag_sort_region);
}
