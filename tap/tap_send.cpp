// Pages and close-out: tap_send sends one block with its resend rules,
// tap_closesession ends the transaction.
#include <string>

#include "tap/tap.h"
#include "tap/tap_internal.h"

namespace {

// Sends pages and the closing EOT over an open session and turns the service's reply code into a
// result. send_page and close_session do the work for both forms of the public calls; comfd is
// null when the caller brought its own tap_line, and then there is no index to check. Both rely on
// tap_havesession and tap_parity as a successful opening left them. Sending leaves that state
// alone, so pages can follow one another until close_session clears the flag.
constexpr int PAGE_TRANSMISSIONS = 3;
constexpr char PAGE_REPLIES[] = {TAP_ACK, TAP_EOT, TAP_NAK, TAP_RS, '\0'};
// ACK and NAK are not listed, so a late answer to a page is skipped and does not end the
// close-out.
constexpr char CLOSEOUT_REPLIES[] = {TAP_EOT, TAP_RS, '\0'};

int send_page(int* comfd, tap_line& line, const char* service, const char* pin,
              const char* message) {
  static constexpr char ERR_FNAME[] = "tap_send";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  tap_detail::checknull(ERR_FNAME, pin);
  tap_detail::checknull(ERR_FNAME, message);
  // Every text shows the page as it goes out, so that a control character
  // in a message cannot break a log line either.
  const std::string pin_text = tap_detail::wire_text(pin);
  const std::string msg_text = tap_detail::wire_text(message);
  // These pointers hold as long as the two strings above are neither changed nor destroyed, which
  // is to the end of the function.
  const char* msg = msg_text.c_str();
  const char* pn = pin_text.c_str();
  if (tap_debug > 8)
    sup_trace(ERR_FNAME, "comfd:%d, service:'%s', pin:'%s', msg:'%s'", comfd ? *comfd : -1, service,
              pn, msg);
  if (comfd != nullptr && !tap_detail::index_ok(ERR_FNAME, *comfd)) return TAP_IOERROR;
  // Checked before anything is written, because without an opening tap_parity need not suit the
  // service.
  if (!tap_havesession) {
    tap_detail::log(ERR_FNAME, ERR_INTERNAL, "no session");
    return TAP_IOERROR;
  }

  if (tap_debug > 0)
    tap_detail::log(ERR_FNAME, ERR_NOTICE, "sending '%s' to pager '%s' (service '%s')", msg, pn,
                    service);
  // Built once from the raw texts, so a resend carries the same bytes and checksum. tap_block
  // blanks control characters by the same rule as wire_text, which keeps the logged text equal to
  // the sent one.
  const std::string block = tap_block(pin, message);
  // Silence and NAK draw on the same three transmissions: a time-out, a NAK and then an ACK still
  // give TAP_OK. A service that stays silent throughout holds the call for about 3 x 30 = 90
  // seconds.
  for (int transmission = 1; transmission <= PAGE_TRANSMISSIONS; ++transmission) {
    // A failed write ends the page at once; only missing answers and NAKs are tried again.
    if (!line.write(block, tap_parity, false)) return TAP_IOERROR;
    tap_detail::reply reply;
    if (!tap_detail::await_reply(line, service, tap_detail::PAGE_MS, PAGE_REPLIES, reply)) {
      tap_detail::log(ERR_FNAME, ERR_ERROR, "send timeout: msg '%s' pin '%s' service '%s'", msg, pn,
                      service);
      continue;
    }
    if (!reply.cr_follows() && tap_debug > 0)
      tap_detail::log(ERR_FNAME, ERR_WARNING, "missing <CR> (send): msg '%s' pin '%s' service '%s'",
                      msg, pn, service);
    switch (reply.code()) {
      case TAP_ACK:
        if (tap_debug > 0)
          tap_detail::log(ERR_FNAME, ERR_NOTICE, "msg '%s' pin '%s' service '%s' accepted", msg, pn,
                          service);
        return TAP_OK;
      case TAP_NAK:
        tap_detail::log(ERR_FNAME, ERR_WARNING, "checksum error: msg '%s' pin '%s' service '%s'",
                        msg, pn, service);
        continue;
      case TAP_RS:
        tap_detail::log(ERR_FNAME, ERR_ERROR, "message abandoned: msg '%s' pin '%s' service '%s'",
                        msg, pn, service);
        return TAP_ABANDONED;
      case TAP_EOT:
        tap_detail::log(ERR_FNAME, ERR_ERROR, "forced disconnect: msg '%s' pin '%s' service '%s'",
                        msg, pn, service);
        return TAP_DISCONNECT;
      // A NUL ends up here, since tap_scan stops at it without its being in PAGE_REPLIES.
      default:
        tap_detail::log(ERR_FNAME, ERR_INTERNAL,
                        "unexpected message status code 0x%x from service '%s'",
                        static_cast<unsigned char>(reply.code()), service);
        return TAP_IOERROR;
    }
  }
  // The count names the transmission that was not made.
  tap_detail::log(ERR_FNAME, ERR_ERROR, "too many send trys (%d): msg '%s' pin '%s' service '%s'",
                  PAGE_TRANSMISSIONS + 1, msg, pn, service);
  return TAP_IOERROR;
}

int close_session(int* comfd, tap_line& line, const char* service, int hangup) {
  static constexpr char ERR_FNAME[] = "tap_closesession";
  tap_needinit(ERR_FNAME);
  tap_detail::checknull(ERR_FNAME, service);
  if (tap_debug > 8)
    sup_trace(ERR_FNAME, "comfd:%d, service:'%s', hangup:%d", comfd ? *comfd : -1, service, hangup);
  if (comfd != nullptr && !tap_detail::index_ok(ERR_FNAME, *comfd)) return 0;
  if (!tap_havesession) {
    tap_detail::log(ERR_FNAME, ERR_INTERNAL, "no session");
    return 0;
  }

  // The session ends here whatever the service answers.
  tap_havesession = false;
  if (hangup) return 1;  // the caller drops the line instead
  // The braces matter: they make a string of the two characters EOT and CR. With parentheses the
  // EOT, value 4, would be taken as a count and give four CRs.
  if (!line.write(std::string{TAP_EOT, TAP_CR}, tap_parity, false)) return 0;
  tap_detail::reply reply;
  // On a time-out the result is 0 but the session is already over, so a second close would only
  // log "no session".
  if (!tap_detail::await_reply(line, service, tap_detail::CLOSEOUT_MS, CLOSEOUT_REPLIES, reply)) {
    if (tap_debug > 0)
      tap_detail::log(ERR_FNAME, ERR_WARNING, "closeout timeout for service '%s'", service);
    return 0;
  }
  if (!reply.cr_follows() && tap_debug > 0)
    tap_detail::log(ERR_FNAME, ERR_WARNING, "missing <CR> (closeout) for service '%s'", service);
  switch (reply.code()) {
    case TAP_EOT:
      if (tap_debug > 1)
        tap_detail::log(ERR_FNAME, ERR_NOTICE, "transaction complete for service '%s'", service);
      return 1;
    case TAP_RS:
      tap_detail::log(ERR_FNAME, ERR_WARNING, "unexpected transaction error for service '%s'",
                      service);
      return 0;
    default:
      tap_detail::log(ERR_FNAME, ERR_WARNING,
                      "unexpected transaction code '0x%x' from service '%s'",
                      static_cast<unsigned char>(reply.code()), service);
      return 0;
  }
}

}  // namespace

