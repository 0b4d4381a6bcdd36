// farewell-realtime-bench: what the real-time hosts cost and how well they
// keep time, measured on the real farewell program from outside.
//
//   farewell-realtime-bench [RUNS]
//
// The terminal host runs on a pseudo-terminal of this program's own, its
// standard output a pipe to it; the window host runs on an Xvfb server of
// its own. Every read from the terminal, every damage report on the window
// and every byte on standard output is stamped with CLOCK_MONOTONIC.
// Prints a Markdown table of the medians of RUNS whole shows per host
// (default 3) and of 5 runs cut short by Esc for each way of pressing it:
//   - processor time (user + system, from wait4) over the wall time from
//     fork to exit, for a whole show;
//   - the whole show's pace: the wall time from the first frame of mode 13h
//     to the farewell's first byte, against the same span of virtual time;
//     and fork to exit against the run's virtual length;
//   - the first hold: the wall time from the full panel's frame to the
//     first frame of the portrait's fade, against the same span of virtual
//     time (both ends are emulated retraces, found in farewell-record
//     --trace of a run without keys, which is the same run);
//   - Esc: from the key reaching the host (written to the terminal, or
//     injected with XTest) to the farewell's first byte on standard output;
//   - start-up: from fork to the portrait's first frame, and to the frame
//     of the full panel.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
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

#include "bench/common.h"

namespace {

using bench::CpuModel;
using bench::Fixed;

const std::string kFarewell = FAREWELL_BIN;
const std::string kRecorder = FAREWELL_RECORD_BIN;

constexpr int kEscRuns = 5;
// Esc is pressed this long after the portrait's first frame: inside the
// first hold.
constexpr double kEscAfterPanelS = 1.0;
// Output this far apart belongs to different frames.
constexpr double kBurstGapS = 0.003;
// No run of the show takes this long.
constexpr double kRunLimitS = 30.0;
// The terminal the host is given.
constexpr unsigned short kColumns = 100;
constexpr unsigned short kRows = 38;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The processes of ours that a failure must not leave behind.
pid_t running_show = -1;
pid_t running_server = -1;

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
  std::fprintf(stderr, "farewell-realtime-bench: %s\n", message.c_str());
  std::exit(1);
}

double Median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Signed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%+.*f", decimals, v);
  return buffer;
}

// --- The virtual timeline of a whole show without keys, from the
// recorder's trace: its length and the retraces that bracket the first hold.
struct VirtualTimes {
  double length_s = 0;
  double picture_s = 0;  // the first retrace in mode 13h: the portrait's first frame
  double panel_s = 0;    // the first retrace after the last credits line
  double fade_s = 0;     // the first retrace after the fade's first palette write
  double out_s = 0;      // the farewell's first byte
};

VirtualTimes ReadTrace() {
  char dir_template[] = "/tmp/farewell-realtime-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr)
    Fail("mkdtemp failed");
  const std::string trace = std::string(dir) + "/trace.txt";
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
  rmdir(dir);
  if (times.picture_s <= 0 || times.panel_s <= times.picture_s || times.fade_s <= times.panel_s ||
      times.out_s <= times.fade_s || times.length_s < times.out_s)
    Fail("the recorder's trace lacks the panel, the fade or the farewell");
  return times;
}

// --- One run of the program, seen from outside.
struct Run {
  double start = 0;  // just before fork
  double end = 0;    // wait4 returned
  double cpu_s = 0;
  double system_s = 0;  // of cpu_s
  int status = -1;
  std::vector<double> frames;  // the start of each burst of output or damage
  double picture = -1;         // the first frame of mode 13h
  double esc_sent = -1;
  double first_out = -1;  // the first byte on standard output
  std::string out;

  double Wall() const { return end - start; }
  // The first frame at least `after` seconds after the picture's first
  // (-1: none); the one before it in `before`.
  double FrameAfter(double after, double& before) const {
    for (size_t i = 1; i < frames.size(); ++i) {
      if (frames[i] >= picture + after) {
        before = frames[i - 1];
        return frames[i];
      }
    }
    return -1;
  }
};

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
bool ReadOut(Run& run, int fd) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0)
    return false;
  if (run.first_out < 0)
    run.first_out = Now();
  run.out.append(buffer, static_cast<size_t>(n));
  return true;
}

