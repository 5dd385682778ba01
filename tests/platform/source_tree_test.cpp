// The layer rule of the source tree, checked on every #include of a
// project header, quoted or in angle brackets:
// platform < support < io < table < paging < tap < the programs (util,
// server, xmit, client, web); the uninstall hook builds on the platform
// layer alone.  A folder includes its own headers and those of the layers
// below it, never above; a test folder what its folder may, plus the test
// helpers of those folders; a benchmark any library and the test helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> layers = {"platform", "support", "io", "table", "paging", "tap"};
const std::set<std::string> programs = {"util", "server", "xmit", "client", "web"};

// The folders whose headers a source folder may include.
std::set<std::string> allowed_for(const std::string& unit) {
  std::set<std::string> allowed;
  if (unit == "uninstall") return {"platform", "uninstall"};
  if (unit == "bench") {
    // Benchmarks measure any library, the programs' included, with the
    // test helpers' peers.
    allowed = {layers.begin(), layers.end()};
    allowed.insert(programs.begin(), programs.end());
    allowed.insert("tests/testlib");
    return allowed;
  }
  for (const std::string& layer : layers) {
    allowed.insert(layer);
    if (layer == unit) return allowed;
  }
  if (programs.count(unit)) {
    allowed.insert(unit);
    return allowed;
  }
  return {};  // a folder the rule does not know
}

// tests/<folder> may include what <folder> may, the test helpers of those
// folders and the shared ones in tests/testlib.
std::set<std::string> allowed_for_tests(const std::string& folder) {
  if (folder == "testlib") return {"platform", "support", "tests/testlib"};
  std::set<std::string> allowed = allowed_for(folder);
  std::set<std::string> helpers = {"tests/testlib"};
  for (const std::string& f : allowed) helpers.insert("tests/" + f);
  allowed.insert(helpers.begin(), helpers.end());
  return allowed;
}

struct source_file {
  fs::path path;     // relative to the source root
  std::string unit;  // "io", "tests/io", ...
};

std::vector<source_file> sources() {
  const fs::path root = QUORV_SOURCE_DIR;
  std::vector<source_file> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    fs::path rel = fs::relative(it->path(), root);
    std::string top = rel.begin()->string();
    // Build folders, the repository and hidden folders hold no sources of ours.
    if (it->is_directory() && it.depth() == 0 && (top.rfind("build", 0) == 0 || top[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = rel.extension().string();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::string unit = top;
    if (top == "tests") {
      auto second = std::next(rel.begin());
      unit = "tests/" + second->string();
    }
    found.push_back({rel, unit});
  }
  return found;
}

// The folder a quoted include names: "io" for "io/dmn.h", "tests/io" for
// "tests/io/dmn_testutil.h"; empty for a name without a folder.
std::string folder_of(const std::string& include) {
  size_t slash = include.find('/');
  if (slash == std::string::npos) return "";
  std::string first = include.substr(0, slash);
  if (first != "tests") return first;
  size_t next = include.find('/', slash + 1);
  return next == std::string::npos ? include : include.substr(0, next);
}

// The project header an #include line names, quoted or in angle brackets
// (the source root is on the include path, so both forms reach it); empty
// for a system header or a line that includes nothing.
std::string included_header(const std::string& line) {
  static const std::regex include_line(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
  std::smatch m;
  if (!std::regex_search(line, m, include_line)) return "";
  std::string name = m[2];
  if (m[1] == "\"") return name;
  std::string first = name.substr(0, name.find('/'));
  bool ours = first == "tests" || first == "bench" || first == "uninstall" ||
              programs.count(first) ||
              std::find(layers.begin(), layers.end(), first) != layers.end();
  return ours && name.find('/') != std::string::npos ? name : "";
}

}  // namespace

TEST(SourceTree, IncludesOfProjectHeadersAreFoundInBothForms) {
  const struct {
    const char* line;
    const char* header;
  } cases[] = {
      {"#include \"io/dmn.h\"", "io/dmn.h"},
      {"  #  include <table/df.h>", "table/df.h"},
      {"#include <tests/testlib/test_env.h>", "tests/testlib/test_env.h"},
      {"#include \"df_store.h\"", "df_store.h"},  // no folder: refused by the rule
      {"#include <sys/stat.h>", ""},
      {"#include <gtest/gtest.h>", ""},
      {"#include <cstdio>", ""},
      {"// #include <io/dmn.h>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(included_header(c.line), c.header) << c.line;
}

TEST(SourceTree, RuleKnowsItsFolders) {
  EXPECT_EQ(allowed_for("io"), (std::set<std::string>{"platform", "support", "io"}));
  EXPECT_EQ(allowed_for("uninstall"), (std::set<std::string>{"platform", "uninstall"}));
  EXPECT_EQ(allowed_for("web").count("util"), 0u) << "no program includes another";
  EXPECT_EQ(allowed_for("web").count("tap"), 1u);
  EXPECT_TRUE(allowed_for("nosuch").empty());
  EXPECT_EQ(folder_of("tests/io/x.h"), "tests/io");
  EXPECT_EQ(folder_of("support/err.h"), "support");
}

TEST(SourceTree, EveryIncludeReachesOnlyItsOwnOrALowerLayer) {
  std::vector<source_file> files = sources();
  ASSERT_FALSE(files.empty());
  int checked = 0;
  for (const source_file& f : files) {
    bool test = f.unit.rfind("tests/", 0) == 0;
    std::set<std::string> allowed =
        test ? allowed_for_tests(f.unit.substr(6)) : allowed_for(f.unit);
    EXPECT_FALSE(allowed.empty()) << f.path << ": folder '" << f.unit
                                  << "' is not in the layer rule";
    std::ifstream in(fs::path(QUORV_SOURCE_DIR) / f.path);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      std::string header = included_header(line);
      if (header.empty()) continue;
      ++checked;
      std::string folder = folder_of(header);
      EXPECT_TRUE(allowed.count(folder))
          << f.path.string() << ":" << lineno << ": " << f.unit << " includes \"" << header << "\"";
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(SourceTree, BenchmarkFilesAreNamedSo) {
  for (const source_file& f : sources()) {
    if (f.unit != "bench" || f.path.extension() != ".cpp") continue;
    std::string name = f.path.stem().string();
    EXPECT_TRUE(name.size() > 6 && name.compare(name.size() - 6, 6, "_bench") == 0)
        << f.path << ": a benchmark file is named <name>_bench.cpp";
  }
}
