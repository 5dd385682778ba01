// Stream header and checksum: the fixed 40-byte head of every binary table
// stream (version, level, format name, row count, body size, checksum), all
// integers four bytes, most significant byte first.
#include <cstring>

#include "support/str.h"
#include "table/df_internal.h"
#include "table/df_io.h"

static_assert(MESSAGE_HEADER_SIZE == 4 + 4 + DF_STREAM_NAMELEN + 4 + 4 + 4,
              "the header holds exactly its six fields");

int32_t df_streamchecksum(const unsigned char* buffer, int32_t size) {
  static constexpr char ERR_FNAME[] = "df_streamchecksum";
  // Unsigned bytes into a wrapping 32-bit sum; the header is not included.
  // Eight bytes at a time: the bytes at even and at odd places add up in
  // four 16-bit lanes each, which hold 128 words (at most 2 * 255 per word
  // and lane) before they are folded into the sum.
  constexpr uint64_t kLanes = 0x00ff00ff00ff00ffULL;
  uint32_t sum = 0;
  int32_t i = 0;
  while (size - i >= 8) {
    uint64_t lanes = 0;
    for (int words = 0; words < 128 && size - i >= 8; ++words, i += 8) {
      uint64_t w;
      std::memcpy(&w, buffer + i, 8);
      lanes += (w & kLanes) + ((w >> 8) & kLanes);
    }
    for (int lane = 0; lane < 4; ++lane)
      sum += static_cast<uint32_t>((lanes >> (16 * lane)) & 0xffff);
  }
  for (; i < size; ++i) sum += buffer[i];
  auto isum = static_cast<int32_t>(sum);
  if (df_tracing()) df_trace(ERR_FNAME, "size:%ld isum:%d", static_cast<long>(size), isum);
  return isum;
}

void df_streamencheader(unsigned char* buffer, int32_t version, int32_t level,
                        const char* formatname, int32_t rowcnt, int32_t size, int32_t csum) {
  static constexpr char ERR_FNAME[] = "df_streamencheader";
  if (formatname == nullptr) df_fatal(ERR_FNAME, "NULL 'formatname' parameter");
  size_t len = std::strlen(formatname);
  if (len > DF_STREAM_NAMELEN)
    df_fatal(ERR_FNAME, "format '%s' name exceeds max length %d", formatname, DF_STREAM_NAMELEN);
  int pos = 0;
  auto put = [&](int32_t v) {
    str_longtostd(v, buffer + pos);
    pos += 4;
  };
  put(version);
  put(level);
  // NUL-padded; a name of exactly the field's width has no terminator.
  std::memset(buffer + pos, 0, DF_STREAM_NAMELEN);
  std::memcpy(buffer + pos, formatname, len);
  pos += DF_STREAM_NAMELEN;
  put(rowcnt);
  put(size);
  put(csum);
  if (pos != MESSAGE_HEADER_SIZE)
    df_fatal(ERR_FNAME, "pos(%d) <> MESSAGE_HEADER_SIZE(%d)", pos, MESSAGE_HEADER_SIZE);
}

df_streamheader df_streamdecheader(const unsigned char* buffer) {
  static constexpr char ERR_FNAME[] = "df_streamdecheader";
  df_streamheader h;
  h.version = str_stdtolong(buffer);
  h.level = str_stdtolong(buffer + 4);
  const char* name = reinterpret_cast<const char*>(buffer + 8);
  h.format.assign(name, strnlen(name, DF_STREAM_NAMELEN));
  h.rowcnt = str_stdtolong(buffer + 28);
  h.size = str_stdtolong(buffer + 32);
  h.csum = str_stdtolong(buffer + 36);
  if (df_tracing())
    df_trace(ERR_FNAME, "version:%ld level:%ld format:%s rowcnt:%ld size:%ld csum:%ld",
             static_cast<long>(h.version), static_cast<long>(h.level), h.format.c_str(),
             static_cast<long>(h.rowcnt), static_cast<long>(h.size), static_cast<long>(h.csum));
  return h;
}
