// Stream header and checksum: the fixed 40-byte head of every binary table
// stream (version, level, format name, row count, body size, checksum), all
// integers four bytes, most significant byte first.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "support/str.h"
#include "table/df_internal.h"
#include "table/df_io.h"

static_assert(MESSAGE_HEADER_SIZE == 4 + 4 + DF_STREAM_NAMELEN + 4 + 4 + 4,
              "the header holds exactly its six fields");

int32_t df_streamchecksum(const unsigned char* buffer, int32_t size) {
  static constexpr char ERR_FNAME[] = "df_streamchecksum";
  // Unsigned bytes into a wrapping 32-bit sum; the header is not included.
  uint32_t sum = 0;
  int32_t i = 0;
#ifdef __SSE2__
  // Thirty-two bytes at a time: each sum of absolute differences from zero
  // adds eight bytes into a 64-bit lane, which no body can overflow.
  {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, b = zero;
    for (; size - i >= 32; i += 32) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i + 16));
      a = _mm_add_epi64(a, _mm_sad_epu8(x, zero));
      b = _mm_add_epi64(b, _mm_sad_epu8(y, zero));
    }
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(a, b));
    sum += static_cast<uint32_t>(lanes[0] + lanes[1]);
  }
#endif
  // Eight bytes at a time: the bytes at even and at odd places add up in
  // four 16-bit lanes each, which hold 128 words (at most 2 * 255 per word
  // and lane) before they are folded into the sum.
  constexpr uint64_t kLanes = 0x00ff00ff00ff00ffULL;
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
