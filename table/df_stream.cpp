// Binary table stream: encoding a table (or one row) into one header and one
// body write, and reading one stream back with every byte bounds-checked and
// every value re-checked before it enters the table.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "io/dmn.h"
#include "support/str.h"
#include "table/df_internal.h"
#include "table/df_io.h"
#include "table/df_store.h"

namespace {

// The socket limit in force (df_setstreamlimit).
int32_t socket_limit = DF_STREAM_SOCKETLIMIT;

int64_t value_size(const df_fielddef& fd, const df_value& v) {
  switch (fd.ftype) {
    case DF_FIELD_STR:
      return 8 + static_cast<int64_t>(v.str().size());
    case DF_FIELD_TRANGE:
    case DF_FIELD_IRANGE:
    case DF_FIELD_ERANGE:
      return 8 + 8 * static_cast<int64_t>(v.ranges().size());
    default:
      return 8;
  }
}

int64_t row_size(const df_formatdef& fmt, const df_row& row) {
  int64_t size = 8;
  for (const auto& v : row.values) size += value_size(fmt.fields[v->field], *v);
  return size;
}

// Reads big-endian integers from the body; never past its end.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, int32_t size) : data_(data), size_(size) {}
  bool get(int32_t& out) {
    if (size_ - pos_ < 4) return false;
    // The conversion of str_stdtolong, written out: it runs for every
    // integer of the body.
    const unsigned char* p = data_ + pos_;
    out = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                               (uint32_t{p[2]} << 8) | uint32_t{p[3]});
    pos_ += 4;
    return true;
  }
  bool bytes(int32_t n, std::string& out) {
    if (n < 0 || size_ - pos_ < n) return false;
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    // A NUL inside the bytes ends the text, as it would in a C string.
    // (An append to the cleared text copies straight into its room; an
    // assign goes through the general replace.)
    out.clear();
    out.append(p, strnlen(p, static_cast<size_t>(n)));
    pos_ += n;
    return true;
  }
  int32_t pos() const { return pos_; }
  int32_t left() const { return size_ - pos_; }

 private:
  const unsigned char* data_;
  int32_t size_;
  int32_t pos_ = 0;
};

// Writes big-endian integers into a buffer of exactly the computed size.
class ByteWriter {
 public:
  ByteWriter(unsigned char* data, int32_t size) : data_(data), size_(size) {}
  void put(int32_t v) {
    if (size_ - pos_ >= 4) str_longtostd(v, data_ + pos_);
    pos_ += 4;
  }
  void bytes(const std::string& s) {
    auto n = static_cast<int32_t>(s.size());
    if (size_ - pos_ >= n) std::memcpy(data_ + pos_, s.data(), s.size());
    pos_ += n;
  }
  int32_t pos() const { return pos_; }

 private:
  unsigned char* data_;
  int32_t size_;
  int32_t pos_ = 0;
};

bool in_elist(const df_fielddef& fd, int code) {
  return df_enumcodefind(fd.elist, code) != nullptr;
}

}  // namespace

void df_streamsize(tableindex t, const df_row* row, int32_t& size, int32_t& rowcnt) {
  static constexpr char ERR_FNAME[] = "df_streamsize";
  const df_formatdef& fmt = df_tformat(t);
  int64_t total = 0;
  int64_t count = 0;
  if (row != nullptr) {
    total = row_size(fmt, *row);
    count = 1;
  } else {
    for (const auto& r : df_tables[t].rows) {
      total += row_size(fmt, *r);
      ++count;
    }
  }
  // The header carries the size as a signed 32-bit integer.
  if (total > std::numeric_limits<int32_t>::max())
    df_fatal(ERR_FNAME, "table %s encodes to %lld bytes, more than a stream holds",
             df_tables[t].name.c_str(), static_cast<long long>(total));
  size = static_cast<int32_t>(total);
  rowcnt = static_cast<int32_t>(count);
  if (df_tracing())
    df_trace(ERR_FNAME, "%s size:%d rowcnt:%d", df_tables[t].name.c_str(), size, rowcnt);
}

