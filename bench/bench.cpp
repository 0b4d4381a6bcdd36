// farewell-bench: how fast the tools run, as ratios measured in one run.
//
//   farewell-bench [RUNS]
//
// Runs farewell-record RUNS times (default 15) for each figure, as a child
// process, and prints a Markdown table of the medians with the machine they
// came from:
//   - headless speed: the virtual length of a whole show without keys
//     divided by the CPU time (user + system) the recorder takes for it;
//   - the same with a GIF of the whole show;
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
Timing RunOnce(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kRecorder};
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
  std::printf(
      "| start-up: exec to the end of a run stopped at the panel's PNG | %s ms wall | — |\n",
      Fixed(start_up.wall_s * 1e3, 1).c_str());
  std::printf("\nMedians of %d runs of each. Machine: %ld CPUs (nproc), %s.\n", runs,
              sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
  return 0;
}
