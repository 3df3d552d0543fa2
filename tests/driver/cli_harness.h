// Runs the real binary as a user would and captures what it says.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace longdup::test {

namespace fs = std::filesystem;

struct cli_result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q.append("'\\''");
    else q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs a shell command line; returns its exit status, 128 + N when killed
// by signal N.
inline int sh(const std::string& cmd) {
  int raw = std::system(("sh -c " + quote(cmd)).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Whether a tool the test needs is on PATH.
inline bool have(const char* tool) { return sh(std::string("command -v ") + tool + " >/dev/null") == 0; }

// n reproducible bytes without structure.
inline std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A scratch directory per test, removed afterwards.
struct scratch {
  fs::path dir;
  scratch() {
    char tmpl[] = "/tmp/longdup-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~scratch() { fs::remove_all(dir); }
  fs::path operator/(const std::string& name) const { return dir / name; }

  cli_result run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") const {
    std::string cmd = quote(LONGDUP_BIN);
    for (const std::string& a : args) cmd.append(" ").append(quote(a));
    cmd.append(" <").append(quote(stdin_path));
    cmd.append(" >").append(quote(dir / ".stdout"));
    cmd.append(" 2>").append(quote(dir / ".stderr"));
    int raw = std::system(cmd.c_str());
    cli_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = slurp(dir / ".stdout");
    r.err = slurp(dir / ".stderr");
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return r;
  }
};

// The run's temporaries left anywhere under the scratch directory.
inline int temporaries(const scratch& t) {
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(t.dir))
    n += e.path().filename().string().find(".longdup-tmp-") != std::string::npos;
  return n;
}

}  // namespace longdup::test
