// Spool directory (pag_): table caches, message files and message locks.
//
// The server daemon, the transmitter daemons and the administration utility
// share one spool directory.  Its files:
//
//   J<id>          message file: one quorvalin.msg row as one binary table
//                  stream (<id> 1..99999, decimal, no leading zeros); 0600
//   L<id>          message lock file (the lock-file format of dmn_lock); 0600
//   BAD.J<id>      a message file that could not be read or failed its queue
//                  rule, moved aside unchanged by a scan
//   T<n>           temporary file (fil_temp), renamed into place or removed
//   <table>.cache  table cache: the whole table as one stream; 0640
//   <table>.cache.bak  byte copy of a cache made by the lock request; 0640
//   table.lock     table-edit lock: the locking request's row; 0600
//   jobcount, esccount, <deviceid>.pid, quorvd.lock, quorvesc.lock:
//                  counter, pid and lock files of the daemon package
//
// Every table or row is written whole under a temporary name and renamed
// into place: a rename is the commit point, so a reader sees the old file or
// the new one, never a part.  A rewrite of a message (update flag) replaces
// only a J<id> that still exists, atomically, so a message killed meanwhile
// never comes back; a new message never replaces an existing J<id>.
//
// State: the cache sums (row count, body size and checksum of each cache's
// stored header, and the cache file's device, inode, modification time and
// size), set by pag_sumcheck(1) and compared by pag_sumcheck(0).  Nothing
// else is kept between calls.
//
// Diagnostics: NULL arguments and ids below 1 are internal errors (status
// 1).  A spool directory that cannot be listed, and a cache that cannot be
// read at a change check, end the program (status 1).  Everything else is
// logged and returned: a file that cannot be written leaves the old one in
// place and no temporary file behind.  At pag_debug 7 and above every
// operation traces its name and arguments.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "table/df.h"

// Message numbers run from 1 to this.
inline constexpr int PAG_MAXMSGID = 99999;

// Results of pag_read.  A daemon needs PAG_READ_OK; a listing may show what
// a corrupt cache still gave.
enum : int {
  PAG_READ_FAILED = 0,   // cannot be opened, wrong revision, checksum or format
  PAG_READ_OK = 1,       // read whole (also an empty table)
  PAG_READ_CORRUPT = 2,  // no, too little or invalid data; the table keeps what was read
};

// Results of pag_msgqueuerow.
enum : int {
  PAG_QUEUE_FAILED = 0,  // refused by its queue rule, or the write failed (logged)
  PAG_QUEUE_OK = 1,      // written
  PAG_QUEUE_GONE = 2,    // a rewrite of a message whose file no longer exists: nothing written
};

// The stored header and the identity of one table cache file.
struct pag_cachesum {
  bool set = false;
  int32_t rowcnt = 0;
  int32_t size = 0;
  int32_t csum = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  off_t fsize = 0;

  bool operator==(const pag_cachesum&) const = default;
};

extern pag_cachesum pag_sum_rule;
extern pag_cachesum pag_sum_device;
extern pag_cachesum pag_sum_alias;
extern pag_cachesum pag_sum_region;
extern pag_cachesum pag_sum_filter;

// Empties the table and loads <spooldir>/<filename> (one stream).
int pag_read(const char* spooldir, const char* filename, tableindex t);
// Writes the whole table, or only row, to <spooldir>/<filename> through a
// temporary file; 1, or 0 with the target unchanged.
int pag_write(const char* spooldir, const char* filename, tableindex t, const df_row* row);
// Copies <spooldir>/<sfn> byte for byte to <spooldir>/<tfn>; 1, or 0 (a
// read error of the source included) with the target unchanged.
int pag_copy(const char* spooldir, const char* sfn, const char* tfn);
// remember 1: stores the sums of the five caches of the daemon's spool
// directory (from the descriptors the last load read, else read now) and
// returns 1.  remember 0: 1 when a cache differs from its stored sums.
int pag_sumcheck(int remember);

// Takes L<id>: 1 taken; 0 held by a living process, failed, or (check set)
// J<id> no longer exists.
int pag_lock(const char* spooldir, int id, int check);
void pag_unlock(const char* spooldir, int id);

// Appends the rows of the message file at path: 1, or 0 when it cannot be
// opened or read whole.
int pag_msgread(const char* path, tableindex t);
// Deletes J<id>: 1 deleted, 0 not (logged).
int pag_msgkill(const char* spooldir, int id);
// 1 when the row satisfies its queue rule (msg.queue.*), else 0 (logged).
int pag_checkrulequeue(tableindex t, const df_row* row);
// Writes one row to J<id> (update 1: only when J<id> still exists, with uts
// set to now): PAG_QUEUE_OK, PAG_QUEUE_FAILED or PAG_QUEUE_GONE.
int pag_msgqueuerow(const char* spooldir, tableindex t, df_row* row, int update);
// The same for row, or for every row of the table in order (row NULL); 1
// when no row failed.
int pag_msgqueue(const char* spooldir, tableindex t, df_row* row, int update);
// id above 0: reads J<id>; otherwise scans the directory (taking each
// message's lock with lock set), moving unreadable or invalid files to
// BAD.<name>.  Appends the messages to the table; 1 when at least one was
// read and passed its queue rule.  A file that fails adds no rows.
int pag_msgscan(const char* spooldir, tableindex t, int id, int lock);
// Removes every file whose name begins with an upper-case L.
void pag_cleanspool(const char* spooldir);

// The first of count consecutive new message numbers from the counter file,
// skipping numbers whose J<id> exists; 0 when the spool has no free block
// (logged).
int pag_msgnewid(const char* spooldir, const char* counterfile, int count);
