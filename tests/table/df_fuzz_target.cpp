// Fuzz target: hostile bytes into the binary stream decoder and the text
// table reader, then the round-trip properties of whatever was accepted.
#include "tests/table/df_fuzz_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/dmn.h"
#include "support/err.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

df_elist colors;

// The tables of one format: the input, the round trip's copy, and a keyed
// table that takes a second stream from the same descriptor.
struct Tables {
  tableindex in = -1, back = -1, keyed = -1;
};
// [0] every field type; [1] a repeated last column; [2] a column to the end
// of the line; [3] an optional last column.  The first input byte picks one.
Tables sets[4];

Tables tables_of(formatindex f, const char* name) {
  std::string n(name);
  return Tables{df_table(f, (n + ".in").c_str(), 0), df_table(f, (n + ".back").c_str(), 0),
                df_table(f, (n + ".keyed").c_str(), 50)};
}

// Refuses a row whose first value is "norow" (a format's row check).
int refuse_norow(tableindex, df_row* row, std::string& errmsg) {
  if (row->valcnt() == 0 || row->values[0]->field != 0 || row->values[0]->str() != "norow")
    return 1;
  errmsg = "row refused";
  return 0;
}

int refuse_bad(const char*, const char* text, std::string& errmsg) {
  if (std::string(text) != "bad") return 1;
  errmsg = "refused";
  return 0;
}

// A format of a unique head column, the last column that add defines, and
// the row check; its tables.
template <class Add>
Tables column_format(const char* name, int maxvalue, const char* tables, Add add) {
  formatindex f = df_format(name, maxvalue, refuse_norow, nullptr);
  df_sfield(f, "head", COLUMN, 0, 0, 0, 1, nullptr, "");
  add(f);
  df_formatcheck(f);
  return tables_of(f, tables);
}

void define() {
  df_enumnew("red", 1, &colors);
  df_enumnew("green", 2, &colors);
  df_enumnew("blue", 4, &colors);
  formatindex f = df_format("fz.all", 12, nullptr, nullptr);
  df_sfield(f, "name", COLUMN, 0, 0, 0, 1, nullptr, "");
  df_ifield(f, "num", COLUMN, 0, 0, 0, 0, 1, nullptr, 0, -50, 1000);
  df_sfield(f, "str", NAMEVALUE, 1, 0, 0, 0, refuse_bad, "");
  df_bfield(f, "flag", NAMEVALUE, 1, 0, 1, nullptr, 0);
  df_trfield(f, "time", NAMEVALUE, 1, 0, 0, nullptr, {});
  df_irfield(f, "nums", NAMEVALUE, 1, 0, 0, 1, nullptr, {}, 0, 100);
  df_efield(f, "color", NAMEVALUE, 1, 0, 0, 0, nullptr, 1, &colors);
  df_erfield(f, "colors", NAMEVALUE, 1, 0, 0, nullptr, {}, &colors);
  df_sfield(f, "many", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
  df_sfield(f, "rest", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
  df_formatcheck(f);
  sets[0] = tables_of(f, "fz");

  sets[1] = column_format("fz.rep", 6, "fzrep", [](formatindex g) {
    df_sfield(g, "tail", COLUMN, 0, 1, 0, 0, nullptr, "");
  });
  sets[2] = column_format("fz.eol", 3, "fzeol", [](formatindex g) {
    df_sfield(g, "rest", COLUMNTOEOL, 0, 0, 0, 0, nullptr, "");
  });
  sets[3] = column_format("fz.opt", 3, "fzopt", [](formatindex g) {
    df_ifield(g, "last", COLUMN, 1, 0, 0, 0, 1, nullptr, 0, 0, 99);
  });
}

int memfd_with(const uint8_t* data, size_t size) {
  int fd = memfd_create("dffuzz", 0);
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Encodes a table and decodes it into another; the two must be equal.
void check_stream_round_trip(tableindex from, tableindex to) {
  df_empty(to);
  int fd = memfd_create("dffuzz", 0);
  if (df_streamwrite(from, fd, nullptr) != 1) std::abort();
  lseek(fd, 0, SEEK_SET);
  if (df_streamread(to, fd) != DF_OK) std::abort();
  close(fd);
  if (df_diff(from, to, 1) != 1) std::abort();
}

// Writes a table as text and reads it back; the two must be equal.
void check_text_round_trip(tableindex from, tableindex to) {
  df_empty(to);
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (df_writef(from, out, 0, nullptr) != 1) std::abort();
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  FILE* in = fmemopen(text.data(), text.size(), "r");
  if (in == nullptr && !text.empty()) std::abort();
  int good = in ? df_readf(to, in, "fuzz.back") : 1;
  if (in) std::fclose(in);
  if (good != 1 || df_diff(from, to, 1) != 1) std::abort();
}

}  // namespace

namespace {
bool started = false;
}

void quorv_dffuzz_setup() {
  if (started) return;
  started = true;
  setenv("TZ", "UTC", 1);
  tzset();
  static FILE* sink = std::fopen("/dev/null", "w");
  err_init("dffuzz", 0, sink, "", "", "", "", "", "", nullptr);
  str_init(0);
  utl_init(0);
  hash_init(0);
  dmn_init(0);
  // The reaper would take the status of the children of a test program's
  // later death tests; nothing here forks.
  dmn_setsignal(1);
  df_init(0, 2);
  colors.clear();
  define();
}

void quorv_dffuzz_teardown() {
  if (!started) return;
  started = false;
  df_cleanup();
  dmn_cleanup();
  hash_cleanup();
  utl_cleanup();
  str_cleanup();
  err_init("dffuzz", 0, stderr, "", "", "", "", "", "", nullptr);
}

int quorv_dffuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // 2..7 pick the column formats; every other byte the format of all types.
  const Tables& ts = data[0] >= 2 && data[0] <= 7 ? sets[data[0] / 2] : sets[0];
  const tableindex t_in = ts.in, t_back = ts.back, t_keyed = ts.keyed;
  df_empty(t_in);
  df_empty(t_keyed);
  bool stream = (data[0] & 1) == 0;
  ++data;
  --size;
  if (stream) {
    int fd = memfd_with(data, size);
    int rc = df_streamread(t_in, fd);
    if (rc == DF_OK) {
      // A second stream may follow on the same descriptor.
      lseek(fd, 0, SEEK_SET);
      df_streamread(t_keyed, fd);
      df_streamread(t_keyed, fd);
    }
    close(fd);
    if (rc != DF_OK && rc != DF_INVALID && rc != DF_REVISION && rc != DF_CHECKSUM &&
        rc != DF_BADFORMAT)
      std::abort();
    if (rc != DF_OK && df_tablesize(t_in) != 0) std::abort();  // no partial rows
    if (rc == DF_OK) check_stream_round_trip(t_in, t_back);
  } else {
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* in = fmemopen(text.data(), text.size(), "r");
    if (in == nullptr) return 0;
    df_readf(t_in, in, "fuzz.tab");
    std::fclose(in);
    check_text_round_trip(t_in, t_back);
    check_stream_round_trip(t_in, t_back);
  }
  return 0;
}