// --- The terminal host on a pseudo-terminal.
enum class TerminalKeys { kLegacy, kKitty };

Run RunTerminal(TerminalKeys keys, bool press_esc) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    Fail("no pseudo-terminal");
  winsize size{};
  size.ws_col = kColumns;
  size.ws_row = kRows;
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::string slave = ::ptsname(master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    Fail("pipe failed");

  Run run;
  run.start = Now();
  const pid_t pid = ::fork();
  if (pid < 0)
    Fail("fork failed");
  if (pid == 0) {
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
      ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(out[1], 1);
    ::dup2(fd, 2);
    ::setenv("FAREWELL_DISPLAY", "terminal", 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
    ::execl(kFarewell.c_str(), kFarewell.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  running_show = pid;
  ::close(out[1]);

  std::string shown;
  bool answered = false;
  bool tty_open = true;
  bool out_open = true;
  double last = 0;
  constexpr std::string_view kQueries = "\x1B[?u\x1B[c";
  constexpr std::string_view kUpperHalf = "\xE2\x96\x80";
  while (out_open) {
    if (Now() - run.start > kRunLimitS) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {tty_open ? master : -1, POLLIN, 0}};
    ::poll(p, 2, 1);
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) {
        tty_open = false;  // the last slave descriptor is closed
      } else {
        const double t = Now();
        const size_t before = shown.size();
        shown.append(buffer, static_cast<size_t>(n));
        const size_t half = shown.find(kUpperHalf, before > 2 ? before - 2 : 0);
        if (run.picture < 0 && half != std::string::npos)
          run.picture = t;
        if (run.picture >= 0)
          AddFrame(run, t, last);
      }
    }
    if (!answered && shown.find(kQueries) != std::string::npos) {
      answered = true;
      const std::string_view answer =
          keys == TerminalKeys::kKitty ? "\x1B[?0u\x1B[?62c" : "\x1B[?62c";
      if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        Fail("write to the pseudo-terminal failed");
    }
    if (press_esc && run.esc_sent < 0 && run.picture >= 0 &&
        Now() >= run.picture + kEscAfterPanelS) {
      const std::string_view esc = keys == TerminalKeys::kKitty ? "\x1B[27u" : "\x1B";
      run.esc_sent = Now();
      if (::write(master, esc.data(), esc.size()) != static_cast<ssize_t>(esc.size()))
        Fail("write to the pseudo-terminal failed");
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      out_open = ReadOut(run, out[0]);
  }
  ::close(out[0]);
  Finish(run, pid);
  ::close(master);
  return run;
}

// --- The window host on an Xvfb server of this program's own.
class Xvfb {
 public:
  // Starts the server; false where Xvfb is not installed or does not start.
  bool Start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);  // dup2 clears close-on-exec
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return false;
    }
    running_server = pid_;
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (number.empty())
      return false;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    return display_ != nullptr;
  }
  ~Xvfb() {
    if (display_ != nullptr)
      XCloseDisplay(display_);
    if (pid_ > 0)
      Stop(running_server, SIGTERM);
  }
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

int IgnoreXError(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// Whether the window shows mode 13h's portrait: most of the pixels lit on
// a line across the window's middle and a line down the portrait's middle,
// where the DOS prompt before it lights a few at the top. Two thin images
// keep the look quick, so that the damage reports behind it wait little.
long LitPixels(Display* x, Window w, int left, int top, int width, int height) {
  XImage* image = XGetImage(x, w, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr)
    return 0;
  long lit = 0;
  for (int y = 0; y < height; ++y)
    for (int xx = 0; xx < width; ++xx)
      lit += (XGetPixel(image, xx, y) & 0xFFFFFF) != 0 ? 1 : 0;
  XDestroyImage(image);
  return lit;
}

bool ShowsPicture(Display* x, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, w, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.width < 4 || attributes.height < 4)
    return false;
  const int width = attributes.width;
  const int height = attributes.height;
  const long lit =
      LitPixels(x, w, 0, height / 2, width, 1) + LitPixels(x, w, width / 4, 0, 1, height);
  return lit * 3 > width + height;
}