static void encode_row(const df_formatdef& fmt, const df_row& row, ByteWriter& w) {
  w.put(row.linenum);
  w.put(row.valcnt());
  for (const auto& v : row.values) {
    const df_fielddef& fd = fmt.fields[v->field];
    w.put(v->field);
    switch (fd.ftype) {
      case DF_FIELD_STR:
        w.put(static_cast<int32_t>(v->str().size()));
        w.bytes(v->str());
        break;
      case DF_FIELD_TRANGE:
      case DF_FIELD_IRANGE:
      case DF_FIELD_ERANGE:
        w.put(static_cast<int32_t>(v->ranges().size()));
        for (const df_range& r : v->ranges()) {
          w.put(r.low);
          w.put(r.high);
        }
        break;
      default:
        w.put(v->num());
        break;
    }
  }
}

void df_streamencbody(tableindex t, const df_row* row, unsigned char* buffer, int32_t size) {
  static constexpr char ERR_FNAME[] = "df_streamencbody";
  const df_formatdef& fmt = df_tformat(t);
  ByteWriter w(buffer, size);
  if (row != nullptr) {
    encode_row(fmt, *row, w);
  } else {
    for (const auto& r : df_tables[t].rows) encode_row(fmt, *r, w);
  }
  if (w.pos() != size) df_fatal(ERR_FNAME, "size(%d) <> pos(%d)", size, w.pos());
}

int df_streamwrite(tableindex t, int fd, const df_row* row) {
  static constexpr char ERR_FNAME[] = "df_streamwrite";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (fd < 0) df_fatal(ERR_FNAME, "invalid 'fd' parameter value %d", fd);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", df_tables[t].name.c_str(), fd);

  int32_t size = 0;
  int32_t rowcnt = 0;
  df_streamsize(t, row, size, rowcnt);
  std::vector<unsigned char> body;
  int32_t csum = 0;
  if (size > 0) {
    try {
      body.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      df_fatalsys(ERR_FNAME, "malloc failed (%d bytes)", size);
    }
    df_streamencbody(t, row, body.data(), size);
    csum = df_streamchecksum(body.data(), size);
  }
  unsigned char header[MESSAGE_HEADER_SIZE];
  df_streamencheader(header, DF_STREAM_VERSION, df_data_revision, df_tformatname(t), rowcnt, size,
                     csum);
  if (dmn_write(fd, reinterpret_cast<const char*>(header), MESSAGE_HEADER_SIZE) !=
      MESSAGE_HEADER_SIZE)
    return 0;
  if (size > 0 && dmn_write(fd, reinterpret_cast<const char*>(body.data()), size) != size) return 0;
  return 1;
}

// Reads and checks the header; the decoded header comes back in h.
static int read_header(tableindex t, int fd, df_streamheader& h) {
  static constexpr char ERR_FNAME[] = "df_streamhdrread";
  unsigned char header[MESSAGE_HEADER_SIZE];
  int n = dmn_readblock(fd, reinterpret_cast<char*>(header), MESSAGE_HEADER_SIZE);
  if (n != MESSAGE_HEADER_SIZE) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "corrupted message, header size %d <> expected size %d", n,
           MESSAGE_HEADER_SIZE);
    return DF_INVALID;
  }
  h = df_streamdecheader(header);
  if (h.version != DF_STREAM_VERSION || h.level != df_data_revision) {
    df_log(ERR_FNAME, ERR_ERROR, 0,
           "incompatable message/table, actual revision %d.%d <> expected revision %d.%d",
           h.version, h.level, DF_STREAM_VERSION, df_data_revision);
    return DF_REVISION;
  }
  const char* expected = df_tformatname(t);
  if (h.format != expected) {
    df_log(ERR_FNAME, ERR_ERROR, 0,
           "incompatable table format, actual format '%s' <> expected format '%s'",
           h.format.c_str(), expected);
    return DF_BADFORMAT;
  }
  return DF_OK;
}

