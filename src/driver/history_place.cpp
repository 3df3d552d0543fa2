#include "driver/history_place.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace longdup {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A number of bytes, as the cgroup files hold them; "max" (v2) or a
// missing file read as no limit.
uint64_t bytes_in(const std::string& path) {
  const std::string s = slurp(path);
  unsigned long long v = 0;
  if (std::sscanf(s.c_str(), "%llu", &v) != 1) return UINT64_MAX;
  return v;
}

// The path of the process's cgroup under the hierarchy whose line in
// /proc/self/cgroup has `controllers` ("" for v2's "0::"), or false.
bool cgroup_path(const std::string& self_cgroup, const std::string& controllers, std::string& path) {
  std::istringstream in(self_cgroup);
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string names = line.substr(a + 1, b - a - 1);
    const bool match = controllers.empty() ? names.empty() : ("," + names + ",").find("," + controllers + ",") !=
                                                                   std::string::npos;
    if (!match) continue;
    path = line.substr(b + 1);
    return true;
  }
  return false;
}

uint64_t room_under(uint64_t limit, uint64_t used) {
  if (limit == UINT64_MAX) return UINT64_MAX;
  return limit > used ? limit - used : 0;
}

// No limit set reads as a huge number in v1 (the largest page-aligned
// long); anything past a petabyte is taken for none.
constexpr uint64_t no_limit_v1 = uint64_t{1} << 50;

}  // namespace

uint64_t meminfo_available(const std::string& meminfo) {
  const std::size_t at = meminfo.find("MemAvailable:");
  unsigned long long kib = 0;
  if (at == std::string::npos || std::sscanf(meminfo.c_str() + at, "MemAvailable: %llu kB", &kib) != 1) return 0;
  return uint64_t{kib} << 10;
}

uint64_t cgroup_room(const std::string& self_cgroup, const std::string& root) {
  uint64_t room = UINT64_MAX;
  std::string path;
  // A cgroup's limit and use include its children's; a parent's limit is
  // met first only where the parent is the tighter one, which the v2 file
  // of the process's own cgroup does not show: each level up is asked.
  if (cgroup_path(self_cgroup, "", path)) {
    // Alone, v2 is mounted at the root; beside v1, under unified/.
    const std::string base = std::ifstream(root + "/cgroup.controllers") ? root : root + "/unified";
    for (std::string p = path;; p = p.substr(0, p.rfind('/'))) {
      const std::string dir = base + p;
      const uint64_t max = bytes_in(dir + "/memory.max");
      if (max != UINT64_MAX) room = std::min(room, room_under(max, bytes_in(dir + "/memory.current")));
      if (p.empty() || p == "/") break;
    }
  }
  if (cgroup_path(self_cgroup, "memory", path)) {
    const std::string dir = root + "/memory" + (path == "/" ? "" : path);
    uint64_t limit = bytes_in(dir + "/memory.limit_in_bytes");
    if (limit >= no_limit_v1) limit = UINT64_MAX;
    room = std::min(room, room_under(limit, bytes_in(dir + "/memory.usage_in_bytes")));
  }
  return room;
}

memory_room room_now() {
  const uint64_t available = meminfo_available(slurp("/proc/meminfo"));
  const uint64_t in_cgroup = cgroup_room(slurp("/proc/self/cgroup"), "/sys/fs/cgroup");
  return in_cgroup < available ? memory_room{in_cgroup, true} : memory_room{available, false};
}

uint64_t room_margin(uint64_t room) { return std::max<uint64_t>(room / 4, uint64_t{64} << 20); }

std::string binary_size(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    u++;
  }
  char s[32];
  const char* form = u == 0 || v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s";
  std::snprintf(s, sizeof s, form, v, units[u]);
  return s;
}

namespace {

std::string room_words(const memory_room& r) {
  return binary_size(r.bytes) + (r.cgroup ? " left under the cgroup's memory.max" : " available (MemAvailable)");
}

std::string cap_words(uint64_t cap) { return "--memory=" + std::to_string(cap >> 20) + "M"; }

}  // namespace

history_choice choose_history(uint64_t need, uint64_t cap, const memory_room& room) {
  history_choice c = {false, need, cap, room, ""};
  if (cap && need > cap) {
    c.reason = binary_size(need) + " in memory is above " + cap_words(cap);
    return c;
  }
  if (need > room.bytes || room.bytes - need < room_margin(room.bytes)) {
    c.reason = binary_size(need) + " in memory is more than three quarters of the " + room_words(room);
    return c;
  }
  c.in_memory = true;
  c.reason = binary_size(need) + ", within three quarters of the " + room_words(room);
  if (cap) c.reason += " and within " + cap_words(cap);
  return c;
}

std::string limit_to_raise(const history_choice& c) {
  const std::string need = std::to_string((c.need + (1u << 20) - 1) >> 20) + " MiB";
  if (c.cap && c.need > c.cap) return "raise -M to " + need + " or more";
  if (c.need <= c.room.bytes) return "";
  if (c.room.cgroup) return "raise the cgroup's memory.max by " + binary_size(c.need - c.room.bytes) + " or more";
  return "free " + binary_size(c.need - c.room.bytes) + " of memory or more";
}

}  // namespace longdup