Run RunWindow(Xvfb& server, bool press_esc) {
  Display* x = server.display();
  int damage_event = 0;
  int damage_error = 0;
  if (XDamageQueryExtension(x, &damage_event, &damage_error) == 0)
    Fail("the X server lacks DAMAGE");
  const Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, True);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    Fail("pipe failed");

  Run run;
  run.start = Now();
  const pid_t pid = ::fork();
  if (pid < 0)
    Fail("fork failed");
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(null, 2);
    ::setenv("FAREWELL_DISPLAY", "window", 1);
    ::setenv("DISPLAY", server.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::execl(kFarewell.c_str(), kFarewell.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  running_show = pid;
  ::close(out[1]);

  Window window = None;
  Damage damage = None;
  bool esc_down = false;
  bool out_open = true;
  double last = 0;
  const KeyCode esc = XKeysymToKeycode(x, XK_Escape);
  while (out_open) {
    if (Now() - run.start > kRunLimitS) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {ConnectionNumber(x), POLLIN, 0}};
    if (XPending(x) == 0)
      ::poll(p, 2, 1);
    while (XPending(x) > 0) {
      XEvent event{};
      XNextEvent(x, &event);
      const double t = Now();
      if (event.type == MapNotify && window == None && event.xmap.event == root) {
        window = event.xmap.window;
        damage = XDamageCreate(x, window, XDamageReportRawRectangles);
        // No window manager: the window is given the focus by hand.
        XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
        XFlush(x);
      } else if (event.type == damage_event + XDamageNotify && window != None) {
        if (run.picture < 0 && ShowsPicture(x, window))
          run.picture = t;
        if (run.picture >= 0)
          AddFrame(run, t, last);
      }
    }
    if (press_esc && run.esc_sent < 0 && run.picture >= 0 &&
        Now() >= run.picture + kEscAfterPanelS) {
      run.esc_sent = Now();
      XTestFakeKeyEvent(x, esc, True, CurrentTime);
      XFlush(x);
      esc_down = true;
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      out_open = ReadOut(run, out[0]);
      if (esc_down) {
        XTestFakeKeyEvent(x, esc, False, CurrentTime);
        XFlush(x);
        esc_down = false;
      }
    }
  }
  ::close(out[0]);
  Finish(run, pid);
  if (esc_down) {
    XTestFakeKeyEvent(x, esc, False, CurrentTime);
    XFlush(x);
  }
  if (damage != None)
    XDamageDestroy(x, damage);
  XSelectInput(x, root, NoEventMask);
  XSync(x, True);
  return run;
}

// --- The figures of one host.
struct HostFigures {
  std::vector<double> cpu_share;  // processor time over wall time
  std::vector<double> cpu_s;
  std::vector<double> system_s;
  std::vector<double> wall_s;
  std::vector<double> paced_s;    // the picture's first frame to the farewell
  std::vector<double> hold_s;     // the full panel's frame to the fade's first
  std::vector<double> picture_s;  // fork to the picture's first frame
  std::vector<double> panel_s;    // fork to the full panel
};

void CheckRun(const Run& run, int want_status, const char* what) {
  if (run.status != want_status || run.picture < 0)
    Fail(std::string(what) + ": farewell ended with status " + std::to_string(run.status) +
         (run.picture < 0 ? ", the panel never seen" : ""));
}

