// Web program frame: the program's state and reports, the command line,
// start-up with the request's control values, the page file, template
// expansion and clean-up.
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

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
#include "web/quorvweb.h"

int cmd_debug = 0;
cgi_qlist querylist;
std::string htmldir, htmlext, tempdir;
bool dummyselect = true;
FILE* htmlout = nullptr;
std::string htmloutname;
tableindex table_msg_response = -1, table_msg_action = -1, table_msg_template = -1;

namespace {

// The data revision of every table this system reads and writes.
constexpr int WEB_DATA_REVISION = 2;

// The CGI values that would let a request choose a path.
constexpr const char* WEB_PATHVALUES[] = {"$home", "$config", "$spooldir", "$htmldir", "$htmlext"};

std::string getenv_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const char* opt_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// The request's control values.
struct web_controls {
  std::optional<std::string> home, config, server, region, spooldir, htmldir, htmlext;
  int port = -1;
};

// The client start-up with the given installation and option files.
void clientinit(const web_controls& c) {
  pag_clientinit(opt_or_null(c.home), opt_or_null(c.config), opt_or_null(c.region),
                 opt_or_null(c.server), c.port);
}

// Path values come from a request only where an option file that the
// request cannot choose allows it, and an extension never names more than
// a file type.
void checkpathvalues(const web_controls& c, const web_options& cmdline) {
  static constexpr char ERR_FNAME[] = "globinit";
  bool allowed = opt_boolvalue(nullptr, "allowcgipaths") == 1;
  for (const char* name : WEB_PATHVALUES)
    if (!allowed && cgi_qlfind(name, querylist.get()) != nullptr)
      web_fatal(ERR_FNAME, "CGI value '%s' not allowed, see allowcgipaths", name);
  if (c.htmlext) {
    bool alnum = !c.htmlext->empty();
    for (unsigned char ch : *c.htmlext) alnum = alnum && std::isalnum(ch);
    if (!alnum) web_fatal(ERR_FNAME, "invalid '$htmlext' CGI value '%s'", c.htmlext->c_str());
  }
  // The option files a request names replace those of the command line.
  if (c.home != cmdline.home || c.config != cmdline.config) {
    pag_clientcleanup();
    opt_cleanup();
    opt_init(err_debug);
    clientinit(c);
  }
}

}  // namespace

// ---- reports ----

namespace {

// The status of the exit under way.  The exit callback learns only the
// text of the message that ended the run; the program's own fatal reports
// note their status here first, and every other one (from a library
// package) ends with status 1.
int web_endstatus = WEB_EXIT_ERROR;
bool web_incallback = false;

// A fatal report made while the exit callback writes the trailer is
// dropped by the error package; it ends the trailer, and the exit goes on
// with the status of the message that started it.
[[noreturn]] void web_endtrailer() {
  if (web_incallback) {
    web_incallback = false;
    fflush(stdout);
    globcleanup();
    fputs("</BODY></HTML>\n", stdout);
  }
  err_fatalend(web_endstatus);
}

}  // namespace

bool web_tracing() { return cmd_debug > 5; }

void web_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void web_error(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void web_exit(const char* fname, int level, int status, const char* fmt, ...) {
  if (err_aborting) web_endtrailer();
  web_endstatus = status;
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, level, 0, 0, 1, status, fmt, ap);
  va_end(ap);
  web_endtrailer();
}

void web_fatal(const char* fname, const char* fmt, ...) {
  if (err_aborting) web_endtrailer();
  web_endstatus = WEB_EXIT_ERROR;
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 0, 1, WEB_EXIT_ERROR, fmt, ap);
  va_end(ap);
  web_endtrailer();
}

void web_internal(const char* fname, int status, const char* fmt, ...) {
  if (err_aborting) web_endtrailer();
  web_endstatus = status;
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_INTERNAL, 0, 0, 1, status, fmt, ap);
  va_end(ap);
  web_endtrailer();
}

void web_quietend(const char* fname) { web_exit(fname, ERR_QUIET, WEB_EXIT_OK, "%s", ""); }

// ---- query-list values ----

std::optional<std::string> web_value(const cgi_qlentry* list, const char* name) {
  const cgi_qlentry* e = cgi_qlfind(name, list);
  if (!e) return std::nullopt;
  return e->value;
}

