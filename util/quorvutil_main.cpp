// quorvutil: the administration utility.
//
//   quorvutil [-x level] command arguments...
//
// One run performs one command (util/util.h).  -x, only as the first
// argument, sets the trace level 0..9 of the utility and every package it
// starts.  Exit status: 0 the command ran to its end, 1 an error ended it,
// 12 the usage was displayed.
#include <cstring>
#include <string_view>

#include "support/str.h"
#include "support/utl_nt.h"
#include "util/util.h"

namespace {

using util_handler = void (*)(char** args);

struct util_command {
  const char* word;
  int minargs;  // arguments after the word
  int maxargs;
  util_handler run;
};

void run_ttytest(char** a) { ttytest(0, a[0], a[1]); }
void run_ttytestx(char** a) { ttytest(1, a[0], a[1]); }
void run_tapm(char** a) { taptest(1, a[0], a[2], a[1], a[3], a[4], a[5], a[6]); }
void run_tapd(char** a) { taptest(0, a[0], a[1], "", "", a[2], a[3], a[4]); }
void run_snpp(char** a) { snpptest(a[0], a[1], a[2], a[3]); }
void run_msgdump(char** a) { util_msgdump(a[0]); }
// Without infile or outfile the table goes through standard input or output.
void run_compile(char** a) { util_compile(a[0], a[1], a[2] ? a[2] : "-"); }
void run_decompile(char** a) { util_decompile(a[0], a[1], a[2] ? a[2] : "-"); }
void run_is(char** a) { util_ntsrvinstall(a[0], a[1], a[2]); }
void run_rs(char** a) { util_ntsrvremove(a[0]); }
void run_im(char** a) { util_ntmsginstall(a[0], a[1]); }
void run_rm(char** a) { util_ntmsgremove(a[0]); }
void run_ik(char** a) { util_ntregkeyinstall(a[0]); }
void run_rk(char** a) { util_ntregkeyremove(a[0]); }
void run_iv(char** a) {
  std::string_view type = a[2];
  if (type != "str" && type != "int") util_usageexit(0);
  util_ntregvalueinstall(a[0], a[1], type == "str" ? UTL_NTREG_EXPANDSZ : UTL_NTREG_DWORD, a[3]);
}
void run_rv(char** a) { util_ntregvalueremove(a[0], a[1]); }
void run_gv(char** a) { util_ntregvalueget(a[0], a[1]); }

// -h and -X take no arguments and ignore any that follow.
const util_command UTIL_COMMANDS[] = {
    {"-t", 2, 2, run_ttytest},       {"-tx", 2, 2, run_ttytestx},
    {"-tapm", 7, 7, run_tapm},       {"-tapd", 5, 5, run_tapd},
    {"-snpp", 4, 4, run_snpp},       {"-msgdump", 1, 1, run_msgdump},
    {"-compile", 2, 3, run_compile}, {"-decompile", 2, 3, run_decompile},
    {"-is", 3, 3, run_is},           {"-rs", 1, 1, run_rs},
    {"-im", 2, 2, run_im},           {"-rm", 1, 1, run_rm},
    {"-ik", 1, 1, run_ik},           {"-rk", 1, 1, run_rk},
    {"-iv", 4, 4, run_iv},           {"-rv", 2, 2, run_rv},
    {"-gv", 2, 2, run_gv},
};

const util_command* find_command(const char* word) {
  for (const util_command& c : UTIL_COMMANDS)
    if (std::strcmp(c.word, word) == 0) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) util_usageexit(0);

  // The level is read before any package starts, since every package
  // starts with it.
  int level = 0;
  int first = 1;
  if (std::strcmp(argv[1], "-x") == 0) {
    if (argc < 3 || !str_toint(argv[2], &level) || level < 0 || level > 9) util_usageexit(0);
    first = 3;
  }
  if (first >= argc) util_usageexit(0);
  const char* word = argv[first];
  char** args = argv + first + 1;
  const int nargs = argc - first - 1;

  if (std::strcmp(word, "-h") == 0) util_usageexit(0);
  if (std::strcmp(word, "-X") == 0) util_usageexit(1);
  const util_command* command = find_command(word);
  if (command == nullptr || nargs < command->minargs || nargs > command->maxargs) util_usageexit(0);

  util_init(level);
  command->run(args);
  util_cleanup();
  return UTIL_EXIT_OK;
}
