// Service process side: the control dispatcher, the handler and the status.
//
// The dispatcher thread (the caller of plt_svcdispatch) owns the control
// socket and calls the handler; the service main runs on its own thread.
// Both share one heap-held state behind a mutex; it is never freed, since
// exit() may run while these threads still live.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/plt_child.h"
#include "platform/plt_file.h"
#include "platform/plt_guard.h"
#include "platform/plt_proc.h"
#include "platform/plt_svcint.h"

struct plt_svcstatushandle {
  int unused = 0;
};

namespace {

struct DispatchState {
  std::mutex mu;
  bool active = false;
  bool stopped = false;
  bool main_returned = false;
  std::string name, dir;
  plt_svcstatus status;
  void (*handler)(unsigned) = nullptr;
  void (*main)(int, char**) = nullptr;
  int listenfd = -1;
  int wakefd = -1;
};

DispatchState& state() {
  static DispatchState* s = new DispatchState;  // never freed (see above)
  return *s;
}

plt_svcstatushandle* the_handle() {
  static plt_svcstatushandle* h = new plt_svcstatushandle;
  return h;
}

// Set on the service main's thread only.
thread_local bool on_service_main = false;
// Set in a child forked from a service process: it is no service.
volatile bool forked_child = false;

void atfork_child() {
  DispatchState& s = state();
  forked_child = true;
  // The socket belongs to the service process, not to its children.
  if (s.listenfd >= 0) close(s.listenfd);
  if (s.wakefd >= 0) close(s.wakefd);
  s.listenfd = s.wakefd = -1;
}

void wake(DispatchState& s) {
  uint64_t one = 1;
  if (s.wakefd >= 0) {
    ssize_t n = write(s.wakefd, &one, sizeof one);
    (void)n;
  }
}

// Records and publishes a status; the caller holds s.mu.
int publish(DispatchState& s, const plt_svcstatus& st) {
  s.status = st;
  s.status.pid = static_cast<long>(getpid());
  // A stopped service takes no more controls: the socket goes before the
  // status says so, because the process may end right after (the STOP
  // control turns into SIGTERM) without the dispatcher getting to it.
  if (st.state == PLT_SVC_STOPPED) unlink(plt_svccontrolpath(s.dir).c_str());
  int rc = plt_svcwritestatus(s.dir, s.status);
  if (st.state == PLT_SVC_STOPPED) {
    s.stopped = true;
    wake(s);
  }
  return rc;
}

void service_main(void* arg) {
  auto& s = *static_cast<DispatchState*>(arg);
  on_service_main = true;
  std::string name;
  void (*fn)(int, char**);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    name = s.name;
    fn = s.main;
  }
  char* argv[] = {name.data(), nullptr};
  fn(1, argv);
  std::lock_guard<std::mutex> lock(s.mu);
  s.main_returned = true;
  // A service main that gave up before registering its handler can never
  // be stopped; the service counts as stopped, and the dispatcher returns.
  if (s.handler == nullptr && !s.stopped) {
    plt_svcstatus st;
    publish(s, st);
  }
}

// The errno a control gets before it reaches the handler (0: handler runs).
int refusal(const plt_svcstatus& st, bool registered, unsigned control) {
  bool known = control >= PLT_SVC_CONTROL_STOP && control <= PLT_SVC_CONTROL_INTERROGATE;
  bool user = control >= 128 && control <= 255;
  if (!known && !user) return EINVAL;
  if (!registered || st.state == PLT_SVC_START_PENDING || st.state == PLT_SVC_STOP_PENDING ||
      st.state == PLT_SVC_STOPPED)
    return EBUSY;
  if (control == PLT_SVC_CONTROL_STOP && !(st.controls & PLT_SVC_ACCEPT_STOP)) return EINVAL;
  if ((control == PLT_SVC_CONTROL_PAUSE || control == PLT_SVC_CONTROL_CONTINUE) &&
      !(st.controls & PLT_SVC_ACCEPT_PAUSE_CONTINUE))
    return EINVAL;
  return 0;
}

