// Spool directory: scans of 100, 1,000 and 10,000 message files, new message
// numbers with 10,000 message files present, and writing and reading one
// message file.  Each benchmark has a *_Baseline beside it that does the
// same file system work in a bare loop (list, open, read; lock, read, write
// the counter; write and rename the same bytes), so the ratio shows what the
// spool layer adds on top of the I/O it cannot avoid.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"

namespace {

// The packages, the queue rules and one message row, set up once.
struct Bench {
  std::string root;
  tableindex msgs = -1;
  // Stays in the table for the whole run. The spool helpers change only its id, and set it back to
  // 1 when they are done.
  df_row* row = nullptr;
  std::string bytes;  // the message file of row

  // The pag tables and formats are used only after pag_init has run. Any failed step aborts, so no
  // benchmark runs on a half-built set-up.
  Bench() {
    // Static, so the stream is opened once and stays open after the constructor returns, for as
    // long as err may print to it.
    static FILE* sink = std::fopen("/dev/null", "w");
    err_init("bench", 0, sink, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    hash_init(0);
    dmn_init(0);
    df_init(0, 2);
    pag_init(0);
    char templ[] = "/tmp/qspoolbench.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so templ has to be a writable array and not a
    // string literal.
    if (!mkdtemp(templ)) std::abort();
    root = templ;
    std::string rules;
    const df_formatdef& fmt = df_formatdefof(pag_format_msg);
    std::string optional;
    // Each field of the message format apart from the three required ones is named as optional, so
    // a field called pin adds " optional=pin". The list follows the format table by itself when
    // fields are added.
    for (int f = 0; f < fmt.fieldcnt; ++f) {
      const std::string& name = fmt.fields[static_cast<size_t>(f)].name;
      if (name != "id" && name != "msg" && name != "driver") optional += " optional=" + name;
    }
    // One rule line for each kind, alike except for the kind in its key, for example
    // "msg.queue.touch quorvalin.msg required=id ...".
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      rules += std::string("msg.queue.") + kind +
               " quorvalin.msg required=id required=msg required=driver" + optional + "\n";
    std::string rulefile = root + "/rule.txt";
    write(rulefile, rules);
    if (df_read(pag_table_rule, rulefile.c_str()) != 0) std::abort();

    // The row lives in table_msg_temp while the scans and reads fill table_msg_new. Emptying the
    // latter before each pass therefore leaves this row alone.
    msgs = pag.table_msg_temp;
    row = df_addrow(msgs, -1);
    df_setivalue(msgs, pag_field_msg_id, row, -1, 1);
    df_setsvalue(msgs, pag_field_msg_msg, row, -1,
                 "Server pagesrv: disk /var is 97% full, please call 555-0100");
    df_setevalue(msgs, pag_field_msg_driver, row, -1, 4);
    df_setsvalue(msgs, pag_field_msg_deviceid, row, -1, "bob");
    df_setevalue(msgs, pag_field_msg_display, row, -1, 0);
    df_setsvalue(msgs, pag_field_msg_pin, row, -1, "1234567");
    df_setsvalue(msgs, pag_field_msg_number, row, -1, "9,5551234");
    df_setsvalue(msgs, pag_field_msg_unixuname, row, -1, "ann");
    df_setsvalue(msgs, pag_field_msg_unixhost, row, -1, "ws1");
    df_setsvalue(msgs, pag_field_msg_server, row, -1, "pagesrv");
    df_setivalue(msgs, pag_field_msg_tcpport, row, -1, 4001);
    df_setivalue(msgs, pag_field_msg_ts, row, -1, 1000000000);
    df_setivalue(msgs, pag_field_msg_uts, row, -1, 1000000000);
    df_setivalue(msgs, pag_field_msg_retries, row, -1, 0);
    df_setivalue(msgs, pag_field_msg_maxretries, row, -1, 10);
    // Written once as J1 and read back, so that bytes holds the real encoded form. The write
    // baseline copies it, and the message benchmarks take their byte rates from its size.
    std::string dir = fresh("enc");
    if (!pag_write(dir.c_str(), "J1", msgs, row)) std::abort();
    bytes = read(dir + "/J1");
  }
  // Runs at normal exit, when the static in bench() is destroyed, and takes all the spool
  // directories with it. The error_code form keeps a failed removal from throwing out of the
  // destructor.
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // An empty spool directory of its own.
  std::string fresh(const std::string& name) {
    std::string dir = root + "/" + name;
    std::error_code ec;
    // The library may call one benchmark function several times while it settles the iteration
    // count, so a directory of this name can be left from an earlier call. Removing a missing one
    // is no error.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directory(dir);
    return dir;
  }
  // A spool directory with message files J<first> .. J<first+n-1>.
  std::string with_messages(const std::string& name, int first, int n) {
    std::string dir = fresh(name);
    // The range is half open: first 60001 and n 10000 give J60001 to J70000.
    for (int id = first; id < first + n; ++id) {
      // The id in the row decides the file's number, so one row serves for all the files.
      df_setivalue(msgs, pag_field_msg_id, row, -1, id);
      if (pag_msgqueuerow(dir.c_str(), msgs, row, 0) != PAG_QUEUE_OK) std::abort();
    }
    // Back to 1, because BM_WriteMessage queues this same row again and must hit J1, the one file
    // in its directory.
    df_setivalue(msgs, pag_field_msg_id, row, -1, 1);
    return dir;
  }
  static void write(const std::string& path, const std::string& data) {
    // The e in the mode is the C library's close-on-exec flag.
    FILE* f = std::fopen(path.c_str(), "we");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
  }
  static std::string read(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) std::abort();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed loop,
// so the set-up is not measured.
Bench& bench() {
  static Bench b;
  return b;
}

// Reads a whole file by descriptor, as the stream reader does.
size_t slurp(int dirfd, const char* name) {
  // Opened relative to the directory descriptor, which spares the baselines from building and
  // resolving a full path for each file.
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

// ---- scans ----

void BM_Scan(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  // The files are written before the loop starts, outside the timing.
  std::string dir = b.with_messages("scan" + std::to_string(n), 1, n);
  tableindex t = pag.table_msg_new;
  for (auto _ : state) {
    // The table must start empty, or the row count checked below would include the rows of the
    // pass before. This cost is part of the measured time.
    df_empty(t);
    if (!pag_msgscan(dir.c_str(), t, 0, 0) || df_tablerows(t) != n) {
      state.SkipWithError("the scan did not read every message");
      break;
    }
  }
  df_empty(t);
  // Counting messages and not passes makes the rates of the three sizes comparable.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Scan)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Scan_Baseline(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  std::string dir = b.with_messages("scanbase" + std::to_string(n), 1, n);
  for (auto _ : state) {
    // Opened anew in each pass, since pag_msgscan too is given only a path and has to list the
    // directory each time.
    DIR* d = opendir(dir.c_str());
    int files = 0;
    while (dirent* e = readdir(d)) {
      // Skips "." and ".." along with anything else that is not a message file.
      if (e->d_name[0] != 'J') continue;
      benchmark::DoNotOptimize(slurp(dirfd(d), e->d_name));
      ++files;
    }
    closedir(d);
    if (files != n) {
      state.SkipWithError("the listing did not show every message");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Scan_Baseline)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A transmitter's pass: the scan takes each message's lock; the locks are
// released again afterwards (inside the timing, as the pass does).
void BM_LockingScan(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  std::string dir = b.with_messages("lockscan" + std::to_string(n), 1, n);
  tableindex t = pag.table_msg_new;
  for (auto _ : state) {
    df_empty(t);
    if (!pag_msgscan(dir.c_str(), t, 0, 1) || df_tablerows(t) != n) {
      state.SkipWithError("the scan did not lock and read every message");
      break;
    }
    // Covers the ids 1 to n that with_messages wrote. Locks left in place would still be held when
    // the next pass tries to take them.
    for (int id = 1; id <= n; ++id) pag_unlock(dir.c_str(), id);
  }
  df_empty(t);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LockingScan)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LockingScan_Baseline(benchmark::State& state) {
  Bench& b = bench();
  const int n = static_cast<int>(state.range(0));
  std::string dir = b.with_messages("lockbase" + std::to_string(n), 1, n);
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    // The names are kept so that all n locks exist together until the listing ends, as in the scan
    // being compared.
    std::vector<std::string> locks;
    while (dirent* e = readdir(d)) {
      // Also needed because the loop adds L files to the directory it is listing, and readdir may
      // or may not return those.
      if (e->d_name[0] != 'J') continue;
      // Swaps the first letter and keeps the number, so J17 gets the lock L17.
      std::string lock = std::string("L") + (e->d_name + 1);
      // O_EXCL makes the creation itself the test for an existing lock. The record written next is
      // 11 bytes: five blanks, five digits and the newline.
      int fd = openat(dirfd(d), lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      (void)!::write(fd, "     12345\n", 11);
      close(fd);
      struct stat st;
      fstatat(dirfd(d), e->d_name, &st, 0);
      benchmark::DoNotOptimize(slurp(dirfd(d), e->d_name));
      locks.push_back(std::move(lock));
    }
    // Has to come before closedir, which also closes the descriptor that dirfd returns.
    for (const std::string& l : locks) unlinkat(dirfd(d), l.c_str(), 0);
    closedir(d);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LockingScan_Baseline)->Arg(1000)->Unit(benchmark::kMillisecond);

// ---- new message numbers ----

// 10,000 message files present; the counter hands out free numbers.
void BM_NewId(benchmark::State& state) {
  Bench& b = bench();
  // The spooled messages are J60001 to J70000, far above the numbers the run will hand out, so the
  // directory is large but no number is taken.
  std::string dir = b.with_messages("newid", 60001, 10000);
  std::string counter = dir + "/jobcount";
  for (auto _ : state) {
    int id = pag_msgnewid(dir.c_str(), counter.c_str(), 1);
    if (id <= 0 || id > 60000) {
      state.SkipWithError("the counter reached the spooled messages");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// The count is fixed because each iteration uses up a number: 20,000 of them stay below 60001,
// while a count chosen by time could run into the spooled messages.
BENCHMARK(BM_NewId)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same I/O bare: the counter taken under its record lock, one stat.
void BM_NewId_Baseline(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("newidbase", 60001, 10000);
  std::string counter = dir + "/jobcount";
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Kept outside the loop. In the first iteration the new file yields no bytes, so last stays 0
  // and the first number is 1; later reads replace it with the stored value.
  int32_t last = 0;
  for (auto _ : state) {
    int fd = open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The zeroed start and length make the lock cover the whole file.
    struct flock lk {};
    lk.l_type = F_WRLCK;
    fcntl(fd, F_SETLKW, &lk);
    (void)!::read(fd, &last, sizeof last);
    ++last;
    // The read has moved the offset past the four bytes, so without the seek the new value would
    // be appended and the next read would see the old one.
    lseek(fd, 0, SEEK_SET);
    (void)!::write(fd, &last, sizeof last);
    lk.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &lk);
    close(fd);
    struct stat st;
    std::string name = "J" + std::to_string(last);
    // The numbers run from 1 to 20000 and the files start at J60001, so the stat finds nothing,
    // which is the usual answer for a free number.
    benchmark::DoNotOptimize(fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
  }
  close(dfd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewId_Baseline)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The worst case: the counter has wrapped onto 10,000 spooled messages in a
// row, and one new number skips all of them.
void BM_NewIdAfterWrap(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("newidwrap", 1, 10000);
  std::string counter = dir + "/jobcount";
  for (auto _ : state) {
    state.PauseTiming();
    // Without the counter file the search starts over at the first message. If it stayed, later
    // iterations would go on from the last number and skip nothing. The removal is kept out of the
    // timing.
    unlink(counter.c_str());
    state.ResumeTiming();
    // J1 to J10000 are taken, so 10001 is the one right answer.
    if (pag_msgnewid(dir.c_str(), counter.c_str(), 1) != 10001) {
      state.SkipWithError("the new number is not the first free one");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewIdAfterWrap)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- one message file written and read ----

// A transmitter's rewrite of a message it holds (update flag).
void BM_WriteMessage(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("write", 1, 1);
  for (auto _ : state) {
    // The row's id is 1, so each iteration replaces the J1 that with_messages queued, and the
    // directory does not grow.
    if (pag_msgqueuerow(dir.c_str(), b.msgs, b.row, 1) != PAG_QUEUE_OK) {
      state.SkipWithError("the rewrite failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.bytes.size()));
}
BENCHMARK(BM_WriteMessage)->Unit(benchmark::kMicrosecond);

// The same bytes written to a new file and renamed over the message.
void BM_WriteMessage_Baseline(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("writebase", 1, 1);
  std::string tmp = dir + "/T1", target = dir + "/J1";
  for (auto _ : state) {
    // O_EXCL succeeds in each iteration because the rename at the end of the one before has moved
    // T1 away.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (::write(fd, b.bytes.data(), b.bytes.size()) != static_cast<ssize_t>(b.bytes.size())) {
      state.SkipWithError("write failed");
      break;
    }
    close(fd);
    // The rename replaces J1 in one step, so a reader finds either the old message or the new one
    // and no partly written file.
    rename(tmp.c_str(), target.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.bytes.size()));
}
BENCHMARK(BM_WriteMessage_Baseline)->Unit(benchmark::kMicrosecond);

void BM_ReadMessage(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("read", 1, 1);
  std::string path = dir + "/J1";
  tableindex t = pag.table_msg_new;
  for (auto _ : state) {
    // Keeps the table at one message, so that its size does not grow with the iteration count.
    df_empty(t);
    if (!pag_msgread(path.c_str(), t)) {
      state.SkipWithError("the read failed");
      break;
    }
  }
  df_empty(t);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.bytes.size()));
}
BENCHMARK(BM_ReadMessage)->Unit(benchmark::kMicrosecond);

void BM_ReadMessage_Baseline(benchmark::State& state) {
  Bench& b = bench();
  std::string dir = b.with_messages("readbase", 1, 1);
  // Opened once before the loop, so an iteration costs just the open, read and close of J1.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) benchmark::DoNotOptimize(slurp(dfd, "J1"));
  close(dfd);
  state.SetItemsProcessed(state.iterations());
  // The same size as in BM_ReadMessage, taken from the encoded row and not from what slurp
  // returned, so the two byte rates can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.bytes.size()));
}
BENCHMARK(BM_ReadMessage_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
