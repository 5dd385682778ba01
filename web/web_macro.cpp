// Template macros: the handler the template engine calls for every <$...>
// macro, include files, program variables, the dummy select entry, the
// debug page and the message listings.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "web/quorvweb.h"

namespace {

// Expands one template macro per call of cb_htmlmacro. The macro text is parsed into an attribute
// list, the name at its tail is looked up in macrotable, and the code found there picks the branch
// that writes to out. Values a branch cannot do without are fetched through required, which
// reports a missing one with template, line and macro text. The message listings and the response
// macro share table_msg_response, which listmsg empties before and after its work.
struct web_name {
  const char* name;
  int code;
};

enum macrocode : int {
  MAC_INCLUDE = 1,
  MAC_VAR = 2,
  MAC_MSGALL = 3,
  MAC_MSGOWN = 4,
  MAC_LISTTABLE = 5,
  MAC_DUMMYSELECT = 6,
  MAC_RESPONSE = 7,
  MAC_DEBUG = 8,
  MAC_LISTROW = 9,
};

// The order of entries is free, because lookup yields a position and the switch then reads the
// code stored there: "msgown" is found at index 3 and gives code 4. A new macro needs an entry
// here, a larger array size and a case in cb_htmlmacro.
constexpr std::array<web_name, 9> macrotable{{{"include", MAC_INCLUDE},
                                              {"var", MAC_VAR},
                                              {"msgall", MAC_MSGALL},
                                              {"msgown", MAC_MSGOWN},
                                              {"listtable", MAC_LISTTABLE},
                                              {"dummyselect", MAC_DUMMYSELECT},
                                              {"response", MAC_RESPONSE},
                                              {"debug", MAC_DEBUG},
                                              {"listrow", MAC_LISTROW}}};

constexpr std::array<web_name, 7> macrovartable{{{"revision", 1},
                                                 {"myurl", 2},
                                                 {"tcpport", 3},
                                                 {"server", 4},
                                                 {"region", 5},
                                                 {"uname", 6},
                                                 {"host", 7}}};

// Returns the position in the table, not the entry's code, or -1 for an unknown name. The
// comparison is exact, so "Include" does not match "include".
template <size_t N>
int lookup(const std::array<web_name, N>& table, const char* name) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(table[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// Kinds passed on to pag_clientlistmsg. They are numbered apart from MAC_MSGALL (3) and MAC_MSGOWN
// (4), so cb_htmlmacro translates between the two.
constexpr int LIST_MSGALL = 2, LIST_MSGOWN = 3;

// A program variable's value, or nothing for a variable without one.
std::optional<std::string> varvalue(int index) {
  static constexpr char ERR_FNAME[] = "cb_htmlmacro";
  switch (macrovartable[index].code) {
    case 1:
      return "3.0";
    case 2:
      return cgi_myurl();
    case 3:
      // A port of zero or below counts as not set, so the page gets no text instead of a "0".
      if (pag_client_tcpport > 0) return std::to_string(pag_client_tcpport);
      return std::nullopt;
    case 4:
      if (!pag_client_server.empty()) return pag_client_server;
      return std::nullopt;
    case 5:
      return pag_client_region;
    case 6:
      return pag_myuname;
    case 7:
      return pag_myhost;
    default:
      // Reached when a table entry has a code without a case above, for example an eighth variable
      // added with code 8 only in macrovartable.
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "macrovartable[%d].code = %d", index,
                   macrovartable[index].code);
  }
}

// The macro's name: the entry at the tail of the attribute list, so that an
// attribute that happens to be called "macro" cannot stand in for it.
const cgi_qlentry* macroname(const cgi_qlentry* attrs) {
  // An empty list leaves last null and gives null. The result points into the caller's list and is
  // valid only while that list lives.
  const cgi_qlentry* last = attrs;
  while (last && last->next) last = last->next.get();
  return last && last->name == "macro" ? last : nullptr;
}

// Checks only that the attribute is present; an empty value is returned like any other. The
// dereference after the check relies on web_macrofatal not returning. The value is copied, so it
// does not depend on the list.
std::string required(const char* fname, const cgi_qlentry* attrs, const web_macrosite& at,
                     const char* name) {
  const cgi_qlentry* e = cgi_qlfind(name, attrs);
  if (!e) web_macrofatal(fname, at, "missing '%s' value", name);
  return e->value;
}

}  // namespace

void web_macrofatal(const char* fname, const web_macrosite& at, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The caller's part is formatted first and then passed as a %s argument, so a percent sign in an
  // attribute value is not read as a format again.
  std::string rest = err_vtraceFmtAlloc(fmt, ap);
  va_end(ap);
  web_fatal(fname, "HTML template '%s' line '%d': macro '%s' %s", at.path, at.line, at.text,
            rest.c_str());
}

void cb_htmlmacro(FILE* out, char* macro, const char* path, int line) {
  static constexpr char ERR_FNAME[] = "cb_htmlmacro";
  // Copied before cgi_parsespecial gets the writable buffer, so that errors quote the macro as it
  // came in. The site record below points into this string, which must therefore outlive it.
  const std::string text = macro;
  const web_macrosite at{path, line, text.c_str()};
  if (web_tracing()) web_trace(ERR_FNAME, "%s,%d,%s", path, line, text.c_str());
  cgi_qlist attrs = cgi_parsespecial(macro);
  const cgi_qlentry* name = macroname(attrs.get());
  // A macro without a name at its tail and one with an unknown name both become -1 and share the
  // error below.
  int index = name ? lookup(macrotable, name->value.c_str()) : -1;
  if (index < 0)
    web_fatal(ERR_FNAME, "HTML template '%s' line '%d': invalid macro '%s'", path, line,
              text.c_str());
  const cgi_qlentry* list = attrs.get();
  switch (macrotable[index].code) {
    case MAC_INCLUDE: {
      std::string file = required(ERR_FNAME, list, at, "virtual");
      if (!copyfile(out, file.c_str()))
        web_fatal(ERR_FNAME, "HTML template '%s' line '%d': include '%s/%s.%s' not found", path,
                  line, htmldir.c_str(), file.c_str(), htmlext.c_str());
      break;
    }
    case MAC_VAR: {
      std::string var = required(ERR_FNAME, list, at, "name");
      int v = lookup(macrovartable, var.c_str());
      if (v < 0) web_macrofatal(ERR_FNAME, at, "invalid variable");
      // The user's and host's names come from outside: text, never markup.
      if (std::optional<std::string> value = varvalue(v))
        fputs(err_htmlescape(value->c_str()).c_str(), out);
      break;
    }
    case MAC_MSGALL:
    case MAC_MSGOWN: {
      std::string format = required(ERR_FNAME, list, at, "format");
      listmsg(out, macrotable[index].code == MAC_MSGALL ? LIST_MSGALL : LIST_MSGOWN,
              format.c_str());
      break;
    }
    case MAC_LISTTABLE:
      listtable(out, list, at);
      break;
    case MAC_LISTROW:
      listrow(out, list, at);
      break;
    case MAC_DUMMYSELECT:
      if (dummyselect) fputs("<OPTION VALUE=\"\" SELECTED>**No Selection**", out);
      break;
    // Lists the rows already in table_msg_response and sends no request. As listmsg empties that
    // table, this macro has to be expanded before a msgall or msgown to show earlier rows.
    case MAC_RESPONSE: {
      std::string format = required(ERR_FNAME, list, at, "format");
      listmsgresult(out, table_msg_response, format.c_str());
      break;
    }
    case MAC_DEBUG:
      cgi_info(out);
      break;
    default:
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "macrotable[%d].code = %d", index,
                   macrotable[index].code);
  }
}