// Replaces one character by one, so the length stays: "A\nB" becomes "A B" and an empty text stays
// empty. The text must not be null, which is why send_page checks its parameters first.
std::string tap_detail::wire_text(const char* text) {
  std::string out(text);
  for (char& c : out) c = tap_blockchar(c);
  return out;
}

int tap_send(int* comfd, const char* service, const char* pin, const char* message) {
  static constexpr char ERR_FNAME[] = "tap_send";
  tap_needinit(ERR_FNAME);
  // A null comfd would look like the tap_line form to send_page and skip the index check, and the
  // tap_comline would then dereference it.
  tap_detail::checknull(ERR_FNAME, comfd);
  tap_comline line(comfd);
  return send_page(comfd, line, service, pin, message);
}

int tap_send(tap_line& line, const char* service, const char* pin, const char* message) {
  return send_page(nullptr, line, service, pin, message);
}

int tap_closesession(int* comfd, const char* service, int hangup) {
  static constexpr char ERR_FNAME[] = "tap_closesession";
  tap_needinit(ERR_FNAME);
  // Has to come before close_session, which takes a null comfd as a sign that there is no slot.
  tap_detail::checknull(ERR_FNAME, comfd);
  tap_comline line(comfd);
  return close_session(comfd, line, service, hangup);
}

int tap_closesession(tap_line& line, const char* service, int hangup) {
  return close_session(nullptr, line, service, hangup);
}
