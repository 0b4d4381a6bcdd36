// common.h -- what both benchmark programs share: their one argument and
// the cells of their tables.
#pragma once

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace bench {

// Reads the optional RUNS argument into `runs` (left at its default when
// absent). False, after printing `usage` on standard error, when there are
// more arguments or RUNS is not a whole number from 1 to `max_runs`.
inline bool ParseRuns(int argc, char** argv, int max_runs, const char* usage, int& runs) {
  if (argc == 1)
    return true;
  if (argc == 2) {
    const std::string_view text(argv[1]);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= 1 &&
        value <= max_runs) {
      runs = value;
      return true;
    }
  }
  std::fprintf(stderr, "%s\n", usage);
  return false;
}

inline std::string Fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// The processor's name as the kernel gives it.
inline std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

}  // namespace bench
