// Daemon package (dmn_): process start-up, signals, sockets, descriptor I/O,
// pid, lock and counter files, program start.
//
// The process side of every program: the package state with the SIGCHLD
// reaper, a daemon's signal set, running a daemon as a service, the forking
// TCP server loop of the server daemon, the client connection used by
// everyone who talks to a server, and the three primitive descriptor
// operations the table streams and the SNPP client are built on: a line
// reader, an exact-length block reader with a per-read time-out, and a
// complete writer.  The daemons coordinate through the small files here:
// pid files, single-instance lock files and record-locked counters.
//
// State (one copy per process): the trace level, the initialised flag, the
// one listening socket, the time-out flag of the block reader, the peer of
// the last accepted connection and the service threads' shared events.
//
// Life cycle: dmn_init during start-up (it installs the reaper), dmn_cleanup
// at exit (it closes the listening socket).  Calling an operation before
// dmn_init is the internal error "package not initialized" (status 1).
//
// Diagnostics: broken call contracts are internal errors that end the
// program with status 1; I/O failures are logged and returned as -1 (or -2
// for a time-out or an unknown host); nothing here raises SIGPIPE, and an
// interrupted system call is resumed, never reported.
#pragma once

#include <csignal>
#include <optional>

#include <netinet/in.h>

extern int dmn_debug;
extern bool dmn_initialized;
extern int dmn_serverfd;                        // the listening socket, -1 while none
extern volatile std::sig_atomic_t dmn_timeout;  // set by cb_readtimeout

// ---- package state and child reaping

void dmn_init(int level);
void dmn_cleanup();
// reset 0 installs dmn_sigchild for SIGCHLD, non-zero the default action.
void dmn_setsignal(int reset);
extern "C" void dmn_sigchild(int sig);

// One signal handler of a daemon, taking the signal number.
using dmn_sighandler = void (*)(int sig);
// Installs handler for SIGTERM, SIGHUP and the fatal signals, and for SIGINT
// and SIGQUIT when interactive (ignored otherwise).
void dmn_siginit(int interactive, dmn_sighandler handler);
// Blocks SIGTERM, SIGINT, SIGQUIT and SIGHUP for good: a daemon's exit work,
// once begun, runs whole, and an ending signal arriving meanwhile waits.
void dmn_sighold();

// ---- running as a service

// Run inside the service main before RUNNING is reported.
using dmn_initfunc = void (*)();
// Makes dir the working directory, clears the file creation mask and starts
// the service threads; returns once the service control manager has been
// told that the service runs.  A process the manager did not start ends
// with status 1.  Never forks: the caller goes on as the service's worker.
void dmn_daemon(const char* dir, const char* servicename, dmn_initfunc initfunc);

// ---- server loop, client connections, service ports

// One handler of the server loop; it gets the connected socket.
using dmn_connfunc = void (*)(int fd);

// Listens on port (a decimal text for "tcp_number", a service name for
// "tcp", a socket path for "unix") and serves each connection: acceptfunc in
// the parent, childfunc in a forked child (which then exits 0), parentfunc
// in the parent.  Every handler may be NULL.  Never returns.
[[noreturn]] void dmn_serverloop(const char* port, const char* proto, dmn_connfunc childfunc,
                                 dmn_connfunc acceptfunc, dmn_connfunc parentfunc);

// The IPv4 peer of the connection the server loop accepted last (also in
// the child serving it); nullopt for a local socket or before any accept.
std::optional<sockaddr_in> dmn_peeraddr();

// The connected socket, -1 when the connection failed (nothing stays open),
// -2 when the host is unknown.
int dmn_clientconnect(const char* port, const char* proto, const char* host);

// Port of a service for a protocol, host byte order; 0 when unknown.
int dmn_tcpport(const char* portname, const char* proto);
// Port from the environment variable envname when it holds a decimal
// integer, else the "tcp" service portname; -1 when neither gives one.
int dmn_findport(const char* portname, const char* envname);

// ---- descriptor I/O

// One line without its LF, NUL-terminated, at most size-1 bytes; the count
// stored (0 also at end of input), -1 on a read error.
int dmn_read(int fd, char* buf, int size);
// One line keeping its LF, at most size bytes, no NUL; the count stored.
int dmn_read_lf(int fd, char* buf, int size);
// Exactly n bytes: n, or fewer when the input ended; -1 on a read failure,
// -2 when one read waited longer than the time-out (600 s).  Leaves SIGALRM
// ignored.
int dmn_readblock(int fd, char* buf, int n);
extern "C" void cb_readtimeout(int sig);
// All n bytes: n, or -1 when the write failed (a closed peer included).
int dmn_write(int fd, const char* data, int n);

// ---- pid, lock and counter files, processes

// Results of dmn_exec.
enum : int { DMN_OK = 0, DMN_OSERR = 1 };

// Writes this process's id and a LF (mode 0644); 1 written, 0 not (the
// caller reports).
int dmn_pid(const char* path);
// The id in a pid file when that process lives, else -1.
int dmn_getpid(const char* path);
// 1 when a process with this id exists (whoever owns it), else 0; an id of
// 0 or less is never alive.
int dmn_checkpid(int pid);
// Sends sig and waits until the process has gone; 1 sent, 0 not (an id of
// 0 or less is never signalled).
int dmn_killpid(int pid, int sig);
// Takes the lock file (11 bytes: the pid right-aligned in 10, a LF; mode
// 0600), replacing a stale one; 1 taken, 0 held by a living process or failed.
int dmn_lock(const char* path);
// Removes the lock file; a failure is logged.
void dmn_unlock(const char* path);
// Reserves n consecutive numbers of the counter file (1 <= n <= max, mode
// 0600) and returns the first; numbers restart at 1 rather than pass max.
int dmn_counter(const char* path, int max, int n);
// Blocking write lock on the whole file, and its release; 1 done, 0 failed.
int dmn_exclusivelock(int fd);
int dmn_exclusiveunlock(int fd);
// Starts path with argv (NULL-terminated, argv[0] the name the program
// sees); nowait 0 waits and stores the exit status in *status.  shown, when
// given, has as many elements and stands for argv in traces and in the
// failure message, so a secret in an argument stays out of the log.
int dmn_exec(int nowait, const char* path, char* const argv[], int* status,
             char* const shown[] = nullptr);

// ---- test hooks (never used by the programs)

// Replaces the 600-second time-out of each dmn_readblock read.
void dmn_setreadtimeout(unsigned seconds);
// Called by the server loop with the listening socket once it listens, so
// that a test can bind port 0 and learn the port the system chose.
void dmn_setlistenhook(void (*hook)(int listenfd));