std::optional<std::string> web_nonempty(const cgi_qlentry* list, const char* name) {
  std::optional<std::string> v = web_value(list, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

bool web_decimal(const std::string& text, int& value) { return str_toint(text.c_str(), &value); }

// ---- command line ----

web_options parseoptions(int argc, char** argv) {
  static constexpr char ERR_FNAME[] = "parseoptions";
  web_options o;
  opterr = 0;  // the usage page answers every mistake
  optind = 1;
  int c;
  // "+": stop at the first operand; operands are ignored.
  while ((c = getopt(argc, argv, "+H:C:p:S:r:x:hX")) != -1) {
    switch (c) {
      case 'H':
        o.home = optarg;
        break;
      case 'C':
        o.config = optarg;
        break;
      case 'p':
        if (!web_decimal(optarg, o.port) || o.port < 0)
          web_exit(ERR_FNAME, ERR_ERROR, WEB_EXIT_USAGE, "invalid port number '%s'", optarg);
        break;
      case 'S':
        o.server = optarg;
        break;
      case 'r':
        o.region = optarg;
        break;
      case 'x': {
        int level = 0;
        if (!web_decimal(optarg, level)) usage(0);
        if (level < 0 || level > 9)
          web_exit(ERR_FNAME, ERR_ERROR, WEB_EXIT_USAGE, "invalid debug level %d", level);
        cmd_debug = level;
        break;
      }
      case 'h':
      case '?':
      case ':':
        usage(0);
      case 'X':
        usage(1);
      default:
        web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "getopt = %c", c);
    }
  }
  return o;
}

// ---- start-up ----

int globinit(int argc, char** argv) {
  static constexpr char ERR_FNAME[] = "globinit";
  // 1. The header lines; the empty line that ends them comes from whatever
  // is written first.
  fputs("Pragma: no-cache\n", stdout);
  fputs("Content-type: text/html\n", stdout);
  fputs("Expires: Mon, 1 Jan 1990 00:00:00 GMT\n", stdout);

  // 2. Every message goes into the page and to the event log.
  err_sethtml(1, 1);
  err_init(WEB_TITLE, 0, nullptr, "", "", "", "", "", "", cb_error);
  str_init(0);

  // 3 and 4.
  web_options cmdline = parseoptions(argc, argv);
  if (cmd_debug > 0) printf("\n<HTML><HEAD><TITLE>%s</TITLE></HEAD><BODY>\n", WEB_TITLE);

  // 5 and 6.  The packages keep this level whatever the request says.
  const int level = cmd_debug;
  err_setdebug(level);
  str_setdebug(level);
  utl_init(level);
  fil_init(level);
  cgi_init(level);
  opt_init(level);
  dmn_init(level);
  snpp_init(level);
  hash_init(level);
  df_init(level, WEB_DATA_REVISION);
  pag_init(level);
  pag_macroinit();
  web_listmacroinit();

  // 7.
  if (cmd_debug > 0) cgi_info(stderr);

  // 8.  The browser's host becomes the requester's host only after the
  // client start-up, which registers this host's name as the default server.
  pag_myuname = "nobody";
  if (std::string user = getenv_text("REMOTE_USER"); !user.empty()) pag_myuname = user;
  std::string remotehost = getenv_text("REMOTE_HOST");

  // 9.
  switch (int method = cgi_method()) {
    case CGI_GET:
    case CGI_HEAD:
      querylist = cgi_getenv();
      break;
    case CGI_POST:
      querylist = cgi_getstdin();
      break;
    case CGI_UNKNOWN:
      web_fatal(ERR_FNAME, "unknown or undefined REQUEST_METHOD");
    default:
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "cgi_method = %d", method);
  }

  // 10.  Control values; a present value counts even when it is empty.
  const cgi_qlentry* list = querylist.get();
  int action = WEB_ACT_NONE;
  if (auto name = web_value(list, "$action")) {
    std::optional<int> code = web_actioncode(name->c_str());
    if (!code) web_fatal(ERR_FNAME, "unknown action '%s'", name->c_str());
    action = *code;
  }
  web_controls c;
  c.home = cmdline.home;
  c.config = cmdline.config;
  c.server = cmdline.server;
  c.region = cmdline.region;
  c.port = cmdline.port;
  if (auto v = web_value(list, "$home")) c.home = v;
  if (auto v = web_value(list, "$config")) c.config = v;
  if (auto v = web_value(list, "$tcpport")) {
    if (!web_decimal(*v, c.port) || c.port < 0)
      web_fatal(ERR_FNAME, "invalid '$tcpport' CGI value '%s'", v->c_str());
  }
  if (auto v = web_value(list, "$server")) c.server = v;
  if (auto v = web_value(list, "$region")) c.region = v;
  if (auto v = web_value(list, "$debug")) {
    int d = 0;
    if (!web_decimal(*v, d) || d < 0)
      web_fatal(ERR_FNAME, "invalid '$debug' CGI value '%s'", v->c_str());
    cmd_debug = d;
  }
  c.spooldir = web_value(list, "$spooldir");
  c.htmldir = web_value(list, "$htmldir");
  c.htmlext = web_value(list, "$htmlext");
  if (cmd_debug >= 6) cgi_qldump(list);

  // 11.  The option files of the command line first: they alone may allow
  // the request's path values.
  web_controls first = c;
  first.home = cmdline.home;
  first.config = cmdline.config;
  clientinit(first);
  checkpathvalues(c, cmdline);
  if (!remotehost.empty()) pag_myhost = remotehost;

  // 12.
  table_msg_response = df_table(pag_format_msg, "table_msg_response", 0);
  table_msg_action = df_table(pag_format_msg, "table_msg_action", 0);
  table_msg_template = df_table(pag_format_msg, "table_msg_template", 0);

  // 13.
  pag_client_spooldir = c.spooldir ? *c.spooldir : opt_strvalue(nullptr, "spooldir").value_or("");
  htmldir = c.htmldir ? *c.htmldir : opt_strvalue(nullptr, "htmldir").value_or("");
  htmlext = c.htmlext ? *c.htmlext : opt_strvalue(nullptr, "htmlext").value_or("");
  tempdir = opt_strvalue(nullptr, "tempdir").value_or("");
  if (htmldir.empty()) web_fatal(ERR_FNAME, "missing or empty 'htmldir' configuration value");
  if (tempdir.empty()) web_fatal(ERR_FNAME, "missing or empty 'tempdir' configuration value");
  dummyselect = opt_boolvalue(nullptr, "dummyselect") == 1;

  // 14.  The page is written and read back through the descriptor of the
  // exclusive creation, so no one can slip another file in under its name.
  str_owned path;
  int fd = fil_temp(tempdir.c_str(), "HTML", path, 0600);
  if (fd < 0) web_fatal(ERR_FNAME, "unable to open temporary file in '%s'", tempdir.c_str());
  htmloutname = path;
  htmlout = fdopen(fd, "w+");
  if (!htmlout) {
    close(fd);
    web_fatal(ERR_FNAME, "open failed for '%s'", htmloutname.c_str());
  }
  if (cmd_debug >= 6) web_trace(ERR_FNAME, "HTML output to '%s'", htmloutname.c_str());
  return action;
}

