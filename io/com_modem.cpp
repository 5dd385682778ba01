// Hayes modem dialogues on an open serial line: initialise, dial, command
// (see io/com.h).  Commands go out without parity; each reply is one
// numeric result line read up to and including CR, with no reopen.
#include <cstring>
#include <string>

#include "io/com.h"
#include "io/com_internal.h"
#include "support/err.h"
#include "support/str.h"
#include "support/utl.h"

using com_detail::report;

namespace {

constexpr int reply_size = 1024;

// Writes a command as it is (no parity); 1 written, 0 failed.
int send_command(int comfd, const char* command) {
  std::string bytes(command);  // the write works in place
  return com_writestr(comfd, bytes.data(), static_cast<int>(bytes.size()), 2);
}

std::string printable(const char* text) {
  return str_debugstr(text, static_cast<int>(std::strlen(text)));
}

void check_args(const char* fname, const int* comfd, const char* command) {
  com_detail::require_init(fname);
  if (comfd == nullptr) report(fname, ERR_INTERNAL, 0, 1, "NULL 'comfd' parameter");
  if (command == nullptr) report(fname, ERR_INTERNAL, 0, 1, "NULL 'command' parameter");
}

}  // namespace

int com_modeminit(int* comfd, const char* command, const char* expect, int tries, int ms) {
  constexpr const char* ERR_FNAME = "com_modeminit";
  check_args(ERR_FNAME, comfd, command);
  if (expect == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'expect' parameter");
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d, command:%s, expect:%s, tries:%d, ms:%d", *comfd,
           printable(command).c_str(), printable(expect).c_str(), tries, ms);
  if (!com_detail::slot_open(ERR_FNAME, *comfd)) return 0;

  const size_t expect_len = std::strlen(expect);
  char reply[reply_size];
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (send_command(*comfd, command)) {
      int n = com_readstr(comfd, reply, ms, 0, reply_size, 0, 0);
      if (n >= 0 && static_cast<size_t>(n) == expect_len && std::memcmp(reply, expect, n) == 0) {
        utl_sleep(1000);
        return 1;
      }
    }
    // Close and reopen: on a hang-up line that drops and raises DTR, which
    // resets a modem configured to hang up on DTR loss.
    com_tty& tty = com_ttys[*comfd];
    std::string devname = tty.devname.value_or("");
    com_detail::close_fd(ERR_FNAME, devname.c_str(), tty.fd);
    utl_sleep(500);
    int fd = com_fdopen(devname.c_str(), tty.speed, tty.databits, tty.hupcl, tty.clocal,
                        tty.parity, tty.flow);
    if (fd < 0) {
      tty = com_tty{};
      *comfd = -1;
      return 0;
    }
    tty.fd = fd;
    utl_sleep(1000);
  }
  return 0;
}

int com_modemdial(int* comfd, const char* command, int ms) {
  constexpr const char* ERR_FNAME = "com_modemdial";
  check_args(ERR_FNAME, comfd, command);
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d, command:%s, ms:%d", *comfd,
           printable(command).c_str(), ms);
  if (!com_detail::slot_open(ERR_FNAME, *comfd)) return 0;
  if (!send_command(*comfd, command)) return 0;

  std::string dev = com_ttys[*comfd].devname.value_or("");
  std::string cmd = printable(command);
  char reply[reply_size];
  int n = com_readstr(comfd, reply, ms, 0, reply_size, 0, 0);
  if (n <= 0) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': timeout or error (while dialing) '%s'",
           dev.c_str(), cmd.c_str());
    return 0;
  }
  // Classified by the first character, so every longer code that begins
  // with 1 or 5 (CONNECT at some speed) counts as connected.
  const char* reason = nullptr;
  switch (reply[0]) {
    case '1':
    case '5':
      return 1;
    case '2': reason = "incoming ring detected"; break;
    case '3': reason = "no carrier"; break;
    case '4': reason = "error"; break;
    case '6': reason = "no dial-tone"; break;
    case '7': reason = "busy"; break;
    case '8': reason = "no answer"; break;
    default:
      report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': unexpected response '%s' (while dialing) '%s'",
             dev.c_str(), str_debugstr(reply, n).c_str(), cmd.c_str());
      return 0;
  }
  report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': %s (while dialing) '%s'", dev.c_str(), reason,
         cmd.c_str());
  return 0;
}

int com_modemop(int* comfd, const char* command, int ms) {
  constexpr const char* ERR_FNAME = "com_modemop";
  check_args(ERR_FNAME, comfd, command);
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d, command:%s, ms:%d", *comfd,
           printable(command).c_str(), ms);
  if (!com_detail::slot_open(ERR_FNAME, *comfd)) return 0;
  if (!send_command(*comfd, command)) return 0;

  std::string dev = com_ttys[*comfd].devname.value_or("");
  std::string cmd = printable(command);
  char reply[reply_size];
  int n = com_readstr(comfd, reply, ms, 0, reply_size, 0, 0);
  if (n <= 0) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': no response from '%s'", dev.c_str(),
           cmd.c_str());
    return 0;
  }
  if (reply[0] == '0') return 1;
  report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': unexpected response '%s' from '%s'", dev.c_str(),
         str_debugstr(reply, n).c_str(), cmd.c_str());
  return 0;
}