int copyfile(FILE* out, const char* name) {
  static constexpr char ERR_FNAME[] = "copyfile";
  if (web_tracing()) web_trace(ERR_FNAME, "%s", name);
  // Each return of 0 happens before anything is written to out, so the caller can report the
  // failure without half a file on the page.
  if (htmldir.empty() || htmlext.empty()) return 0;
  std::optional<std::string> path = cgi_templatepath(htmldir.c_str(), name, htmlext.c_str());
  if (!path || !fil_exist(path->c_str())) return 0;
  // The "e" flag of glibc closes the descriptor on exec, so a program started meanwhile does not
  // inherit it.
  FILE* in = fopen(path->c_str(), "re");
  if (!in) return 0;
  // Copied in blocks, byte for byte: 100000 bytes go out as 65536 and then 34464. Macros inside
  // the included text are not expanded here.
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  return 1;
}

void listmsg(FILE* out, int kind, const char* format) {
  static constexpr char ERR_FNAME[] = "listmsg";
  if (web_tracing()) web_trace(ERR_FNAME, "%d,%s", kind, format);
  df_empty(table_msg_response);
  // The listing below reads the table named by data, not table_msg_response directly, so the
  // request must come first.
  tableindex data = -1;
  web_outcome(ERR_FNAME, pag_clientlistmsg(table_msg_response, kind, data));
  listmsgresult(out, data, format);
  df_empty(table_msg_response);
}

void listmsgresult(FILE* out, tableindex t, const char* format) {
  static constexpr char ERR_FNAME[] = "listmsgresult";
  if (web_tracing()) web_trace(ERR_FNAME, "%d,%s", t, format);
  // One buffer serves all rows, each row's text being printed before the next one is built. An
  // empty table prints nothing.
  str_owned text;
  for (const df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row)) {
    pag_macrohtml("listmsg", format, t, row, text);
    fputs(text.c_str(), out);
  }
}
