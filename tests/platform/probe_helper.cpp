// Test child: writes its signal masks and open descriptors to argv[1], then
// exits with argv[2] (or, with argv[2] "signal", kills itself with argv[3]).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::string out;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
        out += line;
    std::fclose(f);
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    out += "fds:";
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) continue;
      out += " ";
      out += e->d_name;
    }
    out += "\n";
    closedir(d);
  }
  if (std::strcmp(argv[1], "-") != 0) {
    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 101;
    std::fputs(out.c_str(), f);
    std::fclose(f);
  }
  if (std::strcmp(argv[2], "signal") == 0 && argc > 3) {
    raise(std::atoi(argv[3]));
    return 102;
  }
  return std::atoi(argv[2]);
}
