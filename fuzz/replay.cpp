// Runs a fuzz target's entry point over every file of the directories (or
// the files) named, once each, in name order: the seeds as test cases in
// builds without libFuzzer. A target that finds a fault aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const char* arg) {
  std::vector<fs::path> files;
  if (!fs::is_directory(arg)) return {fs::path(arg)};
  for (const fs::directory_entry& e : fs::directory_iterator(arg))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int ran = 0;
  for (int i = 1; i < argc; i++) {
    if (!fs::exists(argv[i])) {
      std::fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
      return 1;
    }
    for (const fs::path& p : inputs(argv[i])) {
      std::ifstream f(p, std::ios::binary);
      // A fuzzer that runs meanwhile replaces inputs it has shortened.
      if (!f && !fs::exists(p)) continue;
      std::vector<uint8_t> data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
      if (!f.eof() && f.fail()) {
        std::fprintf(stderr, "replay: %s: cannot read\n", p.c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ran++;
    }
  }
  if (ran == 0) {
    std::fprintf(stderr, "replay: no input\n");
    return 1;
  }
  std::printf("%d passed, 0 failed\n", ran);
  return 0;
}
