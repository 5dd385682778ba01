// Hash tables: package state, bucket count, index function and table operations.
#include "support/hash.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "support/hash_internal.h"
#include "support/sup_report.h"

// Creates tables and routes every keyed operation to one bucket. hash_tablecreate picks a prime
// bucket count, hash_lookup turns a key into an index with hash_index and hands the work to the
// bucket functions, and the table's size is adjusted here according to their answers. Copying goes
// through hash_lookup as well, so placement and counting have a single path. The table operations
// need hash_init first and fail again after hash_cleanup until the next hash_init.
int hash_debug = 0;
bool hash_initialized = false;

void hash_needinit(const char* fname) { sup_needinit(fname, hash_initialized); }

void hash_init(int level) {
  static constexpr char ERR_FNAME[] = "hash_init";
  hash_debug = level;
  if (hash_tracing()) sup_trace(ERR_FNAME, "%d", level);
  hash_initialized = true;
}

void hash_cleanup() {
  static constexpr char ERR_FNAME[] = "hash_cleanup";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_traceempty(ERR_FNAME);
  hash_initialized = false;
}

const std::vector<long>& hash_primes() {
  // A sieve once per process rather than a 9591-entry literal.
  static const std::vector<long> primes = [] {
    std::vector<bool> composite(HASH_MAXSIZE + 1, false);
    std::vector<long> out;
    for (long n = 2; n <= HASH_MAXSIZE; ++n) {
      if (composite[n]) continue;
      // 2 is sieved like the others but left out of the list, so bucket counts are odd.
      if (n > 2) out.push_back(n);
      // Smaller multiples of n have a smaller prime factor and are already marked. For the largest
      // n the square is near 10^10, so this relies on a 64-bit long.
      for (long m = n * n; m <= HASH_MAXSIZE; m += n) composite[m] = true;
    }
    return out;
  }();
  return primes;
}

long hash_index(const char* key, long max) {
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  // The six-character shortcut below is proven only for counts up to HASH_MAXSIZE, so other values
  // are reduced after each character. Tables from hash_tablecreate have 3 to 99991 buckets and do
  // not come this way.
  if (max < 1 || max > HASH_MAXSIZE) {
    long h = 0;
    for (; *p; ++p) h = (h * 128 + (*p & 0x7f)) % max;
    return h;
  }
  // The remainder of the whole base-128 number, taken every six characters
  // instead of after each: it is the same remainder, and a division per
  // character was most of the look-up.  Below max (< 2^17) before six more
  // 7-bit characters, the sum stays below 2^59.
  const auto m = static_cast<uint64_t>(max);
  uint64_t h = 0;
  for (;;) {
    int n = 0;
    // The loop stops at the terminator, so nothing behind it is read. In 7 buckets "ab" gives 97 *
    // 128 + 98 = 12514, and 12514 % 7 = 5. The mask drops the top bit: keys that differ only there
    // share a bucket but stay distinct under strcmp.
    for (; n < 6 && p[n] != 0; ++n) h = h * 128 + (p[n] & 0x7f);
    h %= m;
    // Fewer than six characters means the terminator was reached. A key of exactly six takes one
    // more round that adds nothing and returns the same remainder.
    if (n < 6) return static_cast<long>(h);
    p += 6;
  }
}

std::unique_ptr<hash_table> hash_tablecreate(long reqsize) {
  static constexpr char ERR_FNAME[] = "hash_tablecreate";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_trace(ERR_FNAME, "%ld", reqsize);
  if (reqsize < 1 || reqsize > HASH_MAXSIZE)
    sup_fatal0(ERR_FNAME, "invalid 'max' parameter value %ld, out of range 1..%d", reqsize,
               static_cast<int>(HASH_MAXSIZE));
  long max = -1;
  // The first prime not below the request wins: 1 gives 3, 10 gives 11. Every accepted size finds
  // one because HASH_MAXSIZE is itself prime.
  for (long p : hash_primes()) {
    if (p >= reqsize) {
      max = p;
      break;
    }
  }
  if (max < 0)
    sup_fatal0(ERR_FNAME, "invalid 'max' parameter value %ld, max allowed is %d", reqsize,
               static_cast<int>(HASH_MAXSIZE));
  if (hash_tracing())
    sup_trace(ERR_FNAME, "creating new hash table, requested size %ld, actual size %d", reqsize,
              static_cast<int>(max));
  try {
    auto table = std::make_unique<hash_table>();
    table->reqsize = reqsize;
    table->max = max;
    // All buckets are made now and stay empty until used. If this throws, the unique_ptr frees the
    // half-built table before the handler runs.
    table->buckets.resize(static_cast<size_t>(max));
    return table;
  } catch (const std::bad_alloc&) {
    // bad_alloc carries no error number, so one is set for the report.
    errno = ENOMEM;
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "malloc failed");
    return nullptr;
  }
}

