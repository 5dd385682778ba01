// quorv command line: setting options first, then one action option that
// ends option reading; whatever follows it are the action's arguments.
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "client/client.h"
#include "paging/pag_schema.h"
#include "support/err.h"
#include "support/str.h"

namespace {

// The leading "+" stops at the first operand (the form without an action
// option), as a non-permuting getopt does.
constexpr char QUORV_OPTIONS[] = "+p:S:r:R:x:qskKMmn:d:tiT:A:D:LUI:hX";

// The five configuration tables in request order: an edit or listing code
// is the first code of its kind plus the table's place here.
constexpr const char* TABLE_WORDS[] = {"rule", "device", "alias", "region", "filter"};

// The table words of -T beyond the five tables.
struct local_table {
  const char* word;
  int action;
};
constexpr local_table LOCAL_TABLES[] = {
    {"cregion", CMD_LISTCREGION},
    {"person", CMD_LISTPERSON},
    {"service", CMD_LISTSERVICE},
    {"expalias", CMD_LISTEXPALIAS},
};

// The place of a configuration table word, -1 for any other word.
int table_place(std::string_view word) {
  for (int i = 0; i < 5; ++i)
    if (word == TABLE_WORDS[i]) return i;
  return -1;
}

// The settings seen before the action option, for the action's refusals.
struct seen_options {
  bool port = false, region = false, receipt = false, quiet = false, noheader = false;
};

// What one action option accepts.
struct action_rule {
  char option;  // 0: the form without an action option
  int action;
  int minargs, maxargs;  // maxargs -1: no upper limit
  bool receipt_ok, quiet_ok, noheader_ok, after_port_region_ok;
};

constexpr int ANY = -1;
constexpr action_rule ACTION_RULES[] = {
    {0, CMD_NEWPERSON, 2, ANY, true, true, false, true},
    {'n', CMD_NEWSERVICE, 2, ANY, true, true, false, true},
    {'d', CMD_NEWMODEM, 2, ANY, true, true, false, true},
    {'t', CMD_NEWTOUCH, 2, ANY, true, true, false, true},
    {'i', CMD_NEWPROMPT, 0, 0, true, true, false, true},
    {'k', pag_code(pag_msgaction::killmsg), 1, ANY, false, true, false, false},
    {'K', pag_code(pag_msgaction::killegroup), 1, ANY, false, true, false, false},
    {'M', pag_code(pag_msgaction::listmsgall), 0, 0, false, false, true, true},
    {'m', pag_code(pag_msgaction::listmsgown), 0, 0, false, false, true, true},
    {'T', 0, 0, 0, false, false, true, true},
    {'A', pag_code(pag_msgaction::addrule), 2, 2, false, true, true, true},
    {'D', pag_code(pag_msgaction::deleterule), 1, 1, false, true, true, true},
    {'L', pag_code(pag_msgaction::lock), 0, 0, false, true, true, true},
    {'U', pag_code(pag_msgaction::unlock), 0, 0, false, true, true, true},
    {'I', pag_code(pag_msgaction::daemonstatus), 0, 0, false, true, true, true},
};

const action_rule* find_rule(char option) {
  for (const action_rule& r : ACTION_RULES)
    if (r.option == option) return &r;
  return nullptr;
}

// A line argument: an integer of at least min, else the short help.
int line_argument(const std::string& text, int min) {
  int value = 0;
  if (!str_toint(text.c_str(), &value) || value < min) usage(0);
  return value;
}

[[noreturn, gnu::format(printf, 1, 2)]] void option_error(const char* fmt, ...) {
  static constexpr char ERR_FNAME[] = "cmd_readargs";
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(ERR_FNAME, ERR_ERROR, 0, 0, 1, QUORV_EXIT_USAGE, fmt, ap);
  va_end(ap);
  err_fatalend(QUORV_EXIT_USAGE);
}

// Sets cmd_action and the action's own settings from the option argument
// and the arguments after it; checks the counts first, the words after.
void take_action(const action_rule& rule, const char* optarg_text) {
  const int nargs = static_cast<int>(cmd_args.size());
  if (nargs < rule.minargs || (rule.maxargs != ANY && nargs > rule.maxargs)) usage(0);
  cmd_action = rule.action;
  switch (rule.option) {
    case 'n':
      cmd_service = optarg_text;
      break;
    case 'd':
      cmd_number = optarg_text;
      break;
    case 'T': {
      int place = table_place(optarg_text);
      if (place >= 0) {
        cmd_action = pag_code(pag_msgaction::listrule) + place;
        break;
      }
      for (const local_table& l : LOCAL_TABLES) {
        if (std::strcmp(l.word, optarg_text) == 0) {
          cmd_action = l.action;
          return;
        }
      }
      option_error("invalid table '%s'", optarg_text);
    }
    case 'A':
    case 'D': {
      cmd_line = line_argument(cmd_args[0], rule.option == 'A' ? -4 : 1);
      if (rule.option == 'A') cmd_rule = cmd_args[1];
      int place = table_place(optarg_text);
      if (place < 0) option_error("invalid table '%s'", optarg_text);
      cmd_action = rule.action + place;
      break;
    }
    case 'I':
      if (std::strcmp(optarg_text, "daemon") != 0)
        option_error("invalid info type '%s'", optarg_text);
      break;
    default:
      break;
  }
}

}  // namespace

void cmd_readargs(int argc, char** argv) {
  seen_options seen;
  opterr = 0;  // an unknown option or a missing argument gives the help, nothing else
  optind = 1;
  const action_rule* rule = nullptr;
  const char* actionarg = nullptr;
  bool grouped = false;  // the action option was followed by more letters in its word

  while (rule == nullptr) {
    const int before = optind;
    int c = getopt(argc, argv, QUORV_OPTIONS);
    if (c == -1) break;
    switch (c) {
      case 'p':
        if (!str_toint(optarg, &cmd_port) || cmd_port < 0)
          option_error("invalid port number '%s'", optarg);
        seen.port = true;
        break;
      case 'S':
        cmd_server = optarg;
        break;
      case 'r':
        cmd_region = optarg;
        seen.region = true;
        break;
      case 'R':
        cmd_receipt = optarg;
        seen.receipt = true;
        break;
      case 'x':
        if (!str_toint(optarg, &cmd_debug)) usage(0);
        if (cmd_debug < 0 || cmd_debug > 9) option_error("invalid debug level %d", cmd_debug);
        break;
      case 'q':
        cmd_quiet = 1;
        seen.quiet = true;
        break;
      case 's':
        cmd_noheader = 1;
        seen.noheader = true;
        break;
      case 'h':
        usage(0);
      case 'X':
        usage(1);
      default:
        rule = find_rule(static_cast<char>(c));
        if (rule == nullptr) usage(0);  // '?': unknown option or missing argument
        actionarg = optarg;
        // getopt stays on a word until its last letter; an action option
        // with letters after it ("-Mq") would hide settings behind the action.
        // (An option with an argument always moves on to the next word.)
        grouped = optind == before;
        break;
    }
  }
  if (grouped) usage(0);
  if (rule == nullptr) rule = find_rule(0);
  for (int i = optind; i < argc; ++i) cmd_args.emplace_back(argv[i]);

  if ((seen.receipt && !rule->receipt_ok) || (seen.quiet && !rule->quiet_ok) ||
      (seen.noheader && !rule->noheader_ok) ||
      ((seen.port || seen.region) && !rule->after_port_region_ok))
    usage(0);
  take_action(*rule, actionarg ? actionarg : "");
}
