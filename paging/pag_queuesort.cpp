// The queue order of a transmitter's pass (see paging/pag_queue.h).
#include <cstdint>
#include <string>

#include "paging/pag_internal.h"
#include "paging/pag_queue.h"
#include "paging/pag_schema.h"

namespace {

template <class T>
int sign_of(T a, T b) {
  // Comparing instead of subtracting keeps the sign right where a - b would overflow an int:
  // 2147483647 against -1 gives 1.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A row's sort key; dial holds the tapm dial text the key points into.
pag_queuekey key_of(const char* fname, tableindex t, const df_row* row, std::string& dial) {
  pag_queuekey key;
  int32_t id = 0;
  // A comparator cannot drop a row, so a missing id or driver is fatal here. pag_queuefilter
  // removes such rows, which is why it has to run before the sort.
  if (!df_getfirstivalue(t, pag_field_msg_id, row, id))
    pag_internal(fname, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_msg_id), pag_field_msg_id);
  key.id = id;
  // The group still has its default, forward, and the driver is not read, so a row with a region
  // may lack one.
  if (df_findfieldindex(t, pag_field_msg_region, row) >= 0) return key;

  int driver = 0;
  if (!df_getfirstevalue(t, pag_field_msg_driver, row, driver))
    pag_internal(fname, "df_getfirstevalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_msg_driver), pag_field_msg_driver);
  switch (driver) {
    case pag_code(pag_driver::snpp):
      key.group = pag_queuegroup::snpp;
      return key;
    case pag_code(pag_driver::tapd):
      key.group = pag_queuegroup::tapd;
      return key;
    case pag_code(pag_driver::touch):
      key.group = pag_queuegroup::touch;
      return key;
    case pag_code(pag_driver::tapm):
      break;
    default:
      pag_impossible(fname, "unexpected pag_field_msg_driver value %d", driver);
  }
  key.group = pag_queuegroup::tapm;
  const char* prefix = nullptr;
  const char* number = nullptr;
  if (!df_getfirstsvalue(t, pag_field_msg_number, row, number) || number == nullptr)
    pag_internal(fname, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_msg_number), pag_field_msg_number);
  // The prefix is optional: "9" and "555" give "9555", without it the text is "555".
  if (df_getfirstsvalue(t, pag_field_msg_numberprefix, row, prefix) && prefix != nullptr)
    dial = prefix;
  dial += number;
  // Taken only after the last append, which may move the string's buffer and leave an earlier view
  // dangling.
  key.dial = dial;
  return key;
}

}  // namespace

int pag_queueorder(const pag_queuekey& a, const pag_queuekey& b) {
  if (int c = sign_of(pag_code(a.group), pag_code(b.group)); c != 0) return c;
  if (a.group == pag_queuegroup::tapm) {
    // Byte strings: char_traits<char> compares as unsigned char, as memcmp.
    if (int c = a.dial.compare(b.dial); c != 0) return c < 0 ? -1 : 1;
  }
  // Reached by tapm rows only on equal dial text: "10" with id 7 sorts before "9" with id 3, but
  // two "9" rows go by id.
  return sign_of(a.id, b.id);
}

int pag_cb_queuesort(tableindex t, const df_row* row1, const df_row* row2) {
  static constexpr char ERR_FNAME[] = "pag_cb_queuesort";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, row1, "row1");
  pag_needarg(ERR_FNAME, row2, "row2");
  // One buffer per row, as both keys' views are in use at once during the comparison.
  std::string dial1, dial2;
  return pag_queueorder(key_of(ERR_FNAME, t, row1, dial1), key_of(ERR_FNAME, t, row2, dial2));
}