int hash_lookup(hash_table* table, const char* key, int operation, long* value) {
  static constexpr char ERR_FNAME[] = "hash_lookup";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s,%d", key ? key : "NULL", operation);
  if (!table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  if (!key) sup_internal(ERR_FNAME, "NULL 'key' parameter");
  if (operation < HASH_ADD || operation > HASH_DELETE)
    sup_internal(ERR_FNAME, "invalid 'operation' parameter value %d", operation);
  // Only a deletion ignores value; the other two operations dereference it.
  if (!value && operation != HASH_DELETE) sup_internal(ERR_FNAME, "NULL 'data' parameter");
  long index = hash_index(key, table->max);
  if (hash_tracing())
    sup_trace(ERR_FNAME, "key:'%s' index:%ld (allowed range 0..%ld)", key, index, table->max - 1);
  if (index < 0 || index >= table->max)
    sup_internal(ERR_FNAME, "hash index %ld out of range 0..%ld", index, table->max - 1);
  hash_bucket* bucket = &table->buckets[static_cast<size_t>(index)];
  switch (operation) {
    case HASH_ADD:
      // The size changes only when the bucket did. Adding a held key returns 0 and keeps its old
      // value, so replacing a value takes a HASH_DELETE and then a HASH_ADD.
      if (!hash_keyadd(key, bucket, *value)) return 0;
      ++table->size;
      return 1;
    case HASH_FIND:
      return hash_keyfind(key, bucket, value);
    // The range check above leaves only HASH_DELETE for this branch.
    default:
      if (!hash_keydelete(key, bucket)) return 0;
      --table->size;
      return 1;
  }
}

void hash_tableempty(hash_table* table) {
  static constexpr char ERR_FNAME[] = "hash_tableempty";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_traceempty(ERR_FNAME);
  if (!table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  // The buckets keep their room: a table is emptied to be filled again
  // (a reloaded key index), and the keys then need no new blocks.
  for (hash_bucket& bucket : table->buckets) bucket.clear();
  table->size = 0;
}

// Takes the address of the caller's pointer so that it can be left null; destroying the same table
// twice is therefore an internal error.
void hash_tabledestroy(std::unique_ptr<hash_table>* table) {
  static constexpr char ERR_FNAME[] = "hash_tabledestroy";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_traceempty(ERR_FNAME);
  if (!table || !*table) sup_internal(ERR_FNAME, "NULL 'table' parameter");
  hash_tableempty(table->get());
  table->reset();
}

// Adds to the target without emptying it first, and a key the target already holds keeps its own
// value. Each key is hashed again, so the two tables may have different bucket counts.
void hash_tablecopy(const hash_table* source, hash_table* target) {
  static constexpr char ERR_FNAME[] = "hash_tablecopy";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_traceempty(ERR_FNAME);
  if (!source) sup_internal(ERR_FNAME, "NULL 'source' parameter");
  if (!target) sup_internal(ERR_FNAME, "NULL 'target' parameter");
  for (const hash_bucket& bucket : source->buckets) {
    for (const hash_key& entry : bucket) {
      // hash_lookup takes a pointer to a non-const long, and the source entry is const, so a local
      // copy is passed.
      long value = entry.value;
      hash_lookup(target, entry.key.c_str(), HASH_ADD, &value);
    }
  }
}
