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
  com_needinit(fname);
  if (comfd == nullptr) report(fname, ERR_INTERNAL, 0, 1, "NULL 'comfd' parameter");
  if (command == nullptr) report(fname, ERR_INTERNAL, 0, 1, "NULL 'command' parameter");
}

// One command and its reply, as dialling and plain commands share them.
struct exchange {
  std::string dev;  // the line's device, for the messages
  std::string cmd;  // the command in printable form
  char reply[reply_size];
  int n = 0;  // com_readstr's result: the reply's length, 0 none in time, -1 failed

  // Checks the arguments and the index, sends the command and reads one
  // reply.  False when no reply was waited for: a free index or a command
  // that could not be written (both already logged).
  bool run(const char* fname, int* comfd, const char* command, int ms) {
    check_args(fname, comfd, command);
    if (com_debug > 8)
      report(fname, ERR_DEBUG, 0, 0, "comfd:%d, command:%s, ms:%d", *comfd,
             printable(command).c_str(), ms);
    if (!com_detail::slot_open(fname, *comfd)) return false;
    if (!send_command(*comfd, command)) return false;
    dev = com_ttys[*comfd].devname.value_or("");
    cmd = printable(command);
    n = com_readstr(comfd, reply, ms, 0, reply_size, 0, 0);
    return true;
  }
};

}  // namespace

int com_modeminit(int* comfd, const char* command, const char* expect, int tries, int ms) {
  static constexpr char ERR_FNAME[] = "com_modeminit";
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
    if (!com_detail::reopen(ERR_FNAME, comfd, 500)) return 0;
    utl_sleep(1000);
  }
  return 0;
}

int com_modemdial(int* comfd, const char* command, int ms) {
  static constexpr char ERR_FNAME[] = "com_modemdial";
  exchange x;
  if (!x.run(ERR_FNAME, comfd, command, ms)) return 0;
  if (x.n <= 0) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': timeout or error (while dialing) '%s'",
           x.dev.c_str(), x.cmd.c_str());
    return 0;
  }
  // Classified by the first character, so every longer code that begins
  // with 1 or 5 (CONNECT at some speed) counts as connected.
  const char* reason = nullptr;
  switch (x.reply[0]) {
    case '1':
    case '5':
      return 1;
    case '2':
      reason = "incoming ring detected";
      break;
    case '3':
      reason = "no carrier";
      break;
    case '4':
      reason = "error";
      break;
    case '6':
      reason = "no dial-tone";
      break;
    case '7':
      reason = "busy";
      break;
    case '8':
      reason = "no answer";
      break;
    default:
      report(ERR_FNAME, ERR_ERROR, 0, 0,
             "modem '%s': unexpected response '%s' (while dialing) '%s'", x.dev.c_str(),
             str_debugstr(x.reply, x.n).c_str(), x.cmd.c_str());
      return 0;
  }
  report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': %s (while dialing) '%s'", x.dev.c_str(), reason,
         x.cmd.c_str());
  return 0;
}

int com_modemop(int* comfd, const char* command, int ms) {
  static constexpr char ERR_FNAME[] = "com_modemop";
  exchange x;
  if (!x.run(ERR_FNAME, comfd, command, ms)) return 0;
  if (x.n <= 0) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': no response from '%s'", x.dev.c_str(),
           x.cmd.c_str());
    return 0;
  }
  if (x.reply[0] == '0') return 1;
  report(ERR_FNAME, ERR_ERROR, 0, 0, "modem '%s': unexpected response '%s' from '%s'",
         x.dev.c_str(), str_debugstr(x.reply, x.n).c_str(), x.cmd.c_str());
  return 0;
}
