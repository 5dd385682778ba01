// Hash tables: bucket counts, the index function, bucket order, the three
// operations against a model, emptying, copying, the dumps and the fatal
// call errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "support/hash.h"
#include "tests/testlib/log_capture.h"

namespace {

using quorv_test::LogCapture;

// Tests the hash table package through its calls and also reads the table's own fields (max,
// reqsize, size and buckets), so the stored layout is fixed as well as the results. The fixture
// starts the package before a test and closes it afterwards unless the test has already done so.
// Fatal calls run under EXPECT_EXIT, which executes them in a child process, so the tables and
// package state of the test process outlive them. The trace test at the end does not use the
// fixture: it starts the package at level 8 and closes it itself.
class HashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    hash_init(0);
  }
  void TearDown() override {
    // BrokenCallsAreInternalErrors closes the package in its own body, so the flag keeps it from
    // being closed twice.
    if (hash_initialized) hash_cleanup();
  }
};

TEST_F(HashTest, BucketCountIsSmallestOddPrimeNotBelowRequest) {
  const struct {
    // 2 is prime but even, so requests of 1 and 2 both end at 3. 4 moves up to 5, while 3 and
    // 99991 are odd primes already and stay as they are.
    long requested, buckets;
  } cases[] = {{1, 3}, {2, 3}, {3, 3}, {4, 5}, {1000, 1009}, {15000, 15013}, {99991, 99991}};
  for (const auto& c : cases) {
    auto t = hash_tablecreate(c.requested);
    ASSERT_TRUE(t) << c.requested;
    EXPECT_EQ(t->max, c.buckets) << c.requested;
    EXPECT_EQ(t->reqsize, c.requested);
    EXPECT_EQ(t->size, 0);
    EXPECT_EQ(static_cast<long>(t->buckets.size()), c.buckets);
  }
  const auto& primes = hash_primes();
  // There are 9592 primes below 100000, and leaving out 2 gives 9591. The largest, 99991, is
  // therefore also the largest request that can be met.
  EXPECT_EQ(primes.size(), 9591u);
  EXPECT_EQ(primes.front(), 3);
  EXPECT_EQ(primes.back(), 99991);
  EXPECT_TRUE(std::is_sorted(primes.begin(), primes.end()));
}

TEST_F(HashTest, RequestedSizeOutOfRangeEndsTheProgram) {
  // 0 and 99992 are the nearest values outside the accepted range on either side. The optional
  // minus sign in the pattern is there for -7.
  for (long bad : {0L, -7L, 99992L, 1000000L}) {
    EXPECT_EXIT(hash_tablecreate(bad), ::testing::ExitedWithCode(1),
                "invalid 'max' parameter value -?[0-9]+, out of range 1\\.\\.99991")
        << bad;
  }
}

TEST_F(HashTest, IndexIsTheKeyInBase128ModuloTheBucketCount) {
  EXPECT_EQ(hash_index("A", 1009), 65);
  // 65 * 128 + 66 is 8386, and 8386 - 8 * 1009 is 314, the number written out in the next check
  // and seen again in the trace test.
  EXPECT_EQ(hash_index("AB", 1009), (65 * 128 + 66) % 1009);
  EXPECT_EQ(hash_index("AB", 1009), 314);
  EXPECT_EQ(hash_index("", 1009), 0);
  // Bytes of 0x80 and above count with their low 7 bits.
  EXPECT_EQ(hash_index("\xC1", 1009), hash_index("A", 1009));
  // 0xC1 without its top bit is 0x41, the letter A. The y may follow the escape directly because
  // it is no hex digit; a letter from a to f there would become part of the escape.
  EXPECT_EQ(hash_index("x\xC1y", 15013), hash_index("xAy", 15013));

  // Up to 18 characters the whole number fits in 128 bits: compare.
  std::mt19937 rng(7);
  // Each character adds 7 bits, so 18 of them need 126 bits. A nineteenth would need 133 and
  // overflow the reference number, not the function under test.
  for (int round = 0; round < 500; ++round) {
    std::string key(1 + rng() % 18, ' ');
    // Codes run from 1 to 255. A zero byte would end the C string early, and the reference number
    // would then cover more characters than hash_index sees.
    for (char& ch : key) ch = static_cast<char>(1 + rng() % 255);
    unsigned __int128 number = 0;
    for (char ch : key) number = number * 128 + (static_cast<unsigned char>(ch) & 0x7f);
    for (long max : {3L, 1009L, 15013L, 99991L})
      ASSERT_EQ(hash_index(key.c_str(), max), static_cast<long>(number % max)) << key;
  }
}

