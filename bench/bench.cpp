// farewell-bench: what each program costs, against the least its job could
// cost, measured in the same run.
//
//   farewell-bench [--only headless|terminal|window] [RUNS]
//
// Prints two Markdown tables, ready to paste: the costs (each program, its
// floor measured alongside it, interleaved, the ratio, and for the
// real-time hosts the display side's own processor time beside the
// floor's), then the real-time hosts' pace. RUNS (1-100, default 3) is the
// number of whole shows of each real-time host and of its floor; the
// headless part runs five rounds for each of them. --only measures one part.
//
// (`farewell-bench --report FILE PROGRAM [ARG...]` is how it times a program
// in a tmux pane: it runs PROGRAM and writes its processor time and status
// to FILE.)
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/parts.h"

namespace {

constexpr const char* kUsage =
    "usage: farewell-bench [--only headless|terminal|window] [RUNS]   (RUNS 1-100, default 3)";

// Runs argv[0] with its arguments, then writes "CPU-SECONDS STATUS" to
// `report` (through a file beside it, renamed, so that it appears whole).
int RunAndReport(const char* report, char** argv) {
  const pid_t pid = fork();
  if (pid < 0)
    return 1;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    return 1;
  const std::string temporary = std::string(report) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "%.6f %d\n", bench::Seconds(usage.ru_utime) + bench::Seconds(usage.ru_stime),
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), report) != 0)
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--report") == 0)
    return RunAndReport(argv[2], argv + 3);
  int runs = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      if (only != "headless" && only != "terminal" && only != "window") {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
      }
      continue;
    }
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), runs);
    if (error != std::errc() || end != arg.data() + arg.size() || runs < 1 || runs > 100) {
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);

  bench::Report report;
  if (only.empty() || only == "headless")
    bench::MeasureHeadless(5 * runs, report);
  if (only.empty() || only == "terminal") {
    bench::MeasureTerminal(runs, report);
    bench::MeasureDeflate(report);
  }
  if (only.empty() || only == "window")
    bench::MeasureWindow(runs, report);

  report.costs.Print();
  if (!report.pace.empty()) {
    std::printf("\n");
    report.pace.Print();
  }
  if (!report.pictures.empty()) {
    std::printf("\n");
    report.pictures.Print();
  }
  std::printf("\n");
  for (const std::string& note : report.notes)
    std::printf("%s\n\n", note.c_str());
  std::printf("Machine: %ld CPUs (nproc), %s.\n", sysconf(_SC_NPROCESSORS_ONLN),
              bench::CpuModel().c_str());
  return 0;
}
