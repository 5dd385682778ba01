// Session opening: tap_login, tap_goahead and tap_opensession, which runs
// the ID prompt, the log-in and the go-ahead in turn.
#include <string>

#include "tap/tap.h"
#include "tap/tap_internal.h"

namespace {

// Takes a connected line through prompt, log-in and go-ahead, and marks the session open only once
// all three have succeeded. The slot forms wrap the caller's index in a tap_comline and hand on to
// the code that works on a tap_line. The steps write with the shared tap_parity, so a step called
// alone uses whatever value is there at the time. Replies to the log-in and the go-ahead come
// through await_reply, which logs and passes over text lines until a wanted code turns up.
constexpr int LOGIN_ATTEMPTS = 3;
// The closing NUL is needed: tap_scan searches the list with strchr, which would otherwise run
// past the array.
constexpr char LOGIN_REPLIES[] = {TAP_ACK, TAP_EOT, TAP_NAK, '\0'};
constexpr char GOAHEAD_CODES[] = {TAP_ESC, '\0'};

// The checks and the work of tap_opensession; comfd is the caller's slot
// index when the line is one of the serial package, else nullptr.
int open_session(int* comfd, tap_line& line, const char* service, const char* prefix,
                 const char* type, const char* password, int parity) {
  static constexpr char ERR_FNAME[] = "tap_opensession";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  tap_detail::checknull(ERR_FNAME, prefix);
  tap_detail::checknull(ERR_FNAME, type);
  tap_detail::checknull(ERR_FNAME, password);
  if (parity < 0 || parity > 2)
    sup_internal(ERR_FNAME, "invalid 'parity' parameter value %d", parity);
  if (tap_debug > 8)
    sup_trace(ERR_FNAME, "comfd:%d, service:'%s', prefix:'%s', type:'%s', password:'%s', parity:%d",
              comfd ? *comfd : -1, service, prefix, type, ERR_SECRET_MASK, parity);
  if (comfd != nullptr && !tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  if (tap_havesession) {
    // The open session keeps its parity: nothing is changed.
    tap_detail::log(ERR_FNAME, ERR_INTERNAL, "previous session still active");
    return 0;
  }

  // Set before the first step, since the prompt and the log-in write with it. A failed step leaves
  // the value in place, and the next opening overwrites it.
  tap_parity = parity;
  if (!tap_idprompt(line, service)) return 0;
  if (!tap_login(line, service, prefix, type, password)) return 0;
  if (!tap_goahead(line, service)) return 0;
  // Set last, so that after a failed step the caller can open again without a close.
  tap_havesession = true;
  return 1;
}

}  // namespace

int tap_opensession(int* comfd, const char* service, const char* prefix, const char* type,
                    const char* password, int parity) {
  static constexpr char ERR_FNAME[] = "tap_opensession";
  tap_needinit(ERR_FNAME);
  // Checked here and not in open_session, where a null comfd is the normal case of a tap_line
  // caller.
  tap_detail::checknull(ERR_FNAME, comfd);
  tap_comline line(comfd);
  return open_session(comfd, line, service, prefix, type, password, parity);
}

int tap_opensession(tap_line& line, const char* service, const char* prefix, const char* type,
                    const char* password, int parity) {
  return open_session(nullptr, line, service, prefix, type, password, parity);
}

int tap_login(int* comfd, const char* service, const char* prefix, const char* type,
              const char* password) {
  static constexpr char ERR_FNAME[] = "tap_login";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, comfd);
  if (!tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  tap_comline line(comfd);
  return tap_login(line, service, prefix, type, password);
}

int tap_login(tap_line& line, const char* service, const char* prefix, const char* type,
              const char* password) {
  static constexpr char ERR_FNAME[] = "tap_login";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  tap_detail::checknull(ERR_FNAME, prefix);
  tap_detail::checknull(ERR_FNAME, type);
  tap_detail::checknull(ERR_FNAME, password);
  if (tap_debug > 8)
    sup_trace(ERR_FNAME, "service:'%s', prefix:'%s', type:'%s', password:'%s'", service, prefix,
              type, ERR_SECRET_MASK);

  // With prefix "PG" and type "1" the bytes are ESC, "PG1", the password and CR. The sum starts
  // with a std::string so that each + joins text; a char added to a const char* would move the
  // pointer instead.
  const std::string login = std::string(1, TAP_ESC) + prefix + type + password + TAP_CR;
  // Only a NAK leads to another round. A failed write, a time-out, an EOT or an unknown code ends
  // the log-in at once.
  for (int attempt = 1; attempt <= LOGIN_ATTEMPTS; ++attempt) {
    // A secret write: the serial package traces the mask, not the password.
    if (!line.write(login, tap_parity, true)) return 0;
    tap_detail::reply reply;
    // The time-out holds for each character and starts afresh with each comment line, so a service
    // that keeps sending text can hold this call longer than 20 seconds.
    if (!tap_detail::await_reply(line, service, tap_detail::LOGIN_MS, LOGIN_REPLIES, reply)) {
      tap_detail::log(ERR_FNAME, ERR_ERROR, "login timeout for service '%s'", service);
      return 0;
    }
    // A missing CR is only worth a warning; the code alone decides the result.
    if (!reply.cr_follows())
      tap_detail::log(ERR_FNAME, ERR_WARNING, "missing <CR> (login) for service '%s'", service);
    switch (reply.code()) {
      case TAP_ACK:
        if (tap_debug > 1)
          tap_detail::log(ERR_FNAME, ERR_NOTICE, "login accepted for service '%s'", service);
        return 1;
      case TAP_NAK:
        tap_detail::log(ERR_FNAME, ERR_WARNING, "login rejected for service '%s'", service);
        // Inside the switch, continue belongs to the for loop and starts the next attempt.
        continue;
      case TAP_EOT:
        tap_detail::log(ERR_FNAME, ERR_ERROR, "forced disconnect for service '%s'", service);
        return 0;
      // Reached for a NUL, at which tap_scan stops although LOGIN_REPLIES does not list it as a
      // code.
      default:
        tap_detail::log(ERR_FNAME, ERR_ERROR, "unexpected control code '0x%x' for service '%s'",
                        static_cast<unsigned char>(reply.code()), service);
        return 0;
    }
  }
  tap_detail::log(ERR_FNAME, ERR_ERROR, "too many login failures (%d) for service '%s'",
                  LOGIN_ATTEMPTS, service);
  return 0;
}

int tap_goahead(int* comfd, const char* service) {
  static constexpr char ERR_FNAME[] = "tap_goahead";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, comfd);
  if (!tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  tap_comline line(comfd);
  return tap_goahead(line, service);
}

int tap_goahead(tap_line& line, const char* service) {
  static constexpr char ERR_FNAME[] = "tap_goahead";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  if (tap_debug > 8) sup_trace(ERR_FNAME, "service:'%s'", service);

  tap_detail::reply reply;
  // ESC is the only code asked for, so an ACK, NAK or EOT that comes first is skipped like other
  // control characters and the wait goes on.
  if (!tap_detail::await_reply(line, service, tap_detail::GOAHEAD_MS, GOAHEAD_CODES, reply)) {
    tap_detail::log(ERR_FNAME, ERR_ERROR, "go-ahead timeout for service '%s'", service);
    return 0;
  }
  // The scan also stops at a NUL, which is no go-ahead however it goes on.
  if (reply.code() != TAP_ESC) {
    tap_detail::log(ERR_FNAME, ERR_ERROR, "unexpected control code '0x%x' for service '%s'",
                    static_cast<unsigned char>(reply.code()), service);
    return 0;
  }
  // The rest of the sequence must stand on the same line as the ESC. Past the end after() gives
  // -1, which matches no character. For ESC [ CR, after(1) is '[' but after(2) is the CR, so the
  // missing 'p' is reported.
  if (reply.after(1) != '[') {
    tap_detail::log(ERR_FNAME, ERR_ERROR, "missing '[' in go-ahead for service '%s'", service);
    return 0;
  }
  if (reply.after(2) != 'p') {
    tap_detail::log(ERR_FNAME, ERR_ERROR, "missing 'p' in go-ahead for service '%s'", service);
    return 0;
  }
  if (reply.after(3) != TAP_CR) {
    tap_detail::log(ERR_FNAME, ERR_ERROR, "missing <CR> (go-ahead) for service '%s'", service);
    return 0;
  }
  if (tap_debug > 1)
    tap_detail::log(ERR_FNAME, ERR_NOTICE, "got go-ahead for service '%s'", service);
  return 1;
}