void AddWhole(HostFigures& figures, const Run& run, const VirtualTimes& times, const char* what) {
  CheckRun(run, 0, what);
  double panel = -1;
  const double fade = run.FrameAfter((times.fade_s - times.picture_s) / 2, panel);
  if (fade < 0 || run.first_out < fade)
    Fail(std::string(what) + ": the fade's first frame or the farewell never seen");
  figures.cpu_share.push_back(run.cpu_s / run.Wall());
  figures.cpu_s.push_back(run.cpu_s);
  figures.system_s.push_back(run.system_s);
  figures.wall_s.push_back(run.Wall());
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
  return "**" + Fixed(Median(f.cpu_share) * 100, 2) + " %** (" + Fixed(Median(f.cpu_s), 3) +
         " s of " + Fixed(Median(f.wall_s), 2) + " s; system " + Fixed(Median(f.system_s), 3) +
         " s)";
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  if (!bench::ParseRuns(argc, argv, 100,
                        "usage: farewell-realtime-bench [RUNS]   (RUNS 1-100, default 3)", runs))
    return 2;
  ::signal(SIGPIPE, SIG_IGN);
  const VirtualTimes times = ReadTrace();

  HostFigures terminal;
  for (int i = 0; i < runs; ++i)
    AddWhole(terminal, RunTerminal(TerminalKeys::kLegacy, false), times, "terminal");
  std::vector<double> bare_esc;
  std::vector<double> kitty_esc;
  for (int i = 0; i < kEscRuns; ++i) {
    bare_esc.push_back(EscLatency(RunTerminal(TerminalKeys::kLegacy, true), "terminal, bare Esc"));
    kitty_esc.push_back(EscLatency(RunTerminal(TerminalKeys::kKitty, true), "terminal, kitty Esc"));
  }

  XSetErrorHandler(IgnoreXError);
  Xvfb server;
  const bool have_x = server.Start();
  HostFigures window;
  std::vector<double> xtest_esc;
  if (have_x) {
    for (int i = 0; i < runs; ++i)
      AddWhole(window, RunWindow(server, false), times, "window");
    for (int i = 0; i < kEscRuns; ++i)
      xtest_esc.push_back(EscLatency(RunWindow(server, true), "window, Esc"));
  }
  const std::string none = "not measured (no Xvfb)";

  std::printf("| real-time measure | terminal | window (Xvfb) | goal |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("| processor time over wall time, whole show | %s | %s | ≤ 3 %% |\n",
              CpuCell(terminal).c_str(), have_x ? CpuCell(window).c_str() : none.c_str());
  std::printf(
      "| whole show: the first frame to the farewell's first byte, against %s s virtual (fork to "
      "exit against %s s) | %s | %s | within 0.5 %% |\n",
      Fixed(times.out_s - times.picture_s, 3).c_str(), Fixed(times.length_s, 3).c_str(),
      WholeCell(terminal, times).c_str(), have_x ? WholeCell(window, times).c_str() : none.c_str());
  std::printf(
      "| first hold: panel's frame to the fade's first, against %s ms virtual (81 ticks: %s ms) "
      "| %s | %s | within 2 ms |\n",
      Fixed((times.fade_s - times.panel_s) * 1e3, 1).c_str(), Fixed(81 * 54.925, 1).c_str(),
      HoldCell(terminal, times).c_str(), have_x ? HoldCell(window, times).c_str() : none.c_str());
  std::printf(
      "| Esc to the farewell's first byte | bare ESC byte: %s; kitty `CSI 27 u`: %s | %s | < "
      "14.3 ms |\n",
      MsCell(bare_esc).c_str(), MsCell(kitty_esc).c_str(),
      have_x ? ("XTest: " + MsCell(xtest_esc)).c_str() : none.c_str());
  std::printf("| start-up: fork to the portrait's first frame | %s | %s | — |\n",
              MsCell(terminal.picture_s).c_str(),
              have_x ? MsCell(window.picture_s).c_str() : none.c_str());
  std::printf("| start-up: fork to the full panel, credits drawn (%s ms virtual) | %s | %s | — |\n",
              Fixed(times.panel_s * 1e3, 1).c_str(), MsCell(terminal.panel_s).c_str(),
              have_x ? MsCell(window.panel_s).c_str() : none.c_str());
  std::printf(
      "\nMedians (range) of %d whole shows and %d Esc runs per host and key. Terminal: a %dx%d "
      "pseudo-terminal answering as xterm (`CSI ? 62 c`), or with the kitty protocol. Window: "
      "Xvfb at 1280x1024x24, no window manager, frames seen as DAMAGE reports, the portrait's "
      "first as the first that leaves most of the window lit (XGetImage). Machine: %ld CPUs "
      "(nproc), %s.\n",
      runs, kEscRuns, kColumns, kRows, sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
  return 0;
}
