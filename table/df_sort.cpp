// Sort index: an array of row pointers ordered by a caller's comparator with
// this engine's own heap sort.  The sort is not stable, and the order that
// equal rows take follows from this exact procedure, which callers see in
// their listings; so it is kept as it is rather than replaced by std::sort.
#include <new>

#include "table/df_internal.h"
#include "table/df_io.h"

// Heap sort on the 1-based array r[1..n]; only "cmp < 0" is ever asked.
static void heap_sort(tableindex t, df_comparefn cmp, std::vector<df_row*>& rows) {
  const int n = static_cast<int>(rows.size());
  if (n < 2) return;
  df_row** r = rows.data() - 1;
  int l = n / 2 + 1;
  int ir = n;
  for (;;) {
    df_row* x;
    if (l > 1) {
      x = r[--l];
    } else {
      x = r[ir];
      r[ir] = r[1];
      if (--ir == 1) {
        r[1] = x;
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      if (j < ir && cmp(t, r[j], r[j + 1]) < 0) ++j;
      if (cmp(t, x, r[j]) < 0) {
        r[i] = r[j];
        i = j;
        j += j;
      } else {
        break;
      }
    }
    r[i] = x;
  }
}

std::unique_ptr<df_sortindex> df_sort(tableindex t, df_comparefn cmp) {
  static constexpr char ERR_FNAME[] = "df_sort";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (cmp == nullptr) df_fatal(ERR_FNAME, "NULL 'cmp' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s", df_tables[t].name.c_str());
  const auto& rows = df_tables[t].rows;
  if (rows.empty()) return nullptr;
  std::unique_ptr<df_sortindex> index;
  try {
    index = std::make_unique<df_sortindex>();
    index->rows.reserve(rows.size());
  } catch (const std::bad_alloc&) {
    df_log(ERR_FNAME, ERR_ERROR, 1, "malloc failed");
    return nullptr;
  }
  for (const auto& r : rows) index->rows.push_back(r.get());
  index->n = static_cast<int>(index->rows.size());
  heap_sort(t, cmp, index->rows);
  return index;
}

void df_oldsort(std::unique_ptr<df_sortindex>& sortindex) { sortindex.reset(); }