int df_streamhdrread(tableindex t, int fd, int32_t& version, int32_t& level, std::string& format,
                     int32_t& rowcnt, int32_t& size, int32_t& csum) {
  static constexpr char ERR_FNAME[] = "df_streamhdrread";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (fd < 0) df_fatal(ERR_FNAME, "invalid 'fd' parameter value %d", fd);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", df_tables[t].name.c_str(), fd);
  version = level = rowcnt = size = csum = 0;
  format.clear();
  df_streamheader h;
  int rc = read_header(t, fd, h);
  if (rc != DF_OK) return rc;
  version = h.version;
  level = h.level;
  format = h.format;
  rowcnt = h.rowcnt;
  size = h.size;
  csum = h.csum;
  return DF_OK;
}

int df_streamread(tableindex t, int fd) {
  static constexpr char ERR_FNAME[] = "df_streamread";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (fd < 0) df_fatal(ERR_FNAME, "invalid 'fd' parameter value %d", fd);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", df_tables[t].name.c_str(), fd);

  df_streamheader h;
  int rc = read_header(t, fd, h);
  if (rc != DF_OK) return rc;
  if (h.size <= 0) {
    if (h.size == 0 && h.rowcnt == 0 && h.csum == 0) return DF_OK;
    df_log(ERR_FNAME, ERR_ERROR, 0, "corrupted message, size:%d rowcnt:%d csum:%d <> 0,0,0", h.size,
           h.rowcnt, h.csum);
    return DF_INVALID;
  }
  if (h.rowcnt < 0) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "corrupted message, invalid row count %d", h.rowcnt);
    return DF_INVALID;
  }
  // A peer must not make this process reserve memory by announcing it.
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (known && S_ISSOCK(st.st_mode) && h.size > socket_limit) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "corrupted message, size:%d exceeds limit %d", h.size,
           socket_limit);
    return DF_INVALID;
  }
  // The buffer grows only as the bytes arrive, by one step at a time.  A
  // regular file that still holds the whole body is read in one step: its
  // size, not the header, vouches for the bytes.
  int32_t first = std::min(h.size, DF_STREAM_READSTEP);
  if (known && S_ISREG(st.st_mode)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size - at >= h.size) first = h.size;
  }
  std::unique_ptr<unsigned char[]> body;
  int32_t got = 0;
  while (got < h.size) {
    int32_t step = got == 0 ? first : std::min(h.size - got, DF_STREAM_READSTEP);
    try {
      // Bytes that will be overwritten are not cleared first.
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(got) +
                                                                   static_cast<size_t>(step));
      if (got > 0) std::memcpy(grown.get(), body.get(), static_cast<size_t>(got));
      body = std::move(grown);
    } catch (const std::bad_alloc&) {
      df_fatalsys(ERR_FNAME, "malloc failed (%d bytes)", got + step);
    }
    int n = dmn_readblock(fd, reinterpret_cast<char*>(body.get()) + got, step);
    if (n < 0) {
      got = n;
      break;
    }
    got += n;
    if (n < step) break;
  }
  if (got != h.size) {
    df_log(ERR_FNAME, ERR_ERROR, 0,
           "corrupted message, actual body size %d <> expected body size %d", got, h.size);
    return DF_INVALID;
  }
  int32_t csum = df_streamchecksum(body.get(), h.size);
  if (csum != h.csum) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "corrupted message, actual checksum %d <> expected checksum %d",
           csum, h.csum);
    return DF_CHECKSUM;
  }
  return df_streamdecbody(t, body.get(), h.rowcnt, h.size);
}

int32_t df_setstreamlimit(int32_t limit) {
  static constexpr char ERR_FNAME[] = "df_setstreamlimit";
  if (limit < 0) df_fatal(ERR_FNAME, "invalid 'limit' parameter value %d", limit);
  if (df_tracing()) df_trace(ERR_FNAME, "%d", limit);
  int32_t previous = socket_limit;
  socket_limit = limit;
  return previous;
}

