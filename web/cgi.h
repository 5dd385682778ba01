// CGI package (cgi_): the request an HTTP server hands to the web interface,
// and the HTML template engine that makes its pages.
//
// Request side: the URL-form text of a GET (QUERY_STRING) or a POST body
// (standard input, CONTENT_LENGTH bytes) becomes a query list of name and
// value pairs.  Every pair is inserted at the head, so a look-up finds the
// value given last and a walk from the head visits repeated names from the
// last given to the first.  The environment values the web program needs
// (its URL, the client's host and e-mail) and a debug page of the request
// come from here too.
//
// Template side: cgi_special scans one template file line by line.  Each
// line first goes through the line pass, which replaces ##name## by the
// request's value of that name and ##$if$key=regex?then:else## by one of two
// texts; then the scanner writes the text to the page and hands every
// <$name attribute=value ...> macro to a callback, which cgi_parsespecial
// helps cut into an attribute list.  Bytes that came from the request never
// act as template syntax: outside a macro they are written HTML-escaped;
// inside one they never open or close it and never toggle its quotes, and a
// quote of the quoted section's own kind is doubled, so the attribute keeps
// the request's text as it was sent.
//
// State (one copy per process): cgi_debug (entry traces above level 8, the
// decoder's step trace at 9), cgi_initialized, and the POST body, read from
// standard input at most once per process and kept for every later call.
//
// Life cycle: cgi_init after the error and string packages, cgi_cleanup
// before them.  Every operation except cgi_info needs cgi_init first.
//
// Diagnostics: broken call contracts (NULL arguments, use before cgi_init)
// are internal errors that end the program with status 1.  A request's bad
// escapes are reported (at most 10 per decode) and decoding goes on; a
// CONTENT_LENGTH above 1 MiB ends the program with status 1; a missing or
// malformed CONTENT_LENGTH or an unset QUERY_STRING gives no list.  A
// template that cannot be opened, read or closed fails the scan (reported,
// no exit); a malformed macro gives no attribute list (reported, no exit).
// Password values ("password") are shown as "********" in dumps and pages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

extern int cgi_debug;
extern bool cgi_initialized;

void cgi_init(int level);
void cgi_cleanup();

// ---- Query lists --------------------------------------------------------------

// One name and value pair; a list is the pointer to its first entry, empty
// (null) for the empty list, and owns its entries.
struct cgi_qlentry {
  std::string name;
  std::string value;
  std::unique_ptr<cgi_qlentry> next;
  // Frees the rest of the chain one entry at a time, not by recursion, so a
  // request of a million pairs cannot overflow the stack.
  ~cgi_qlentry() {
    while (next) next = std::move(next->next);
  }
};
using cgi_qlist = std::unique_ptr<cgi_qlentry>;

// Inserts copies of name and value at the head of the list.
void cgi_qlnew(const char* name, const char* value, cgi_qlist* list);
// Frees every entry; the list becomes empty.
void cgi_qlold(cgi_qlist* list);
// The first entry from the head whose name is exactly name, or null.
const cgi_qlentry* cgi_qlfind(const char* name, const cgi_qlentry* list);
// Logs "query list dump:" and one "    name=value" per entry as debug lines.
void cgi_qldump(const cgi_qlentry* list);

// Whether the values of a name are secret (shown as "********").
bool cgi_issecret(const std::string& name);

// ---- Decoding and encoding ------------------------------------------------------

// A new list of the URL-form text after its last "?": at least one pair.
cgi_qlist cgi_decode(const char* text);
// The list as URL-form text (decoding it gives the pairs in reverse order).
std::string cgi_string(const cgi_qlentry* list);

// ---- Request input --------------------------------------------------------------

// The largest POST body the package reads; a longer CONTENT_LENGTH ends the
// program with "invalid CONTENT_LENGTH '%s'".
inline constexpr size_t CGI_MAXCONTENT = size_t{1} << 20;

// QUERY_STRING decoded; null when the variable is unset.
cgi_qlist cgi_getenv();
// The POST body (CONTENT_LENGTH bytes of standard input, fewer when the
// input ends first) decoded; null when CONTENT_LENGTH is unset, malformed
// or negative.
cgi_qlist cgi_getstdin();

enum cgi_methodcode { CGI_GET = 0, CGI_HEAD = 1, CGI_POST = 2, CGI_UNKNOWN = 3 };
// REQUEST_METHOD as a code (exact, case-sensitive).
int cgi_method();

// Environment values; each empty when unset.
std::string cgi_myurl();                      // SCRIPT_NAME
std::string cgi_clienthost();                 // REMOTE_HOST when non-empty, else REMOTE_ADDR
std::string cgi_clientemail();                // HTTP_FROM
std::string cgi_clientenv(const char* name);  // any variable

// Writes the debug page of the request (environment and decoded values,
// escaped for HTML, passwords masked) to a stream.
void cgi_info(FILE* stream);

// ---- Templates ------------------------------------------------------------------

// Template lines are read in pieces of at most this many bytes; a macro's
// text and a name or value keep at most as many.
inline constexpr size_t CGI_MAXTEXT = 19999;

// The macro callback: the output stream, the macro's text without "<$" and
// ">" (a NUL-terminated buffer the callback may cut in place, as
// cgi_parsespecial does), the template path and the line of the ">".
using cgi_macrofunc = std::function<void(FILE* out, char* macro, const char* path, int line)>;

// Scans one template file to out; 1 when it was scanned to its end, 0 when
// it could not be opened, read or closed (reported as an error).
int cgi_special(FILE* out, const char* path, const cgi_macrofunc& macro, const cgi_qlentry* list);

// The attribute list of a macro text: "macro" with the name, then one entry
// per attribute, each at the head.  Null when the text holds no name or an
// attribute is malformed (reported).  Cuts the text into tokens in place, so
// afterwards the text reads as the macro's name alone.
cgi_qlist cgi_parsespecial(char* macro);

// The path "dir/name.ext" of a template or include file, or nothing when
// the name is absolute (a leading slash or backslash, or a drive letter and
// a colon) or holds a ".." path component: such a name names no file.
std::optional<std::string> cgi_templatepath(const char* dir, const char* name, const char* ext);
