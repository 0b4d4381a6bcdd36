// common.h -- what the benchmark's parts share: the tables they fill, the
// cells of those tables, and the ways they time a process.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline std::string Fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

inline std::string Signed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%+.*f", decimals, v);
  return buffer;
}

inline double Median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median of the ratios a[i] / b[i] of runs made in pairs: the figures
// of one pair come from the same moment of a machine whose speed drifts.
inline double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0)
      ratios.push_back(a[i] / b[i]);
  }
  return Median(ratios);
}

inline double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The processor time a running process (a display server, a terminal
// multiplexer) has had so far, in seconds, to the nanosecond: the
// scheduler's own count, where /proc/PID/stat counts in 10 ms ticks. -1
// when it cannot be read.
inline double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(in >> ns))
    return -1;
  return static_cast<double>(ns) / 1e9;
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

// A Markdown table: a header, then rows of cells, printed as they are.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Add(std::vector<std::string> row) {
    row.resize(header_.size());
    rows_.push_back(std::move(row));
  }
  bool empty() const { return rows_.empty(); }
  void Print() const {
    PrintRow(header_);
    std::string rule = "|";
    for (size_t i = 0; i < header_.size(); ++i)
      rule += "---|";
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows_)
      PrintRow(row);
  }

 private:
  static void PrintRow(const std::vector<std::string>& row) {
    std::string line = "|";
    for (const std::string& cell : row)
      line += " " + cell + " |";
    std::printf("%s\n", line.c_str());
  }
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// What every part of the benchmark reports into.
struct Report {
  // Each program's cost against the least its job could cost, measured in
  // the same run, interleaved with it.
  Table costs{{"program", "cost", "floor, measured alongside", "floor's cost", "ratio",
               "display side: program / floor", "goal"}};
  // How well the real-time hosts keep time, one row per measure and host.
  Table pace{{"real-time measure", "host", "figure", "goal"}};
  // The terminal's pictures in real pixels against its half-blocks: the
  // host's processor time and the bytes it writes over a whole show, and
  // its time against replaying those bytes.
  Table pictures{{"terminal picture, whole show", "processor time", "bytes to the terminal",
                  "against half-blocks: time / bytes", "against its bytes replayed", "goal"}};
  // Sentences printed under the tables: how each figure was taken.
  std::vector<std::string> notes;
};

}  // namespace bench
