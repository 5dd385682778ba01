// Hash tables: the dump and the bucket statistics, written whatever the trace level.
#include "support/hash.h"
#include "support/hash_internal.h"
#include "support/sup_report.h"

// Reports the contents and the fill of a table through sup_trace without changing it. The dump
// walks the buckets by index and leaves the keys of each non-empty one to hash_keydump. The
// statistics count the keys again from the buckets and compare the sum with the size that
// hash_lookup maintains.
void hash_tabledump(const hash_table* table) {
  static constexpr char ERR_FNAME[] = "hash_tabledump";
  hash_needinit(ERR_FNAME);
  if (!table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  sup_trace(ERR_FNAME, "max:%ld size:%ld", table->max, table->size);
  for (long i = 0; i < table->max; ++i) {
    const hash_bucket& bucket = table->buckets[static_cast<size_t>(i)];
    if (bucket.empty()) {
      sup_trace(ERR_FNAME, "bucket[%ld] contents: EMPTY", i);
    } else {
      sup_trace(ERR_FNAME, "bucket[%ld] contents:", i);
      hash_keydump(bucket);
    }
  }
}

void hash_tablestat(const hash_table* table) {
  static constexpr char ERR_FNAME[] = "hash_tablestat";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_traceempty(ERR_FNAME);
  if (!table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  // The -1 marks that no bucket has been seen yet; 0 would not do, since it is a valid smallest
  // size.
  long largest = 0, smallest = -1, total = 0, occupied = 0;
  for (const hash_bucket& bucket : table->buckets) {
    long n = static_cast<long>(bucket.size());
    if (n > largest) largest = n;
    if (smallest < 0 || n < smallest) smallest = n;
    total += n;
    if (n > 0) ++occupied;
  }
  if (smallest < 0) smallest = 0;
  // Checked before any figure is written, so a count that has drifted from the buckets is not
  // reported as statistics.
  if (total != table->size)
    sup_internal(ERR_FNAME, "hash table calculated size %ld <> actual size %ld", total,
                 table->size);
  // Bucket sizes 0, 2 and 1 give 2 of 3 buckets (66.67 percent) occupied, a minimum of 0, a
  // maximum of 2 and an average of 3 / 2 = 1.50.
  sup_trace(ERR_FNAME, "%ld of %ld buckets (%.2f percent) occupied", occupied, table->max,
            static_cast<double>(occupied) * 100.0 / static_cast<double>(table->max));
  // An empty table has no occupied bucket to average over: it shows 0.00.
  double average = occupied ? static_cast<double>(total) / static_cast<double>(occupied) : 0.0;
  sup_trace(ERR_FNAME, "min bucket size: %ld, max bucket size: %ld, ave occupied bucket size: %.2f",
            smallest, largest, average);
}