// ---- templates and the page file ----

void htmlform(FILE* out, const char* name, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "htmlform";
  if (!out || !name || htmldir.empty() || htmlext.empty()) return;
  std::optional<std::string> path = cgi_templatepath(htmldir.c_str(), name, htmlext.c_str());
  std::string shown = path ? *path : htmldir + "/" + name + "." + htmlext;
  if (web_tracing()) web_trace(ERR_FNAME, "%s", shown.c_str());
  if (!path || !fil_exist(path->c_str()))
    web_fatal(ERR_FNAME, "HTML template '%s' missing or inaccessible", shown.c_str());
  if (!cgi_special(out, path->c_str(), cb_htmlmacro, list))
    web_fatal(ERR_FNAME, "unable to parse HTML template '%s'", shown.c_str());
}

void htmldisplay() {
  static constexpr char ERR_FNAME[] = "htmldisplay";
  if (web_tracing()) web_trace(ERR_FNAME, " ");
  if (!htmlout) return;
  // A page that did not reach its file whole is not shown.
  if (fflush(htmlout) != 0 || ferror(htmlout) || fseek(htmlout, 0, SEEK_SET) != 0)
    web_fatal(ERR_FNAME, "unable to open '%s'", htmloutname.c_str());
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, htmlout)) > 0) fwrite(buf, 1, n, stdout);
  bool failed = ferror(htmlout) != 0;
  FILE* f = htmlout;
  htmlout = nullptr;
  if (fclose(f) != 0 || failed) web_fatal(ERR_FNAME, "close failed for '%s'", htmloutname.c_str());
  fflush(stdout);
}

// ---- clean-up ----

void globcleanup() {
  static constexpr char ERR_FNAME[] = "globcleanup";
  if (web_tracing()) web_trace(ERR_FNAME, " ");
  if (htmlout) {
    fclose(htmlout);
    htmlout = nullptr;
  }
  // At a trace level above 0 the page file stays for inspection.
  if (!htmloutname.empty() && cmd_debug == 0) unlink(htmloutname.c_str());
  htmloutname.clear();
  querylist.reset();
  if (pag_initialized) {
    pag_clientcleanup();
    pag_cleanup();
  }
  if (df_initialized) df_cleanup();
  if (hash_initialized) hash_cleanup();
  if (snpp_initialized) snpp_cleanup();
  if (dmn_initialized) dmn_cleanup();
  if (opt_initialized) opt_cleanup();
  if (cgi_initialized) cgi_cleanup();
  if (fil_initialized) fil_cleanup();
  if (utl_initialized) utl_cleanup();
  if (str_initialized) str_cleanup();
  if (err_initialized) err_cleanup();
}

void cb_error(const char*, const char*, int) {
  // The trailer closes an error page as it closes every other page.
  // There is no query list before the request is read.
  std::optional<std::string> trailer;
  if (cgi_initialized && querylist) trailer = web_nonempty(querylist.get(), "$trailer");
  if (trailer) {
    web_incallback = true;
    htmlform(stdout, trailer->c_str(), querylist.get());
    web_incallback = false;
  }
  fflush(stdout);
  globcleanup();
}