namespace {

enum class Step { ok, refused, corrupt };

// The payload slot of a value for a type, reused from value to value so
// that its text and list keep their room.
std::string& text_slot(df_value& v) {
  if (!std::holds_alternative<std::string>(v.v)) v.v.emplace<std::string>();
  return *std::get_if<std::string>(&v.v);
}

df_rangelist& range_slot(df_value& v) {
  if (!std::holds_alternative<df_rangelist>(v.v)) v.v.emplace<df_rangelist>();
  auto& list = *std::get_if<df_rangelist>(&v.v);
  list.clear();
  df_sparelist(list);
  return list;
}

// Reads one value's payload into out and runs its checks.  A refusal is
// logged and rejects the row; corruption carries its message in errmsg.
Step decode_value(tableindex t, fieldindex fld, const df_fielddef& fd, ByteReader& in,
                  bool rejected, df_value& out, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_streamdecbody";
  std::string msg;
  int check = 0;
  auto past_end = [&]() {
    errmsg = "corrupted message, value ends past the body";
    return Step::corrupt;
  };
  out.field = fld;
  switch (fd.ftype) {
    case DF_FIELD_STR: {
      int32_t len = 0;
      if (!in.get(len)) return past_end();
      if (len < 0) {
        errmsg = err_traceFmtAlloc("corrupted message, invalid string length %d", len);
        return Step::corrupt;
      }
      std::string& text = text_slot(out);
      if (len <= in.left()) df_sparetext(text, static_cast<size_t>(len));
      if (!in.bytes(len, text)) return past_end();
      if (!rejected) check = df_scheckfd(fd, text.c_str(), msg);
      break;
    }
    case DF_FIELD_INT:
    case DF_FIELD_BOOL:
    case DF_FIELD_ENUM: {
      int32_t num = 0;
      if (!in.get(num)) return past_end();
      out.v = num;
      if (fd.ftype == DF_FIELD_BOOL && num != 0 && num != 1) {
        errmsg = err_traceFmtAlloc("corrupted message, invalid boolean value %d", num);
        return Step::corrupt;
      }
      if (fd.ftype == DF_FIELD_ENUM && !in_elist(fd, num)) {
        errmsg =
            err_traceFmtAlloc("corrupted message, %s enum value %d invalid", fd.name.c_str(), num);
        return Step::corrupt;
      }
      if (rejected) break;
      if (fd.ftype == DF_FIELD_INT)
        check = df_icheckfd(fd, num, msg);
      else if (fd.ftype == DF_FIELD_BOOL)
        check = df_bcheckfd(fd, num, msg);
      else
        check = df_echeckfd(fd, num, msg);
      break;
    }
    default: {  // the three range types
      int32_t count = 0;
      if (!in.get(count)) return past_end();
      if (count < 0) {
        errmsg = err_traceFmtAlloc("corrupted message, invalid range count %d", count);
        return Step::corrupt;
      }
      df_rangelist& list = range_slot(out);
      for (int32_t k = 0; k < count; ++k) {
        df_range r;
        if (!in.get(r.low) || !in.get(r.high)) return past_end();
        if (fd.ftype == DF_FIELD_ERANGE) {
          for (int32_t code : {r.low, r.high}) {
            if (!in_elist(fd, code)) {
              errmsg = err_traceFmtAlloc("corrupted message, %s enum value %d invalid",
                                         fd.name.c_str(), code);
              return Step::corrupt;
            }
          }
        }
        if (rejected || check != 0) continue;
        if (fd.ftype == DF_FIELD_TRANGE)
          check = df_trcheckfd(fd, r.low, r.high, msg);
        else if (fd.ftype == DF_FIELD_IRANGE)
          check = df_ircheckfd(fd, r.low, r.high, msg);
        else
          check = df_ercheckfd(fd, r.low, r.high, msg);
        if (check == 0) list.push_back(r);
      }
      break;
    }
  }
  if (check != 0) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "%s: %s", df_tables[t].name.c_str(), msg.c_str());
    return Step::refused;
  }
  return Step::ok;
}

// Removes the table's rows from index keep on (the rows this read appended).
void drop_rows_from(tableindex t, size_t keep) {
  auto& rows = df_tables[t].rows;
  while (rows.size() > keep) {
    df_row* prev = rows.size() >= 2 ? rows[rows.size() - 2].get() : nullptr;
    df_deleterowptr(t, prev, rows.back().get());
  }
}

}  // namespace