TEST_F(HashTest, AddFindDeleteSingleKeys) {
  auto t = hash_tablecreate(1000);
  long v = 42;
  EXPECT_EQ(hash_lookup(t.get(), "A", HASH_ADD, &v), 1);
  // The 99 serves two checks: the second add must not store it, and the find further down must
  // overwrite it with the stored 42.
  v = 99;
  EXPECT_EQ(hash_lookup(t.get(), "A", HASH_ADD, &v), 0) << "second add of a key";
  EXPECT_EQ(t->size, 1);
  EXPECT_EQ(hash_lookup(t.get(), "A", HASH_FIND, &v), 1);
  EXPECT_EQ(v, 42) << "the first value stays";
  // A request of 1000 gives 1009 buckets and "A" has the number 65, so it has to be in bucket 65.
  ASSERT_EQ(t->buckets[65].size(), 1u);
  EXPECT_EQ(t->buckets[65][0].key, "A");

  // A nonzero start value makes it visible that the miss writes its 0.
  v = 17;
  EXPECT_EQ(hash_lookup(t.get(), "missing", HASH_FIND, &v), 0);
  EXPECT_EQ(v, 0) << "a miss stores 0";

  // Delete returns no value and accepts a null data pointer, which add and find treat as a fatal
  // error.
  EXPECT_EQ(hash_lookup(t.get(), "missing", HASH_DELETE, nullptr), 0);
  EXPECT_EQ(t->size, 1);
  EXPECT_EQ(hash_lookup(t.get(), "A", HASH_DELETE, nullptr), 1);
  EXPECT_EQ(t->size, 0);
  EXPECT_EQ(hash_lookup(t.get(), "A", HASH_FIND, &v), 0);

  v = 5;
  EXPECT_EQ(hash_lookup(t.get(), "", HASH_ADD, &v), 1);
  ASSERT_EQ(t->buckets[0].size(), 1u) << "the empty key lives in bucket 0";
  EXPECT_EQ(hash_lookup(t.get(), "", HASH_FIND, &v), 1);
  EXPECT_EQ(v, 5);
}

// A random run of operations on three buckets agrees with a std::map, and
// every bucket stays sorted with each key where the index function puts it.
TEST_F(HashTest, RandomOperationsAgreeWithAModelAndKeepBucketsSorted) {
  // Keys of 0 to 3 letters out of six allow 1 + 6 + 36 + 216 = 259 different keys. Spread over
  // three buckets they collide constantly, so adds and deletes also hit the middle of a bucket,
  // and repeated keys are frequent.
  auto t = hash_tablecreate(3);
  std::map<std::string, long> model;
  std::mt19937 rng(11);
  for (int step = 0; step < 5000; ++step) {
    std::string key;
    for (unsigned n = rng() % 4; n > 0; --n) key += static_cast<char>('a' + rng() % 6);
    long value = static_cast<long>(rng() % 1000);
    switch (rng() % 3) {
      case 0: {
        // The expected result has to be taken before the model changes. On a duplicate the model
        // keeps its old value, just as the table must.
        int expect = model.count(key) ? 0 : 1;
        if (expect) model[key] = value;
        ASSERT_EQ(hash_lookup(t.get(), key.c_str(), HASH_ADD, &value), expect) << key;
        break;
      }
      case 1: {
        // Stored values lie in 0..999, so -1 can come neither from the table nor from a miss; if
        // it is still there, the find wrote nothing.
        long got = -1;
        auto it = model.find(key);
        ASSERT_EQ(hash_lookup(t.get(), key.c_str(), HASH_FIND, &got), it != model.end() ? 1 : 0);
        ASSERT_EQ(got, it != model.end() ? it->second : 0);
        break;
      }
      default:
        // Erasing a map entry by key returns how many were removed, 0 or 1, which is the result
        // the delete has to give.
        ASSERT_EQ(hash_lookup(t.get(), key.c_str(), HASH_DELETE, nullptr),
                  static_cast<int>(model.erase(key)));
    }
    ASSERT_EQ(t->size, static_cast<long>(model.size()));
  }
  size_t total = 0;
  for (long b = 0; b < t->max; ++b) {
    const hash_bucket& bucket = t->buckets[static_cast<size_t>(b)];
    total += bucket.size();
    for (size_t i = 0; i < bucket.size(); ++i) {
      EXPECT_EQ(hash_index(bucket[i].key.c_str(), t->max), b);
      if (i > 0) {
        // Strictly less, not merely in order, so the same key twice in a bucket fails too.
        EXPECT_LT(bucket[i - 1].key, bucket[i].key);
      }
    }
  }
  // The loop above compared only the size field with the model. This counts the entries really
  // held in the buckets.
  EXPECT_EQ(total, model.size());
}

