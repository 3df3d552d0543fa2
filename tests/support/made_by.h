// Files that other programs make (gzip, python3's zipfile and zlib), for
// the tests that must tell them from longdup streams.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace longdup::test {

// What the shell command `cmd` writes on its standard output, run in a
// scratch directory that holds `input` as the file data.txt; empty when the
// command fails or is missing.
inline std::vector<uint8_t> made_by(const std::string& cmd, const std::vector<uint8_t>& input) {
  char tmpl[] = "/tmp/longdup-made-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::filesystem::path dir = tmpl;
  {
    std::ofstream f(dir / "data.txt", std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::vector<uint8_t> out;
  FILE* p = popen(("cd '" + dir.string() + "' && " + cmd).c_str(), "r");
  if (p) {
    // On the heap: a test calls this between coder runs, and the stack
    // below the caller is where a run's coroutine was.
    std::vector<uint8_t> buf(65536);
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (pclose(p) != 0) out.clear();
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Numbered lines of text with stretches of random bytes between them:
// deflate gives it dynamic blocks, copies and literals alike.
inline std::vector<uint8_t> text_and_noise(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> v;
  uint32_t x = seed;
  for (int line = 0; v.size() < n; line++) {
    std::string s =
        "line " + std::to_string(line) + ": the quick brown fox, " + std::to_string(line * 7919 % 1000) + "\n";
    v.insert(v.end(), s.begin(), s.end());
    if (line % 16 == 15) {
      for (int i = 0; i < 64; i++) {
        x = x * 1664525u + 1013904223u;
        v.push_back(static_cast<uint8_t>(x >> 24));
      }
    }
  }
  v.resize(n);
  return v;
}

}  // namespace longdup::test