int df_streamdecbody(tableindex t, const unsigned char* buffer, int32_t rowcnt, int32_t size) {
  static constexpr char ERR_FNAME[] = "df_streamdecbody";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d,%d", df_tables[t].name.c_str(), rowcnt, size);
  const df_formatdef& fmt = df_tformat(t);
  const std::string& tname = df_tables[t].name;
  const size_t before = df_tables[t].rows.size();
  ByteReader in(buffer, size);
  std::string errmsg;
  // One value at a time is decoded into an object of its own, which then
  // enters its row; a replaced default comes back and takes the next value.
  std::unique_ptr<df_value> value;
  // Room for the announced rows, but never for more than the body holds:
  // every row takes at least its two integers.
  if (rowcnt > 0 && size > 0)
    df_tables[t].rows.reserve(before +
                              std::min(static_cast<size_t>(rowcnt), static_cast<size_t>(size) / 8));

  auto corrupt = [&](const std::string& msg) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "%s", msg.c_str());
    drop_rows_from(t, before);
    return DF_INVALID;
  };

  // The fields that have a value in the row being filled (its defaults and
  // the values stored), and those that have a stored one: a field is marked
  // with the number of the row, so no marks are cleared between rows.
  std::array<int32_t, DF_MAXFIELDS> present{}, stored{};
  for (int32_t r = 0; r < rowcnt; ++r) {
    const int32_t mark = r + 1;
    int32_t linenum = 0;
    int32_t valcnt = 0;
    if (!in.get(linenum) || !in.get(valcnt))
      return corrupt(err_traceFmtAlloc("corrupted message, row %d ends past the body", r + 1));
    if (valcnt < 0)
      return corrupt(err_traceFmtAlloc("corrupted message, invalid value count %d", valcnt));
    df_row* row = df_addrow(t, -1);
    row->linenum = linenum;
    for (const auto& v : row->values) present[static_cast<size_t>(v->field)] = mark;
    bool rejected = false;
    for (int32_t i = 0; i < valcnt; ++i) {
      int32_t fld = 0;
      if (!in.get(fld))
        return corrupt(err_traceFmtAlloc("corrupted message, row %d ends past the body", r + 1));
      if (fld < 0 || fld >= fmt.fieldcnt)
        return corrupt(err_traceFmtAlloc("corrupted message, invalid field format index %d", fld));
      const df_fielddef& fd = fmt.fields[fld];
      if (!value) value = std::make_unique<df_value>();
      Step s = decode_value(t, fld, fd, in, rejected, *value, errmsg);
      if (s == Step::corrupt) return corrupt(errmsg);
      if (s == Step::refused) rejected = true;
      if (rejected) continue;
      // Value i goes to position i: it replaces the default there, or it is
      // appended right after the values stored so far.  Placement is checked
      // before anything is stored, so no stream reaches the setter's
      // internal errors.
      // Each position is replaced once, so a replaced value is the default
      // the row was made with.
      int rc = DF_UNPLACEABLE;
      const auto f = static_cast<size_t>(fld);
      if (i < row->valcnt())
        rc = df_storeowned(t, fld, row, i, value, true, stored[f] != mark);
      else if (i == row->valcnt())
        rc = df_storeowned(t, fld, row, -1, value, true, present[f] != mark);
      if (rc == DF_UNPLACEABLE)
        return corrupt(
            err_traceFmtAlloc("corrupted message, value %d of row %d (field %s) cannot be placed",
                              i, r + 1, fd.name.c_str()));
      if (rc != DF_OK) return corrupt("df_setvalue failed");
      present[f] = stored[f] = mark;
    }
    if (!rejected) {
      std::string msg;
      int rc = df_rowcheck(t, row, msg);
      if (rc == DF_INVALID) {
        df_log(ERR_FNAME, ERR_ERROR, 0, "%s: row %d line %d: %s", tname.c_str(), row->rownum,
               row->linenum, msg.c_str());
        rejected = true;
      } else if (rc != DF_OK) {
        df_fatal(ERR_FNAME, "unexpected df_rowcheck return %d", rc);
      }
    }
    if (rejected) drop_rows_from(t, df_tables[t].rows.size() - 1);
  }
  if (in.left() != 0)
    return corrupt(
        err_traceFmtAlloc("corrupted message, %d bytes left after the last row", in.left()));
  return DF_OK;
}
