// The web interface per HTTP request: one whole quorvweb run (process
// start, option files, three listings of a 1,000-person device table read
// from the spool directory's cache, the page through its temporary file),
// beside a CGI of the same process-start cost that prints a static page of
// the same size (/bin/cat of a file holding the page).  The ratio is what
// the web program itself costs a request.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df_io.h"

namespace {

namespace fs = std::filesystem;

struct Site {
  std::string dir, program, page;
  std::vector<std::string> env;
};

std::string bin_dir() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  // <build>/bench/bench_quorvweb -> <build>/BIN
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "BIN";
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Removes the benchmark's directory when the program ends.
struct DirGuard {
  std::string dir;
  ~DirGuard() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A home, a spool directory with device.cache of 1,000 persons, and a page
// template with three device listings.
Site& site() {
  static Site s = [] {
    Site st;
    char templ[] = "/tmp/qwbench.XXXXXX";
    st.dir = mkdtemp(templ);
    for (const char* d : {"home", "spool", "html", "tmp", "root"})
      fs::create_directory(st.dir + "/" + d);
    err_init("bench", 0, stderr, "", "", "", "", "", "", nullptr);
    str_init(0);
    utl_init(0);
    fil_init(0);
    dmn_init(0);
    hash_init(0);
    df_init(0, 2);
    pag_init(0);
    pag_client_mode = 1;
    std::string rows;
    for (int i = 0; i < 1000; ++i)
      rows += "p" + std::to_string(100000 + i) + " person name='Person " + std::to_string(i) +
              "' driver=tapm number=555" + std::to_string(1000 + i) +
              " pin=" + std::to_string(1000000 + i) + "\n";
    write_text(st.dir + "/device.txt", rows);
    if (df_read(pag_table_device, (st.dir + "/device.txt").c_str()) != 0 ||
        !pag_write((st.dir + "/spool").c_str(), "device.cache", pag_table_device, nullptr))
      std::abort();
    write_text(st.dir + "/home/quorv.cf", "server 127.0.0.1\ntcpport 1\nspooldir " + st.dir +
                                              "/spool\nhtmldir " + st.dir + "/html\ntempdir " +
                                              st.dir + "/tmp\n");
    write_text(st.dir + "/html/B.HTM",
               "\n<HTML><BODY>\n"
               "<SELECT><$listtable table=device format='<OPTION VALUE=\"%deviceid%\">%deviceid% "
               "%name%\n' sort=deviceid></SELECT>\n"
               "<SELECT><$listtable table=device format='<OPTION VALUE=\"%$linenum%\">%name%\n' "
               "filter=display=^person$></SELECT>\n"
               "<TABLE><$listtable table=device format='<TR><TD>%deviceid%</TD><TD>%number%</TD>"
               "<TD>%pin%</TD></TR>\n'></TABLE>\n"
               "</BODY></HTML>\n");
    st.program = bin_dir() + "/quorvweb";
    st.env = {"REQUEST_METHOD=GET", "QUERY_STRING=$template=B", "SCRIPT_NAME=/cgi-bin/quorvweb",
              "QUORV_PLATFORM_ROOT=" + st.dir + "/root"};
    return st;
  }();
  static DirGuard guard{s.dir};
  return s;
}

// Runs a program with the environment, its standard output into a file;
// the exit status.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_quorvweb_three_listings(benchmark::State& state) {
  Site& s = site();
  const std::string out = s.dir + "/page.out";
  for (auto _ : state)
    if (run({s.program, "-H", s.dir + "/home"}, s.env, out) != 0)
      state.SkipWithError("quorvweb failed");
  state.counters["page_bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_quorvweb_three_listings)->Unit(benchmark::kMillisecond);

// The baseline: a CGI that prints the same page from a file.
void BM_static_page_same_size(benchmark::State& state) {
  Site& s = site();
  const std::string page = s.dir + "/page.out", out = s.dir + "/static.out";
  if (!fs::exists(page)) run({s.program, "-H", s.dir + "/home"}, s.env, page);
  for (auto _ : state)
    if (run({"/bin/cat", page}, s.env, out) != 0) state.SkipWithError("cat failed");
  state.counters["page_bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_static_page_same_size)->Unit(benchmark::kMillisecond);

}  // namespace