void serve_one(DispatchState& s, int conn) {
  // A silent client must not hold up the service for long.
  timeval tv{5, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  uint32_t control = 0;
  if (plt_readall(conn, &control, sizeof control) != static_cast<ssize_t>(sizeof control)) return;

  struct ucred cred {};
  socklen_t len = sizeof cred;
  int err = 0;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != 0 && cred.uid != getuid()))
    err = EACCES;
  void (*handler)(unsigned) = nullptr;
  if (err == 0) {
    std::lock_guard<std::mutex> lock(s.mu);
    err = refusal(s.status, s.handler != nullptr, control);
    handler = s.handler;
  }
  if (err == 0) handler(control);  // may report a new status itself

  plt_svcreply reply{};
  {
    std::lock_guard<std::mutex> lock(s.mu);
    reply.err = err;
    reply.state = s.status.state;
    reply.controls = s.status.controls;
    reply.win32exit = s.status.win32exit;
    reply.svcexit = s.status.svcexit;
    reply.checkpoint = s.status.checkpoint;
    reply.waithint_ms = s.status.waithint_ms;
    reply.pid = s.status.pid;
  }
  const char* p = reinterpret_cast<const char*>(&reply);
  size_t left = sizeof reply;
  while (left > 0) {
    ssize_t w = send(conn, p, left, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace

int plt_svcdispatch(const plt_svctableentry* table) {
  if (table == nullptr || table[0].main == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Only the stand-in manager sets these: without them nobody can send this
  // process a control, as when a service program is run by hand.
  const char* name = std::getenv("QUORV_SCM_SERVICE");
  const char* root = std::getenv("QUORV_PLATFORM_ROOT");
  if (forked_child || name == nullptr || *name == '\0' || root == nullptr || *root == '\0' ||
      !plt_svcvalidname(name)) {
    errno = ENOTCONN;
    return -1;
  }
  std::string db = plt_svcdbdir(root), found;
  if (plt_findentry(db, name, found) != 0) {
    errno = ENOTCONN;
    return -1;
  }
  std::string dir = db + "/" + found;
  std::string path = plt_svccontrolpath(dir);
  struct sockaddr_un addr {};
  if (plt_svccontroladdr(dir, addr) != 0) return -1;

  DispatchState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.active) {
      errno = EBUSY;
      return -1;
    }
  }
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, atfork_child); });

  plt_fd lfd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!lfd.ok()) return -1;
  unlink(path.c_str());  // left by a process that died
  if (bind(lfd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // The control socket goes again on every way out: a failed start, and
  // the end of the service.
  plt_scopeguard remove_socket([&] { unlink(path.c_str()); });
  chmod(path.c_str(), 0660);
  if (listen(lfd.get(), 8) != 0) return -1;
  plt_fd wfd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wfd.ok()) return -1;

  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.active = true;
    s.stopped = s.main_returned = false;
    s.name = found;
    s.dir = dir;
    s.handler = nullptr;
    s.main = table[0].main;
    s.listenfd = lfd.get();
    s.wakefd = wfd.get();
    plt_svcstatus st;
    st.state = PLT_SVC_START_PENDING;
    publish(s, st);
  }
  std::unique_ptr<plt_thread> th = plt_threadcreate(service_main, &s);
  if (!th) {
    int saved = errno;
    std::lock_guard<std::mutex> lock(s.mu);
    publish(s, plt_svcstatus{});
    s.active = false;
    s.listenfd = s.wakefd = -1;
    errno = saved;
    return -1;
  }

  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.stopped) break;
    }
    struct pollfd p[2] = {{lfd.get(), POLLIN, 0}, {wfd.get(), POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) {
      uint64_t n;
      ssize_t got = read(wfd.get(), &n, sizeof n);
      (void)got;
    }
    if (p[0].revents & POLLIN) {
      plt_fd conn(accept4(lfd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.ok()) serve_one(s, conn.get());
    }
  }

  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.active = false;
    s.listenfd = s.wakefd = -1;
  }
  plt_threadclose(th);  // the service main may still be finishing
  return 0;
}

plt_svcstatushandle* plt_svcregisterhandler(const char* name, void (*handler)(unsigned control)) {
  (void)name;  // one service per process: the name is not needed
  if (handler == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  DispatchState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.active || forked_child) {
    errno = ENOTCONN;
    return nullptr;
  }
  if (!on_service_main) {
    errno = EINVAL;
    return nullptr;
  }
  s.handler = handler;
  return the_handle();
}

int plt_svcsetstatus(plt_svcstatushandle* h, const plt_svcstatus& st) {
  if (h == nullptr || h != the_handle() || static_cast<unsigned>(st.state) > PLT_SVC_RUNNING) {
    errno = EINVAL;
    return -1;
  }
  if (forked_child) {
    errno = ENOTCONN;
    return -1;
  }
  DispatchState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.dir.empty()) {
    errno = ENOTCONN;
    return -1;
  }
  return publish(s, st);
}
