// Administration utility: the usage and the expanded help.
#include <cstdio>
#include <cstdlib>

#include "util/util.h"

namespace {

// The table words of -compile, in the order the usage lists them.
constexpr const char* COMPILE_TABLES = "rule|device|alias|region|filter";

}  // namespace

// Prints the command syntax on standard output and, when asked, a description of commands,
// arguments and exit statuses on standard error. A command-line error goes through the second
// function, which prints the same text and then ends the process, so its caller never gets control
// back. The texts are fixed except for the program name, the table words and the status numbers,
// which come from constants.
void util_usage(int expanded) {
  const char* p = UTIL_PROGRAM;
  std::printf("Usage:\n");
  std::printf("\t%s -t tty command\n", p);
  std::printf("\t%s -tx tty command\n", p);
  // The rates listed here and for -tapd repeat the words of TAP_RATES in util_devtest.cpp. taptest
  // compares the argument with those words exactly and ends with status 1 on any other, so both
  // places must change together.
  std::printf("\t%s -tapm tty modeminit [300|1200|2400|9600|19200] dial passwd pin msg\n", p);
  // A leased line has no modem dialogue: taptest skips the initialization and the dialling when
  // dialout is 0, hence no modeminit or dial argument.
  std::printf("\t%s -tapd tty [300|1200|2400|9600|19200] passwd pin msg\n", p);
  std::printf("\t%s -snpp host port pin msg\n", p);
  std::printf("\t%s -msgdump filename\n", p);
  std::printf("\t%s -compile %s spooldir [infile]\n", p, COMPILE_TABLES);
  // The decompile line lists the same five words; expdevice is a sixth
  // word the command accepts.
  std::printf("\t%s -decompile %s spooldir [outfile]\n", p, COMPILE_TABLES);
  std::printf("\t%s -is servicename displayname exepathwargs\n", p);
  std::printf("\t%s -rs servicename\n", p);
  std::printf("\t%s -im appname msgdllpath\n", p);
  std::printf("\t%s -rm appname\n", p);
  std::printf("\t%s -ik regpath\n", p);
  std::printf("\t%s -rk regpath\n", p);
  std::printf("\t%s -iv regpath name [str|int] value\n", p);
  std::printf("\t%s -rv regpath name\n", p);
  std::printf("\t%s -gv regpath name\n", p);
  std::printf("\t%s -h\n", p);
  std::printf("\t%s -X\n", p);
  if (!expanded) return;

  // Standard output first, so that the usage stands before the help when
  // both streams go to one terminal.
  std::fflush(stdout);
  FILE* e = stderr;
  std::fprintf(e, "\nCommands:\n");
  std::fprintf(e, "\t-t ...\t\tsend string to tty\n");
  std::fprintf(e, "\t-tx ...\t\tsend string to tty (output debug trace)\n");
  std::fprintf(e, "\t-tapm ...\tdial-out TAP protocol test\n");
  std::fprintf(e, "\t-tapd ...\tlease-line TAP protocol test\n");
  std::fprintf(e, "\t-snpp ...\tSNPP protocol test\n");
  std::fprintf(e, "\t-msgdump ...\tdump message file\n");
  std::fprintf(e, "\t-compile ...\tcompile configuration table\n");
  std::fprintf(e, "\t-decompile ...\tdecompile configuration table\n");
  std::fprintf(e, "\t-is ...\tinstall NT service\n");
  std::fprintf(e, "\t-rs ...\tremove NT service\n");
  std::fprintf(e, "\t-im ...\tinstall NT message DLL\n");
  std::fprintf(e, "\t-rm ...\tremove NT message DLL\n");
  std::fprintf(e, "\t-ik ...\tinstall NT registry key\n");
  std::fprintf(e, "\t-iv ...\tinstall NT registry value\n");
  std::fprintf(e, "\t-rv ...\tremove NT registry value\n");
  std::fprintf(e, "\t-gv ...\tdisplay NT registry value\n");
  std::fprintf(e, "\t-h\t\tshort help\n");
  std::fprintf(e, "\t-X\t\texpanded help\n");
  std::fprintf(e, "\nArguments:\n");
  std::fprintf(e, "\tfilename\tfile name to use\n");
  std::fprintf(e, "\ttty\t\ttty device to test\n");
  // The user types the command without a line end, since ttytest appends the carriage return
  // itself; taptest does the same for modeminit.
  std::fprintf(e, "\tcommand\t\tmodem command, e.g. 'ATI'\n");
  std::fprintf(e, "\tmodeminit\tmodem initialization, e.g. 'ATE0Q0V0X0&D2'\n");
  // taptest puts ATDT in front and a carriage return behind, so the example reaches the modem as
  // ATDT9w5551212 and must not carry a dial command of its own.
  std::fprintf(e, "\tdial\t\tdial number, e.g. '9w5551212'\n");
  std::fprintf(e, "\tpasswd\t\ttap password\n");
  std::fprintf(e, "\tpin\t\tpager id number\n");
  std::fprintf(e, "\tmsg\t\tmessage to send\n");
  std::fprintf(e, "\thost\t\tSNPP host name\n");
  std::fprintf(e, "\tport\t\tSNPP tcp port #\n");
  std::fprintf(e, "\tspooldir\tspooling directory\n");
  std::fprintf(e, "\nReturn Codes:\n");
  // The numbers are printed from the UTIL_EXIT_ constants, so the help follows a change in util.h;
  // the wording beside them does not.
  std::fprintf(e, "\t%d\t%s\n", UTIL_EXIT_OK, "success");
  std::fprintf(e, "\t%d\t%s\n", UTIL_EXIT_ERROR, "error");
  std::fprintf(e, "\t%d\t%s\n", UTIL_EXIT_USAGE, "usage displayed");
}

void util_usageexit(int expanded) {
  util_usage(expanded);
  // std::exit flushes the standard streams, so usage text still buffered is not lost. Nothing here
  // calls util_cleanup.
  std::exit(UTIL_EXIT_USAGE);
}
