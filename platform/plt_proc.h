// Processes, threads, events and sleep (plt_).
//
// The daemon layer starts programs, tests whether a process lives, waits for
// one to end, runs the service threads and signals its own main thread
// through these calls.  They stand in for the process, thread and event
// calls of the original platform with the same observable behaviour:
//
//  - a started program inherits no descriptor beyond 0-2 and starts with
//    every signal at its default action and an empty signal mask;
//  - an event is auto-reset, and a set that comes before the wait is kept;
//  - a thread is started with every signal blocked, so process signals
//    (SIGTERM, SIGCHLD, ...) always reach the main thread;
//  - any living process counts as alive, whoever owns it.
//
// State: only the sleep hook.  Nothing here has a static destructor.
// Results: 0 (or the documented value), or -1 with errno set.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// An auto-reset event: one wait consumes one set.
struct plt_event {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
};

// A started thread; closing the handle lets it run on by itself.
struct plt_thread {
  std::thread th;
  ~plt_thread() {
    if (th.joinable()) th.detach();
  }
};

std::unique_ptr<plt_event> plt_eventcreate();  // auto-reset, not signalled
int plt_eventset(plt_event& ev);
int plt_eventwait(plt_event& ev);  // no time limit
int plt_eventclose(std::unique_ptr<plt_event>& ev);

// Runs fn(arg) on a new thread with every signal blocked; null with errno
// when no thread can be made.
std::unique_ptr<plt_thread> plt_threadcreate(void (*fn)(void*), void* arg);
int plt_threadclose(std::unique_ptr<plt_thread>& th);  // detaches

// Sends sig to the whole process (it lands on a thread that does not block
// it, which is the main thread once the service threads block everything).
int plt_raiseprocess(int sig);

// Starts the program file path with argv (NULL-terminated, argv[0] the name
// the program sees) without waiting.  -1 only when no process could be made
// or the program could not be executed (errno of the failing step).
int plt_spawn(const char* path, char* const argv[], pid_t& pid);
// Starts and waits; exitcode is the exit status, or 128 + the signal number
// of a program killed by a signal.  SIGCHLD is held back meanwhile, so a
// reaping handler cannot take the status away.
int plt_spawnwait(const char* path, char* const argv[], int& exitcode);

int plt_procalive(pid_t pid);     // 1 alive, 0 gone (pid <= 0 is never alive)
int plt_procwaitgone(pid_t pid);  // waits without limit; child or not

void plt_sleepms(unsigned ms);
void plt_setsleephook(void (*fn)(unsigned ms));  // tests only; null restores
