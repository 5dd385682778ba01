// Hash tables (hash_): string keys with a long value each.
//
// A table has a fixed, odd prime number of buckets chosen at creation (the
// smallest prime of 3..99991 not below the requested size); it never grows,
// so a table that holds far more keys than buckets keeps working with longer
// bucket lists.  A key's bucket is the key read as a base-128 number of its
// 7-bit characters, first character most significant, modulo the bucket
// count; every bucket is kept in ascending strcmp order with no key twice,
// so a search stops at the first larger key.  The dumps show this placement.
// The table engine keeps one table per unique field (the key index).
//
// State: hash_debug (traces above 7) and hash_initialized.  Life cycle:
// hash_init before any other call, hash_cleanup at the end; tables live
// from hash_tablecreate until hash_tabledestroy or the end of the process.
//
// Diagnostics: broken call contracts (NULL arguments, an unknown operation,
// use before hash_init) are internal errors that end the program with
// status 1; a requested size outside 1..99991 is an error that ends it with
// status 1; running out of memory at creation is reported and gives NULL.
#pragma once

#include <memory>
#include <string>
#include <vector>

inline constexpr int HASH_ADD = 0;
inline constexpr int HASH_FIND = 1;
inline constexpr int HASH_DELETE = 2;

// The largest bucket count (and requested size) a table may have.
inline constexpr long HASH_MAXSIZE = 99991;

struct hash_key {
  hash_key() = default;
  // Made in place in its bucket from the caller's text.
  hash_key(const char* k, long v) : key(k), value(v) {}
  std::string key;
  long value = 0;
};

// One bucket: its keys in ascending strcmp order.
using hash_bucket = std::vector<hash_key>;

struct hash_table {
  long reqsize = 0;  // the size asked for at creation
  long max = 0;      // the number of buckets, an odd prime
  long size = 0;     // the number of keys held
  std::vector<hash_bucket> buckets;
};

extern int hash_debug;
extern bool hash_initialized;

void hash_init(int level);
void hash_cleanup();

// Every odd prime from 3 to 99991 in ascending order (9591 values).
const std::vector<long>& hash_primes();

// The bucket index of a key in a table of max buckets.
long hash_index(const char* key, long max);

std::unique_ptr<hash_table> hash_tablecreate(long reqsize);
// HASH_ADD stores *value under a new key (1) or leaves a held key alone (0);
// HASH_FIND stores the key's value (1) or 0 (0); HASH_DELETE removes the key
// (1) or finds nothing (0), and then value may be NULL.
int hash_lookup(hash_table* table, const char* key, int operation, long* value);
void hash_tableempty(hash_table* table);
void hash_tabledestroy(std::unique_ptr<hash_table>* table);
void hash_tablecopy(const hash_table* source, hash_table* target);
void hash_tabledump(const hash_table* table);
void hash_tablestat(const hash_table* table);

// Bucket operations.
int hash_keyfind(const char* key, const hash_bucket* bucket, long* value);
int hash_keyadd(const char* key, hash_bucket* bucket, long value);
int hash_keydelete(const char* key, hash_bucket* bucket);
void hash_keydestroy(hash_bucket* bucket);
void hash_keydump(const hash_bucket& bucket);
