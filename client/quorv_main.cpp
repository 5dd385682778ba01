// quorv: the users' command-line access to the paging gateway.
//
//   quorv [-q] [-p port] [-S host] [-r region] [-R receipt] person ... message
//   quorv ... -n service pin ... message | -d modemnumber pin ... message
//   quorv ... -t touchnumber ... message | -i
//   quorv [-q] -k id ... | -K id ...
//   quorv ... -M | -m | -T table | -A table line entry | -D table line
//   quorv ... -L | -U | -I daemon | -h | -X
//
// One run does one thing (client/client.h).  The exit status is the code of
// the last failure, 0 when nothing failed; -h prints the options.
#include "client/client.h"
#include "paging/pag.h"
#include "support/err.h"

namespace {

bool between(int value, pag_msgaction low, pag_msgaction high) {
  return value >= pag_code(low) && value <= pag_code(high);
}

// The message text of a sending form: its last argument, "-" for standard input.
std::string message_text(const std::string& arg) {
  if (arg == "-") return newmsgstdin();
  str_owned fixed;
  pag_fixmsg(arg.c_str(), fixed);
  return fixed;
}

void dispatch() {
  static constexpr char ERR_FNAME[] = "main";
  const int a = cmd_action;
  tableindex table = -1;
  if (between(a, pag_msgaction::killmsg, pag_msgaction::killegroup)) {
    killmsg(a, cmd_args);
  } else if (between(a, pag_msgaction::listmsgall, pag_msgaction::listmsgown)) {
    listmsg(a);
  } else if (between(a, pag_msgaction::listrule, pag_msgaction::listfilter)) {
    listtable(a, 0, table);
  } else if (between(a, pag_msgaction::addrule, pag_msgaction::addfilter) ||
             between(a, pag_msgaction::deleterule, pag_msgaction::deletefilter)) {
    modtable(a, cmd_rule, cmd_line);
  } else if (between(a, pag_msgaction::lock, pag_msgaction::unlock)) {
    locktable(a);
  } else if (a == pag_code(pag_msgaction::daemonstatus)) {
    daemonstatus(a);
  } else if (a == CMD_LISTEXPALIAS) {
    listexpalias();
  } else if (a == CMD_LISTSERVICE || a == CMD_LISTPERSON) {
    listdevice(a);
  } else if (a == CMD_LISTCREGION) {
    listcregion();
  } else if (a == CMD_NEWPROMPT) {
    newmsgprompt();
  } else if (a >= CMD_NEWTOUCH && a <= CMD_NEWPERSON) {
    // The last argument is the text, the ones before it the recipients.
    std::vector<std::string> recipients(cmd_args.begin(), cmd_args.end() - 1);
    newmsg(a, recipients, cmd_service, cmd_number, message_text(cmd_args.back()), cmd_receipt);
  } else {
    quietexit(QUORV_EXIT_IMPOSSIBLE);
    err_logf(ERR_FNAME, ERR_INTERNAL, 0, 0, 1, QUORV_EXIT_IMPOSSIBLE,
             "unexpected field_msg_action value %d", a);
    err_fatalend(QUORV_EXIT_IMPOSSIBLE);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  globinit(argc, argv);
  dispatch();
  globcleanup();
  return rcode;
}
