// Program start, liveness, waiting for a process, raising a signal.
#include "platform/plt_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

#include "platform/plt_child.h"

namespace {

int fd_close(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
  return 0;
}

}  // namespace

int plt_raiseprocess(int sig) {
  // kill() rather than raise(): raise() would hit the calling (service)
  // thread, which blocks every signal.
  return kill(getpid(), sig);
}

int plt_spawn(const char* path, char* const argv[], pid_t& pid) {
  if (path == nullptr || argv == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return -1;

  // Hold every signal over the fork, so the child never runs a handler of
  // the parent before it has reset them.
  sigset_t old;
  plt_blockall(old);
  pid_t child = fork();
  if (child == 0) {
    close(pfd[0]);
    plt_child_reset();
    execv(path, argv);
    int err = errno;
    plt_child_write(pfd[1], &err, sizeof err);
    _exit(127);
  }
  int forkerr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(pfd[1]);
  if (child < 0) {
    fd_close(pfd[0]);
    errno = forkerr;
    return -1;
  }
  int err = 0;
  ssize_t n = plt_readall(pfd[0], &err, sizeof err);
  close(pfd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    // The program could not be executed: collect the child here (a reaper
    // may already have done so, which is fine).
    int st;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {}
    errno = err;
    return -1;
  }
  pid = child;
  return 0;
}

int plt_spawnwait(const char* path, char* const argv[], int& exitcode) {
  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, &old);
  pid_t pid = -1;
  int rc = plt_spawn(path, argv, pid);
  int st = 0;
  if (rc == 0) {
    pid_t w;
    while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {}
    if (w < 0) rc = -1;
  }
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  if (rc != 0) return -1;
  if (WIFEXITED(st))
    exitcode = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    exitcode = 128 + WTERMSIG(st);
  else
    exitcode = 0;
  return 0;
}

int plt_procalive(pid_t pid) {
  if (pid <= 0) return 0;  // never signal a process group or everyone
  if (kill(pid, 0) == 0) return 1;
  return errno == EPERM ? 1 : 0;
}

int plt_procwaitgone(pid_t pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  int st;
  pid_t w;
  while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {}
  if (w == pid) return 0;
  if (errno != ECHILD) return -1;

  // Not our child (or already reaped): wait on a process descriptor, which
  // becomes readable when the process ends.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, -1)) < 0 && errno == EINTR) {}
    close(pfd);
    if (r >= 0) return 0;
  } else if (errno == ESRCH) {
    return 0;
  }
  while (plt_procalive(pid)) {
    timespec ts{0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return 0;
}

namespace {

void sleep_real(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep goes on with the time that is left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// A plain function pointer: no destructor, safe to read from any thread.
void (*volatile sleep_hook)(unsigned) = nullptr;

}  // namespace

void plt_sleepms(unsigned ms) {
  void (*hook)(unsigned) = sleep_hook;
  if (hook != nullptr)
    hook(ms);
  else
    sleep_real(ms);
}

void plt_setsleephook(void (*fn)(unsigned ms)) { sleep_hook = fn; }

std::unique_ptr<plt_event> plt_eventcreate() { return std::make_unique<plt_event>(); }

int plt_eventset(plt_event& ev) {
  {
    std::lock_guard<std::mutex> lock(ev.mu);
    ev.signalled = true;
  }
  ev.cv.notify_one();
  return 0;
}

int plt_eventwait(plt_event& ev) {
  std::unique_lock<std::mutex> lock(ev.mu);
  ev.cv.wait(lock, [&] { return ev.signalled; });
  ev.signalled = false;  // auto-reset: this wait consumed the set
  return 0;
}

int plt_eventclose(std::unique_ptr<plt_event>& ev) {
  if (!ev) {
    errno = EINVAL;
    return -1;
  }
  ev.reset();
  return 0;
}

std::unique_ptr<plt_thread> plt_threadcreate(void (*fn)(void*), void* arg) {
  if (fn == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto th = std::make_unique<plt_thread>();
  // The new thread inherits the mask in force when it is created.
  sigset_t old;
  plt_blockall(old);
  int err = 0;
  try {
    th->th = std::thread(fn, arg);
  } catch (const std::system_error& e) {
    err = e.code().value() != 0 ? e.code().value() : EAGAIN;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  return th;
}

int plt_threadclose(std::unique_ptr<plt_thread>& th) {
  if (!th) {
    errno = EINVAL;
    return -1;
  }
  if (th->th.joinable()) th->th.detach();
  th.reset();
  return 0;
}