TEST_F(HashTest, EmptyKeepsBucketsAndAllowsNewKeys) {
  auto t = hash_tablecreate(5);
  // With five buckets a goes to 2, b to 3, c to 4 and dd (12900) to 0, so emptying has to clear
  // several buckets and not just the first.
  for (const char* k : {"a", "b", "c", "dd"}) {
    long v = 1;
    hash_lookup(t.get(), k, HASH_ADD, &v);
  }
  hash_tableempty(t.get());
  EXPECT_EQ(t->size, 0);
  EXPECT_EQ(t->max, 5);
  for (const auto& bucket : t->buckets) EXPECT_TRUE(bucket.empty());
  long v = 3;
  EXPECT_EQ(hash_lookup(t.get(), "a", HASH_ADD, &v), 1);
  EXPECT_EQ(t->size, 1);
  // Takes the address of the owning pointer and leaves it null, so the table cannot be used
  // through t afterwards.
  hash_tabledestroy(&t);
  EXPECT_EQ(t, nullptr);
}

TEST_F(HashTest, CopyAddsMissingKeysAndKeepsTheTargetsValues) {
  auto src = hash_tablecreate(3);
  // The bucket counts differ on purpose: keys must be placed anew by the target's own index, and
  // copying bucket by bucket would put them in wrong places.
  auto dst = hash_tablecreate(7);
  long v = 1;
  hash_lookup(src.get(), "one", HASH_ADD, &v);
  v = 2;
  hash_lookup(src.get(), "two", HASH_ADD, &v);
  v = 20;
  hash_lookup(dst.get(), "two", HASH_ADD, &v);
  hash_tablecopy(src.get(), dst.get());
  EXPECT_EQ(dst->size, 2);
  hash_lookup(dst.get(), "one", HASH_FIND, &v);
  EXPECT_EQ(v, 1);
  hash_lookup(dst.get(), "two", HASH_FIND, &v);
  EXPECT_EQ(v, 20);
}

TEST_F(HashTest, DumpShowsBucketsInPlacementOrder) {
  LogCapture log;
  auto t = hash_tablecreate(3);
  // "a" (97) and "d" (100) share bucket 1, added out of order; "b" is in 2.
  for (auto [k, v] : {std::pair{"d", 4L}, {"b", 2L}, {"a", 1L}})
    hash_lookup(t.get(), k, HASH_ADD, &v);
  hash_tabledump(t.get());
  std::vector<std::string> lines = log.lines_after("] hash_");
  // 97 and 100 both leave 1 when divided by 3 and 98 leaves 2, so bucket 0 is empty. The key
  // numbers start again at 1 in each bucket.
  std::vector<std::string> expect = {
      "tabledump(max:3 size:3)",        "tabledump(bucket[0] contents: EMPTY)",
      "tabledump(bucket[1] contents:)", "keydump(key[1]: a (1))",
      "keydump(key[2]: d (4))",         "tabledump(bucket[2] contents:)",
      "keydump(key[1]: b (2))",
  };
  EXPECT_EQ(lines, expect);
}

