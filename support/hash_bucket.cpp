// Hash tables: the operations on one bucket, a list kept in ascending strcmp order.
#include <cstring>

#include "support/hash.h"
#include "support/hash_internal.h"
#include "support/sup_report.h"

namespace {

// The first entry whose key is not smaller than key, with the comparison there.
hash_bucket::const_iterator lower(const char* key, const hash_bucket& bucket, int* cmp) {
  // A linear walk that relies on the ascending order. With "ant" and "cat" held, "bee" stops at
  // "cat" with a negative comparison, which is also where it would have to be inserted. "dog" runs
  // to the end with a positive one, and an empty bucket leaves the initial 1.
  auto it = bucket.begin();
  *cmp = 1;
  for (; it != bucket.end(); ++it) {
    *cmp = std::strcmp(key, it->key.c_str());
    if (*cmp <= 0) break;
  }
  return it;
}

}  // namespace

// A miss stores 0 in *value, so only the return value tells it from a key held with the value 0.
int hash_keyfind(const char* key, const hash_bucket* bucket, long* value) {
  static constexpr char ERR_FNAME[] = "hash_keyfind";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s", key ? key : "NULL");
  if (!key) sup_internal(ERR_FNAME, "NULL 'key' parameter");
  if (!bucket) sup_internal(ERR_FNAME, "NULL 'bucket' parameter");
  if (!value) sup_internal(ERR_FNAME, "NULL 'long' parameter");
  int cmp;
  auto it = lower(key, *bucket, &cmp);
  if (it != bucket->end() && cmp == 0) {
    *value = it->value;
    if (hash_tracing()) sup_trace(ERR_FNAME, "%s found (%ld)", key, *value);
    return 1;
  }
  *value = 0;
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s not found", key);
  return 0;
}

// The bucket knows nothing of its table: hash_lookup adjusts the table's size after a 1 from here
// or from hash_keydelete. A direct call on a table's bucket leaves that count stale, which
// hash_tablestat reports as an internal error.
int hash_keyadd(const char* key, hash_bucket* bucket, long value) {
  static constexpr char ERR_FNAME[] = "hash_keyadd";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s,%ld", key ? key : "NULL", value);
  if (!key) sup_internal(ERR_FNAME, "NULL 'key' parameter");
  if (!bucket) sup_internal(ERR_FNAME, "NULL 'bucket' parameter");
  int cmp;
  auto it = lower(key, *bucket, &cmp);
  if (it != bucket->end() && cmp == 0) {
    if (hash_tracing()) sup_trace(ERR_FNAME, "%s found", key);
    return 0;
  }
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s not found", key);
  // Inserting before the first larger key keeps the bucket sorted without a separate sort. It may
  // move the other entries, so iterators and pointers into the bucket do not survive it.
  bucket->emplace(it, key, value);
  return 1;
}

int hash_keydelete(const char* key, hash_bucket* bucket) {
  static constexpr char ERR_FNAME[] = "hash_keydelete";
  hash_needinit(ERR_FNAME);
  if (hash_tracing()) sup_trace(ERR_FNAME, "%s", key ? key : "NULL");
  if (!key) sup_internal(ERR_FNAME, "NULL 'key' parameter");
  if (!bucket) sup_internal(ERR_FNAME, "NULL 'bucket' parameter");
  int cmp;
  auto it = lower(key, *bucket, &cmp);
  if (it == bucket->end() || cmp != 0) return 0;
  bucket->erase(it);
  return 1;
}

// Swapping with an empty temporary releases the bucket's memory, where clear would keep the
// capacity. The table's size is not adjusted.
void hash_keydestroy(hash_bucket* bucket) {
  static constexpr char ERR_FNAME[] = "hash_keydestroy";
  hash_needinit(ERR_FNAME);
  if (!bucket) sup_internal(ERR_FNAME, "NULL 'bucket' parameter");
  hash_bucket().swap(*bucket);
}

// Key positions are counted from 1, while hash_tabledump numbers its buckets from 0.
void hash_keydump(const hash_bucket& bucket) {
  static constexpr char ERR_FNAME[] = "hash_keydump";
  hash_needinit(ERR_FNAME);
  long pos = 0;
  for (const hash_key& entry : bucket)
    sup_trace(ERR_FNAME, "key[%ld]: %s (%ld)", ++pos, entry.key.c_str(), entry.value);
}
