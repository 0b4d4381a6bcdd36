// farewell-bench: how fast the tools run, as ratios measured in one run.
//
//   farewell-bench [RUNS]
//
// Runs farewell-record RUNS times (default 15) for each figure, as a child
// process, and prints a Markdown table of the medians with the machine they
// came from:
//   - headless speed: the virtual length of a whole show without keys
//     divided by the CPU time (user + system) the recorder takes for it;
//   - the same with a GIF of the whole show, and the GIF's size;
//   - with FAREWELL_BENCH_BASELINE naming another build's farewell-record
//     (an earlier commit's, say), that GIF against the baseline's, the two
//     run in turn (A B A B ...) and compared pair by pair;
//   - the processor time of one PNG of the panel, in the machine's pixels
//     (--png) and at 4:3 (--png-4:3): runs that write ten of them against
//     runs that write none;
//   - start-up: wall time from exec to the end of a run that stops right
//     after the panel's PNG is written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

using bench::CpuModel;
using bench::Fixed;

const std::string kRecorder = FAREWELL_RECORD_BIN;

struct Timing {
  double cpu_s = 0;   // user + system of the child
  double wall_s = 0;  // fork to exit
  int status = -1;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double WallNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the recorder once with `args`, its standard output on /dev/null.
Timing RunOnce(const std::vector<std::string>& args, const std::string& recorder = kRecorder) {
  std::vector<std::string> argv = {recorder};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv)
    cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const double start = WallNow();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("farewell-bench: fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Timing t;
  t.wall_s = WallNow() - start;
  t.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

struct Medians {
  double cpu_s;
  double wall_s;
};

Medians Measure(const std::vector<std::string>& args, int runs, int want_status) {
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    const Timing t = RunOnce(args);
    if (t.status != want_status) {
      std::fprintf(stderr, "farewell-bench: farewell-record ended with status %d, not %d\n",
                   t.status, want_status);
      std::exit(1);
    }
    cpu.push_back(t.cpu_s);
    wall.push_back(t.wall_s);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(cpu), median(wall)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `args` with this build's recorder and with `baseline`, in turn: the
// medians of each, and of the ratio of each pair (this one over the
// baseline).
struct Paired {
  double cpu_s;
  double baseline_cpu_s;
  double ratio;
};

Paired MeasurePaired(const std::vector<std::string>& args, const std::string& baseline, int runs) {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratio;
  for (int i = 0; i < runs; ++i) {
    const Timing ta = RunOnce(args);
    const Timing tb = RunOnce(args, baseline);
    if (ta.status != 0 || tb.status != 0) {
      std::fprintf(stderr, "farewell-bench: a recorder ended with status %d and %d, not 0\n",
                   ta.status, tb.status);
      std::exit(1);
    }
    a.push_back(ta.cpu_s);
    b.push_back(tb.cpu_s);
    ratio.push_back(ta.cpu_s / tb.cpu_s);
  }
  return {Median(a), Median(b), Median(ratio)};
}

long long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// The processor time of one picture of the panel written with `option`:
// runs stopped by a break at 1 s that write ten of them, just before it,
// against runs that write none.
double PngCpu(const std::string& option, const std::string& dir, int runs) {
  std::vector<std::string> args = {"--break", "1000"};
  const Medians none = Measure(args, runs, 255);
  for (int i = 0; i < 10; ++i) {
    args.push_back(option);
    args.push_back("999." + std::to_string(i) + ":" + dir + "/p" + std::to_string(i) + ".png");
  }
  const Medians ten = Measure(args, runs, 255);
  for (int i = 0; i < 10; ++i)
    std::remove((dir + "/p" + std::to_string(i) + ".png").c_str());
  return (ten.cpu_s - none.cpu_s) / 10;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (!bench::ParseRuns(argc, argv, 1000,
                        "usage: farewell-bench [RUNS]   (RUNS 1-1000, default 15)", runs))
    return 2;

  // The virtual length of a whole show without keys, from the machine
  // itself.
  pc::BufferSink sink;
  pc::Machine machine({}, sink);
  const pc::RunResult show = machine.Run(ShowMain);
  const double virtual_s = static_cast<double>(show.end_time) / 1e9;

  char dir_template[] = "/tmp/farewell-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("farewell-bench: mkdtemp");
    return 1;
  }
  const std::string gif = std::string(dir) + "/show.gif";
  const std::string png = std::string(dir) + "/panel.png";

  const Medians plain = Measure({}, runs, 0);
  const Medians with_gif = Measure({"--gif", gif}, runs, 0);
  const long long gif_bytes = FileBytes(gif);
  const char* baseline = std::getenv("FAREWELL_BENCH_BASELINE");
  const bool paired = baseline != nullptr && *baseline != '\0';
  const Paired against = paired ? MeasurePaired({"--gif", gif}, baseline, runs) : Paired{};
  const double png_cpu = PngCpu("--png", dir, runs);
  const double png_4x3_cpu = PngCpu("--png-4:3", dir, runs);
  // The panel is up at one second; a break then ends the run at once.
  const Medians start_up = Measure({"--png", "1000:" + png, "--break", "1000"}, runs, 255);
  std::remove(gif.c_str());
  std::remove(png.c_str());
  rmdir(dir);

  std::printf("| measure | figure | goal |\n");
  std::printf("|---|---|---|\n");
  std::printf(
      "| headless speed, whole show, no keys | %s s virtual / %s ms CPU = **%s×** real time | ≥ "
      "500× |\n",
      Fixed(virtual_s, 2).c_str(), Fixed(plain.cpu_s * 1e3, 1).c_str(),
      Fixed(virtual_s / plain.cpu_s, 0).c_str());
  std::printf(
      "| headless speed with `--gif` of the whole show | %s ms CPU = **%s×** real time | GIF < 1 s "
      "|\n",
      Fixed(with_gif.cpu_s * 1e3, 1).c_str(), Fixed(virtual_s / with_gif.cpu_s, 0).c_str());
  std::printf("| the whole show's GIF, 640×480 | %s KB | — |\n",
              Fixed(static_cast<double>(gif_bytes) / 1000, 0).c_str());
  if (paired) {
    std::printf(
        "| `--gif` against the baseline's, in turn | %s ms CPU against %s ms: **%s×** its time | "
        "≤ 1× |\n",
        Fixed(against.cpu_s * 1e3, 1).c_str(), Fixed(against.baseline_cpu_s * 1e3, 1).c_str(),
        Fixed(against.ratio, 2).c_str());
  }
  std::printf("| a `--png` of the panel, 320×200 | %s ms CPU | — |\n",
              Fixed(png_cpu * 1e3, 2).c_str());
  std::printf("| a `--png-4:3` of the panel, 640×480 | %s ms CPU | — |\n",
              Fixed(png_4x3_cpu * 1e3, 2).c_str());
  std::printf(
      "| start-up: exec to the end of a run stopped at the panel's PNG | %s ms wall | — |\n",
      Fixed(start_up.wall_s * 1e3, 1).c_str());
  std::printf("\nMedians of %d runs of each. Machine: %ld CPUs (nproc), %s.\n", runs,
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
  return 0;
}
