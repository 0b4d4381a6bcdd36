// realtime.cpp -- the measures of the real-time hosts: what they share.
#include "bench/realtime.h"

// portrait's first frame, and to the frame of the full panel).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

void Stop(pid_t& pid, int signal_number) {
  if (pid > 0) {
    ::kill(pid, signal_number);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

[[noreturn]] void Fail(const std::string& message) {
  Stop(running_show, SIGKILL);
  Stop(running_server, SIGTERM);
  if (!running_tmux.empty()) {
    const std::string command = "tmux -L " + running_tmux + " kill-server >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "farewell-bench: tmux server %s left running\n", running_tmux.c_str());
  }
  std::fprintf(stderr, "farewell-bench: %s\n", message.c_str());
  std::exit(1);
}

const std::string& WorkDir() {
  static const std::string dir = [] {
    char dir_template[] = "/tmp/farewell-realtime-XXXXXX";
    const char* made = mkdtemp(dir_template);
    if (made == nullptr)
      Fail("mkdtemp failed");
    return std::string(made);
  }();
  return dir;
}

namespace {

VirtualTimes ReadTrace() {
  const std::string trace = WorkDir() + "/trace.txt";
  const std::string command = "'" + kRecorder + "' --trace '" + trace + "' >/dev/null";
  if (std::system(command.c_str()) != 0)
    Fail("farewell-record --trace failed");
  std::ifstream in(trace);
  VirtualTimes times;
  // The panel's eight credits lines are the first eight strings; the first
  // 50 palette writes are its grey ramp, the 51st the fade's first.
  constexpr int kCreditsLines = 8;
  constexpr int kRampWrites = 50;
  int strings = 0;
  int dacs = 0;
  bool want_picture = false;
  bool want_panel = false;
  bool want_fade = false;
  double last_s = -1;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long us = 0;
    std::string event;
    fields >> us >> event;
    const double s = static_cast<double>(us) / 1e6;
    if (event == "exit")
      last_s = s;
    if (event == "mode" && times.picture_s == 0) {
      want_picture = true;
    } else if (event == "out" && times.out_s == 0) {
      times.out_s = s;
    } else if (event == "string" && ++strings == kCreditsLines) {
      want_panel = true;
    } else if (event == "dac" && ++dacs == kRampWrites + 1) {
      want_fade = true;
    } else if (event == "retrace") {
      if (want_picture) {
        times.picture_s = s;
        want_picture = false;
      }
      if (want_panel) {
        times.panel_s = s;
        want_panel = false;
      }
      if (want_fade) {
        times.fade_s = s;
        want_fade = false;
      }
    }
  }
  times.length_s = last_s;
  std::remove(trace.c_str());
  if (times.picture_s <= 0 || times.panel_s <= times.picture_s || times.fade_s <= times.panel_s ||
      times.out_s <= times.fade_s || times.length_s < times.out_s)
    Fail("the recorder's trace lacks the panel, the fade or the farewell");
  return times;
}

}  // namespace

const VirtualTimes& Times() {
  static const VirtualTimes times = ReadTrace();
  return times;
}
void AddFrame(Run& run, double t, double& last) {
  if (run.frames.empty() || t - last > kBurstGapS)
    run.frames.push_back(t);
  last = t;
}

void Finish(Run& run, pid_t pid) {
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    Fail("wait4 failed");
  running_show = -1;
  run.end = Now();
  run.system_s = Seconds(usage.ru_stime);
  run.cpu_s = Seconds(usage.ru_utime) + run.system_s;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads what is there on standard output's pipe; false at its end.
bool ReadOut(Run& run, int fd, Capture* capture) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0)
    return false;
  const double t = Now();
  if (run.first_out < 0)
    run.first_out = t;
  run.out.append(buffer, static_cast<size_t>(n));
  if (capture != nullptr)
    capture->pieces.push_back({t - run.start, 1, std::string(buffer, static_cast<size_t>(n))});
  return true;
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

void CheckRun(const Run& run, int want_status, const char* what) {
  if (run.status != want_status || run.picture < 0)
    Fail(std::string(what) + ": ended with status " + std::to_string(run.status) +
         (run.picture < 0 ? ", the panel never seen" : ""));
}

void AddCost(HostFigures& figures, const Run& run) {
  figures.cpu_share.push_back(run.cpu_s / run.Wall());
  figures.cpu_s.push_back(run.cpu_s);
  figures.system_s.push_back(run.system_s);
  figures.wall_s.push_back(run.Wall());
  figures.display_s.push_back(run.display_s);
}

void AddWhole(HostFigures& figures, const Run& run, const VirtualTimes& times, const char* what) {
  CheckRun(run, 0, what);
  double panel = -1;
  const double fade = run.FrameAfter((times.fade_s - times.picture_s) / 2, panel);
  if (fade < 0 || run.first_out < fade)
    Fail(std::string(what) + ": the fade's first frame or the farewell never seen");
  AddCost(figures, run);
  figures.paced_s.push_back(run.first_out - run.picture);
  figures.hold_s.push_back(fade - panel);
  figures.picture_s.push_back(run.picture - run.start);
  figures.panel_s.push_back(panel - run.start);
}

double EscLatency(const Run& run, const char* what) {
  CheckRun(run, 0, what);
  if (run.esc_sent < 0 || run.first_out < run.esc_sent)
    Fail(std::string(what) + ": no farewell after Esc");
  return run.first_out - run.esc_sent;
}

std::string CpuCell(const HostFigures& f) {
  return Fixed(Median(f.cpu_s), 3) + " s CPU in " + Fixed(Median(f.wall_s), 2) + " s: **" +
         Fixed(Median(f.cpu_share) * 100, 2) + " %** of a core (system " +
         Fixed(Median(f.system_s), 3) + " s)";
}

std::string SecondsCell(const std::vector<double>& v) {
  return Fixed(Median(v), 3) + " s";
}

std::string Ratio(double v) {
  return "**" + Fixed(v, 2) + "×**";
}

std::string WholeCell(const HostFigures& f, const VirtualTimes& v) {
  const double paced = Median(f.paced_s);
  const double wall = Median(f.wall_s);
  return Fixed(paced, 3) + " s: **" + Signed((paced / (v.out_s - v.picture_s) - 1) * 100, 3) +
         " %**; fork to exit " + Fixed(wall, 3) +
         " s: " + Signed((wall / v.length_s - 1) * 100, 2) + " %";
}

std::string HoldCell(const HostFigures& f, const VirtualTimes& v) {
  const double virtual_gap = v.fade_s - v.panel_s;
  std::vector<double> errors;
  for (double h : f.hold_s)
    errors.push_back(std::abs(h - virtual_gap) * 1e3);
  return Fixed(Median(f.hold_s) * 1e3, 1) + " ms: **" +
         Signed((Median(f.hold_s) - virtual_gap) * 1e3, 1) + " ms** (worst " +
         Fixed(*std::max_element(errors.begin(), errors.end()), 1) + ")";
}

std::string MsCell(const std::vector<double>& v) {
  return "**" + Fixed(Median(v) * 1e3, 1) + " ms** (" +
         Fixed(*std::min_element(v.begin(), v.end()) * 1e3, 1) + "–" +
         Fixed(*std::max_element(v.begin(), v.end()) * 1e3, 1) + ")";
}

// The rows of the pace table every real-time host fills.
void AddPaceRows(Report& report, const std::string& host, const HostFigures& f,
                 const VirtualTimes& v) {
  report.pace.Add({"processor time over wall time, whole show", host, CpuCell(f), "≤ 3 %"});
  report.pace.Add({"whole show: the first frame to the farewell's first byte, against " +
                       Fixed(v.out_s - v.picture_s, 3) + " s virtual (fork to exit against " +
                       Fixed(v.length_s, 3) + " s)",
                   host, WholeCell(f, v), "within 0.5 %"});
  report.pace.Add({"first hold: panel's frame to the fade's first, against " +
                       Fixed((v.fade_s - v.panel_s) * 1e3, 1) +
                       " ms virtual (81 ticks: " + Fixed(81 * 54.925, 1) + " ms)",
                   host, HoldCell(f, v), "within 2 ms"});
}

void AddStartUpRows(Report& report, const std::string& host, const HostFigures& f,
                    const VirtualTimes& v) {
  report.pace.Add({"start-up: fork to the portrait's first frame", host, MsCell(f.picture_s), "—"});
  report.pace.Add({"start-up: fork to the full panel, credits drawn (" + Fixed(v.panel_s * 1e3, 1) +
                       " ms virtual)",
                   host, MsCell(f.panel_s), "—"});
}

}  // namespace bench