TEST_F(HashTest, StatCountsBucketsAndChecksTheSize) {
  {
    LogCapture log;
    auto t = hash_tablecreate(3);
    hash_tablestat(t.get());
    long v = 0;
    for (const char* k : {"a", "d", "b"}) hash_lookup(t.get(), k, HASH_ADD, &v);
    hash_tablestat(t.get());
    // The first pair comes from the empty table, where the average is shown as 0.00 although there
    // is no occupied bucket to divide by. In the second, three keys in two occupied buckets
    // average 1.50, while the empty bucket still counts for the minimum of 0.
    std::vector<std::string> expect = {
        "(0 of 3 buckets (0.00 percent) occupied)",
        "(min bucket size: 0, max bucket size: 0, ave occupied bucket size: 0.00)",
        "(2 of 3 buckets (66.67 percent) occupied)",
        "(min bucket size: 0, max bucket size: 2, ave occupied bucket size: 1.50)",
    };
    EXPECT_EQ(log.lines_after("hash_tablestat"), expect);
  }
  auto t = hash_tablecreate(3);
  long v = 0;
  hash_lookup(t.get(), "a", HASH_ADD, &v);
  // Sets the size field apart from the contents by hand: the buckets hold one key, the field
  // claims two.
  t->size = 2;
  EXPECT_EXIT(hash_tablestat(t.get()), ::testing::ExitedWithCode(1),
              "hash table calculated size 1 <> actual size 2");
}

TEST_F(HashTest, BrokenCallsAreInternalErrors) {
  auto t = hash_tablecreate(3);
  long v = 0;
  EXPECT_EXIT(hash_lookup(nullptr, "k", HASH_FIND, &v), ::testing::ExitedWithCode(1),
              "internal error: \\[hash_lookup\\] NULL 'table' parameter");
  EXPECT_EXIT(hash_lookup(t.get(), nullptr, HASH_FIND, &v), ::testing::ExitedWithCode(1),
              "NULL 'key' parameter");
  EXPECT_EXIT(hash_lookup(t.get(), "k", HASH_ADD, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'data' parameter");
  EXPECT_EXIT(hash_lookup(t.get(), "k", HASH_FIND, nullptr), ::testing::ExitedWithCode(1),
              "NULL 'data' parameter");
  EXPECT_EXIT(hash_lookup(t.get(), "k", 3, &v), ::testing::ExitedWithCode(1),
              "invalid 'operation' parameter value 3");
  EXPECT_EXIT(hash_tablecopy(nullptr, t.get()), ::testing::ExitedWithCode(1),
              "NULL 'source' parameter");
  EXPECT_EXIT(hash_tableempty(nullptr), ::testing::ExitedWithCode(1), "NULL 'table' parameter");
  // The functions that work on a single bucket check their own arguments, so they are called here
  // without going through hash_lookup.
  EXPECT_EXIT(hash_keyfind("k", &t->buckets[0], nullptr), ::testing::ExitedWithCode(1),
              "NULL 'long' parameter");
  EXPECT_EXIT(hash_keyadd("k", nullptr, 1), ::testing::ExitedWithCode(1),
              "NULL 'bucket' parameter");
  // Closed in the test process itself, so the child processes of the checks below start with the
  // package closed. The table t still exists, which shows that the refusal depends on the package
  // state and not on the table.
  hash_cleanup();
  EXPECT_EXIT(hash_lookup(t.get(), "k", HASH_FIND, &v), ::testing::ExitedWithCode(1),
              "\\[hash_lookup\\] package not initialized");
  EXPECT_EXIT(hash_tablecreate(3), ::testing::ExitedWithCode(1), "package not initialized");
}

}  // namespace

namespace {

TEST(HashTrace, Level8TracesLookupsWithTheirIndex) {
  // The capture has to exist before hash_init, whose own trace line is among those expected.
  quorv_test::LogCapture log;
  hash_init(8);
  auto t = hash_tablecreate(1000);
  long v = 1;
  hash_lookup(t.get(), "AB", HASH_ADD, &v);
  std::string text = log.text();
  // Each text is searched for separately, so neither the order of the lines nor other output
  // between them matters.
  for (const char* want :
       {"hash_init(8)", "hash_tablecreate(1000)",
        "hash_tablecreate(creating new hash table, requested size 1000, actual size 1009)",
        "hash_lookup(AB,0)", "hash_lookup(key:'AB' index:314 (allowed range 0..1008))",
        "hash_keyadd(AB,1)", "hash_keyadd(AB not found)"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  hash_cleanup();
}

}  // namespace
