// quorv new messages: from the arguments, from standard input, or from
// prompts; one request carries one row per recipient.
#include <cstdio>
#include <cstdlib>

#include "client/client.h"
#include "client/client_trace.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/utl.h"

namespace {

// The longest prompt answer kept; the rest of a longer line is dropped.
constexpr int PROMPT_BUFSIZE = 10000;

// One prompt's answer, "" for an empty line.  At the end of the input no
// answer can ever come, so the run ends instead of asking again.
std::string ask(const char* prompt) {
  static constexpr char ERR_FNAME[] = "newmsgprompt";
  static char buf[PROMPT_BUFSIZE];
  bool eof = false;
  int answered = utl_prompt(prompt, buf, sizeof buf, &eof);
  if (eof) {
    std::fputc('\n', stdout);  // the cursor still stands after the prompt
    std::fflush(stdout);
    quorv_fatal(ERR_FNAME, QUORV_EXIT_USAGE, "unexpected end of input");
  }
  return answered ? std::string(buf) : std::string();
}

// Asks until the answer passes the check, reporting each failed answer.
std::string ask_until(const char* prompt, int (*check)(const char*), const char* empty_text,
                      const char* invalid_text) {
  static constexpr char ERR_FNAME[] = "newmsgprompt";
  for (;;) {
    std::string answer = ask(prompt);
    if (check(answer.c_str())) return answer;
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "%s", answer.empty() ? empty_text : invalid_text);
  }
}

int not_empty(const char* text) { return *text != '\0'; }

[[noreturn]] void empty_value(const char* what) {
  static constexpr char ERR_FNAME[] = "newmsg";
  quorv_fatal(ERR_FNAME, QUORV_EXIT_USAGE, "invalid (empty) %s", what);
}

}  // namespace

std::string newmsgstdin() {
  static constexpr char ERR_FNAME[] = "newmsgstdin";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, " ");
  std::string text(QUORV_STDIN_MAX, '\0');
  size_t got = 0;
  while (got < text.size()) {
    size_t n = std::fread(text.data() + got, 1, text.size() - got, stdin);
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  for (char& c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = ' ';
  }
  return text;
}

void newmsg(int action, const std::vector<std::string>& recipients, const std::string& service,
            const std::string& number, const std::string& text, const std::string& receipt) {
  static constexpr char ERR_FNAME[] = "newmsg";
  if (quorv_tracing())
    quorv_trace(ERR_FNAME, "%d,%zu,%s,%s,%s,%s", action, recipients.size(), service.c_str(),
                number.c_str(), text.c_str(), receipt.c_str());
  df_row* templrow = pag_clientnewmsginit(table_msg_template);

  // The environment's receipt address, unless -R gives one.
  std::string sendreceipt;
  if (const char* env = std::getenv("QUORV_RECEIPT")) sendreceipt = env;
  if (!receipt.empty()) sendreceipt = receipt;
  const char* r = sendreceipt.c_str();
  const char* msg = text.c_str();

  df_empty(table_msg_action);
  for (const std::string& to : recipients) {
    const char* id = to.c_str();
    switch (action) {
      case CMD_NEWPERSON:
        if (to.empty()) empty_value("person");
        pag_clientnewmsgperson(table_msg_template, templrow, table_msg_action, id, msg, r);
        break;
      case CMD_NEWSERVICE:
        if (service.empty()) empty_value("service");
        if (to.empty()) empty_value("pin");
        pag_clientnewmsgservice(table_msg_template, templrow, table_msg_action, service.c_str(), id,
                                msg, r);
        break;
      case CMD_NEWMODEM:
        if (number.empty()) empty_value("number");
        if (to.empty()) empty_value("pin");
        pag_clientnewmsgtapm(table_msg_template, templrow, table_msg_action, number.c_str(),
                             pag_code(pag_pagertype::alpha), id, msg, r);
        break;
      case CMD_NEWTOUCH:
        if (to.empty()) empty_value("number");
        pag_clientnewmsgtouch(table_msg_template, templrow, table_msg_action, id, msg, r);
        break;
      default:
        err_logf(ERR_FNAME, ERR_INTERNAL, 0, 0, 1, QUORV_EXIT_IMPOSSIBLE,
                 "unexpected field_msg_action value %d", action);
        err_fatalend(QUORV_EXIT_IMPOSSIBLE);
    }
  }
  df_empty(table_msg_template);

  // The server answers each recipient after alias expansion and splitting
  // with its own row: one line per queued or refused message.
  df_empty(table_msg_response);
  report(pag_clientnewmsgsend(table_msg_action, table_msg_response), 1);
}

void newmsgprompt() {
  static constexpr char ERR_FNAME[] = "newmsgprompt";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, " ");
  int action = CMD_NEWPERSON;
  std::string recipient = ask("Person:");
  std::string service;
  std::string number;
  if (recipient.empty()) {
    service = ask("Message service:");
    if (!service.empty()) {
      action = CMD_NEWSERVICE;
    } else {
      action = CMD_NEWMODEM;
      number =
          ask_until("(Modem access) number:", pag_checknumber, "empty number", "invalid number");
    }
    recipient = ask_until("Pager id number (PIN):", pag_checkpin, "empty pager id number",
                          "invalid pager id number");
  }
  std::string text = ask_until("Message:", not_empty, "empty message", "empty message");
  str_owned fixed;
  pag_fixmsg(text.c_str(), fixed);
  newmsg(action, {recipient}, service, number, fixed, cmd_receipt);
}
