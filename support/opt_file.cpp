// Option package: option files and the chain of places they are read from.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/fil.h"
#include "support/opt.h"
#include "support/opt_internal.h"
#include "support/sup_lines.h"
#include "support/sup_report.h"

namespace {

// Reads option files into a list of registered options. opt_read builds up to five candidate paths
// and passes those that exist to opt_getoptions, which reads one file line by line and has
// take_line store each value in its record. Options must be registered beforehand, since an
// unknown name only draws a warning. A bad line is reported with its number and reading goes on,
// so one mistake does not cost the rest of the file.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line at its first run of separators: "  size  a b " gives the name "size" and the value
// "a b", inner blanks kept. A '#' opens a comment only in the first column.
void take_line(opt_head* head, const char* path, int lineno, const std::string& line) {
  static constexpr char ERR_FNAME[] = "opt_getoptions";
  if (line.empty() || line[0] == '#') return;
  size_t start = 0;
  while (start < line.size() && is_separator(line[start])) ++start;
  if (start == line.size()) return;
  size_t end = start;
  while (end < line.size() && !is_separator(line[end])) ++end;
  std::string name = line.substr(start, end - start);
  size_t vstart = end;
  while (vstart < line.size() && is_separator(line[vstart])) ++vstart;
  if (vstart == line.size()) {
    sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "file '%s' line %d: missing option value", path,
               lineno);
    return;
  }
  // The trim needs no lower bound, because vstart already stands on a character that is not a
  // separator.
  size_t vend = line.size();
  while (is_separator(line[vend - 1])) --vend;
  std::string value = line.substr(vstart, vend - vstart);

  opt_entry* e = opt_find(head->get(), name.c_str());
  if (!e) {
    sup_report(ERR_FNAME, ERR_WARNING, 0, 0, 0, "file '%s' line %d: invalid option '%s'", path,
               lineno, name.c_str());
    return;
  }
  switch (e->type) {
    case OPT_STRING:
      e->svalue = value;
      break;
    case OPT_INTEGER: {
      // Parsed into a local because str_toint zeroes its output before parsing; a refused text
      // thus leaves the option's earlier value alone.
      int n;
      if (!str_toint(value.c_str(), &n)) {
        sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "file '%s' line %d: invalid integer value '%s'",
                   path, lineno, value.c_str());
        return;
      }
      e->ivalue = n;
      break;
    }
    default: {
      int b = opt_boolword(value.c_str());
      if (b < 0) {
        sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "file '%s' line %d: invalid boolean value '%s'",
                   path, lineno, value.c_str());
        return;
      }
      e->ivalue = b;
    }
  }
  if (opt_tracing())
    sup_trace(ERR_FNAME, "line %d: '%s' = '%s'", lineno, name.c_str(), value.c_str());
}

}  // namespace

void opt_getoptions(opt_head* list, const char* path) {
  static constexpr char ERR_FNAME[] = "opt_getoptions";
  opt_needinit(ERR_FNAME);
  if (opt_tracing()) sup_trace(ERR_FNAME, "%s", path ? path : "NULL");
  if (!path) sup_internal(ERR_FNAME, "null filename");
  opt_head* head = list ? list : &opt_list;
  std::unique_ptr<FILE, sup_fileclose> f(std::fopen(path, "re"));
  // A directory opens as a stream whose first read fails, which would look
  // like an empty file: it cannot be opened as an option file.
  struct stat st;
  if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.reset();
    // Set after the close, which may itself change errno.
    errno = EISDIR;
  }
  if (!f) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "unable to open '%s'", path);
    return;
  }
  // Lines of any length are read whole, and only the line feed is cut, so
  // a last line without one keeps its last character.
  sup_linereader lines(f.get());
  std::string_view line;
  int lineno = 0;
  while (lines.read_line(line)) take_line(head, path, ++lineno, std::string(line));
  // release gives up ownership first, so the stream is closed once and the result of fclose can be
  // checked.
  if (std::fclose(f.release()) != 0) sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "fclose failed");
}

// Every argument but the list may be null, which drops its candidate. With etcname "x.conf" and
// path "my.conf", "/etc/x.conf" is read first and "my.conf" last, so a value set in both comes
// from "my.conf".
void opt_read(opt_head* list, const char* etcname, const char* dir, const char* dirname,
              const char* homename, const char* cwdname, const char* path) {
  static constexpr char ERR_FNAME[] = "opt_read";
  opt_needinit(ERR_FNAME);
  auto show = [](const char* s) { return s ? s : "NULL"; };
  if (opt_tracing())
    sup_trace(ERR_FNAME, "%s,%s,%s,%s,%s,%s", show(etcname), show(dir), show(dirname),
              show(homename), show(cwdname), show(path));
  std::string candidates[5];
  bool given[5] = {};
  if (etcname) {
    candidates[0] = std::string("/etc/") + etcname;
    given[0] = true;
  }
  if (dir && dirname) {
    candidates[1] = std::string(dir) + "/" + dirname;
    given[1] = true;
  }
  const char* home = std::getenv("HOME");
  if (home && homename) {
    candidates[2] = std::string(home) + "/" + homename;
    given[2] = true;
  }
  char cwd[1024];
  // getcwd fails when the directory name does not fit the buffer; that candidate is then skipped
  // without a report.
  if (cwdname && getcwd(cwd, sizeof cwd)) {
    candidates[3] = std::string(cwd) + "/" + cwdname;
    given[3] = true;
  }
  if (path) {
    candidates[4] = path;
    given[4] = true;
  }
  // Later files override earlier ones; a missing file is no fault.
  for (int i = 0; i < 5; ++i)
    if (given[i] && fil_exist(candidates[i].c_str())) opt_getoptions(list, candidates[i].c_str());
}
