#include "driver/param_arg.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "driver/messages.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

// n of a unit is n * mul / div of the parameter's own unit.
struct unit {
  char letter;  // written alone or followed by "iB", in any case
  uint64_t mul;
  uint64_t div;
};

struct param_kind {
  const char* noun;      // what a refused argument is not
  const char* counts;    // the parameter's own unit
  const char* examples;  // one value in each accepted way of writing it
  unit units[3];         // a zero letter ends the list
};

const param_kind length_kind = {"length", "bytes", "2048, 2K", {{'K', 1024, 1}, {}, {}}};
const param_kind size_kind = {"size", "MiB", "3072, 3072M, 3G", {{'K', 1, 1024}, {'M', 1, 1}, {'G', 1024, 1}}};

// Digits beyond this are out of every limit whatever the unit (the
// smallest factor is K of a size, 1/1024), and the product below stays far
// from overflow.
constexpr uint64_t digits_cap = uint64_t{1} << 32;

const unit* find_unit(const param_kind& k, char letter) {
  for (const unit& u : k.units)
    if (u.letter && u.letter == std::toupper(static_cast<unsigned char>(letter))) return &u;
  return nullptr;
}

// As typed, in double quotes; one with a control character as a name
// with one is shown, so that the message stays one line.
std::string quoted(const char* arg) {
  return has_control(arg) ? quoted_word(arg) : std::string("\"") + arg + "\"";
}

param_arg refused(std::string problem) { return {false, 0, std::move(problem)}; }

param_arg not_a_number(const param_kind& k, const char* arg) {
  return refused(quoted(arg) + " is not a " + k.noun + "; write " + k.counts +
                 " as a whole number, or with a unit: " + k.examples);
}

// KB, MB and GB mean 1000s to many people and 1024s to others; a size that
// is off by 2% to 7% without a word is worse than a refusal.
param_arg decimal_unit(const param_kind& k, const char* arg, const std::string& digits, char letter) {
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return refused(quoted(arg) + " is not a " + k.noun + ": " + u + "B can mean 1000s, and longdup counts in 1024s; write " +
                 digits + u + " or " + digits + u + "iB");
}

// A unit the parameter takes, as "MB" and the like write it.
bool decimal_suffix(const unit* u, const char* suffix) {
  return u && std::toupper(static_cast<unsigned char>(suffix[1])) == 'B' && !suffix[2];
}

// Nothing, or a unit the parameter takes: its letter alone or with "iB".
bool names_unit(const unit* u, const char* suffix) {
  return !*suffix || (u && (!suffix[1] || strcasecmp(suffix + 1, "ib") == 0));
}

// A number read, checked against the limits. A value given with a unit is
// shown in the parameter's own unit too (`with_unit`), which the limits are
// written in.
param_arg within_limits(const param_limit& l, const param_kind& k, const char* arg, uint64_t v, bool with_unit) {
  param_arg a = {true, static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX)), ""};
  if (in_limits(l, static_cast<int64_t>(v))) return a;
  std::string shown = quoted(arg);
  if (with_unit) shown += " (" + std::to_string(v) + " " + k.counts + ")";
  a.problem = limit_problem(l, shown);
  return a;
}

param_arg read_number(const param_limit& l, const param_kind& k, const char* arg) {
  const char* digits = arg[0] == '-' ? arg + 1 : arg;
  const char* suffix = digits;
  uint64_t n = 0;
  for (; *suffix >= '0' && *suffix <= '9'; suffix++) n = std::min(n * 10 + (*suffix - '0'), digits_cap);
  if (suffix == digits) return not_a_number(k, arg);
  const unit* u = *suffix ? find_unit(k, *suffix) : nullptr;
  if (decimal_suffix(u, suffix)) return decimal_unit(k, arg, std::string(digits, suffix), *suffix);
  if (!names_unit(u, suffix)) return not_a_number(k, arg);
  if (!u) return within_limits(l, k, arg, n, false);
  // Too many digits to scale: out of every limit, whatever the unit.
  if (n == digits_cap) return within_limits(l, k, arg, digits_cap, false);
  if (n * u->mul % u->div) {
    return refused(quoted(arg) + " is not a whole number of " + k.counts + " (a " + k.counts + " is " +
                   std::to_string(u->div) + u->letter + ")");
  }
  return within_limits(l, k, arg, n * u->mul / u->div, true);
}

constexpr param_limit memory_limit = {"memory limit", 1, 16u << 20, " MiB"};

}  // namespace

param_arg read_param(int which, const char* arg) {
  return read_number(param_limits[which], which == 0 ? length_kind : size_kind, arg);
}

param_arg read_memory(const char* arg) { return read_number(memory_limit, size_kind, arg); }

}  // namespace longdup
