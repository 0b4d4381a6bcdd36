// realtime_window.cpp -- the real-time hosts measured (realtime.h): the window host, on an Xvfb
// server, against a minimal Xlib client.
#include "bench/parts.h"
#include "bench/realtime.h"

// portrait's first frame, and to the frame of the full panel).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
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
namespace {

// --- The window host (or its floor client) on an Xvfb server of the
// benchmark's own.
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
  // The server's processor time so far.
  double CpuSeconds() const { return ProcessCpuSeconds(pid_); }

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

// What the window host presented: each rectangle the server reported
// damaged, at its time after the fork, and the window's size.
struct Schedule {
  int width = 0;
  int height = 0;
  struct Present {
    double at_s;
    int x, y, width, height;
  };
  std::vector<Present> presents;

  // The floor client's file: the size on the first line, then one line a
  // rectangle: its time in ns, x, y, width, height.
  void Write(const std::string& path) const {
    std::ofstream out(path);
    out << width << ' ' << height << '\n';
    for (const Present& p : presents) {
      out << static_cast<long long>(std::llround(p.at_s * 1e9)) << ' ' << p.x << ' ' << p.y << ' '
          << p.width << ' ' << p.height << '\n';
    }
    if (!out)
      Fail("cannot write " + path);
  }
};

Run RunWindow(Xvfb& server, std::vector<std::string> args, bool press_esc, Schedule* schedule) {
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
  std::vector<char*> argv = Argv(args);

  Run run;
  const double server_before = server.CpuSeconds();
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
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  running_show = pid;
  ::close(out[1]);

  Window window = None;
  Damage damage = None;
  bool esc_down = false;
  bool out_open = true;
  double last = 0;
  double next_dismissal = 0;
  const KeyCode esc = XKeysymToKeycode(x, XK_Escape);
  const KeyCode space = XKeysymToKeycode(x, XK_space);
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
        XWindowAttributes attributes{};
        if (schedule != nullptr && XGetWindowAttributes(x, window, &attributes) != 0) {
          schedule->width = attributes.width;
          schedule->height = attributes.height;
        }
      } else if (event.type == damage_event + XDamageNotify && window != None) {
        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (schedule != nullptr) {
          schedule->presents.push_back(
              {t - run.start, notify.area.x, notify.area.y, notify.area.width, notify.area.height});
        }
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
      out_open = ReadOut(run, out[0], nullptr);
      if (esc_down) {
        XTestFakeKeyEvent(x, esc, False, CurrentTime);
        XFlush(x);
        esc_down = false;
      }
    }
    // Once the farewell is out the window keeps the DOS screen until a key,
    // which a user who has read it presses: again every 100 ms, since a
    // key that comes before the program's end is the PC's.
    if (run.out.find("Tolmerix\r\n") != std::string::npos && Now() >= next_dismissal) {
      XTestFakeKeyEvent(x, space, True, CurrentTime);
      XTestFakeKeyEvent(x, space, False, CurrentTime);
      XFlush(x);
      next_dismissal = Now() + 0.1;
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
  run.display_s = server.CpuSeconds() - server_before;
  return run;
}

}  // namespace

void MeasureWindow(int runs, Report& report) {
  XSetErrorHandler(IgnoreXError);
  Xvfb server;
  if (!server.Start()) {
    report.costs.Add({"window host", "not measured (no Xvfb)", "", "", "", "", "≤ 2×"});
    return;
  }
  const VirtualTimes& times = Times();
  const std::string schedule_file = WorkDir() + "/window.schedule";
  HostFigures host;
  HostFigures floor;
  for (int i = 0; i < runs; ++i) {
    Schedule schedule;
    const Run run = RunWindow(server, {kFarewell}, false, i == 0 ? &schedule : nullptr);
    AddWhole(host, run, times, "window");
    if (i == 0) {
      if (schedule.presents.empty() || schedule.width <= 0)
        Fail("the window presented nothing");
      schedule.Write(schedule_file);
    }
    const Run client = RunWindow(server, {kPresent, schedule_file}, false, nullptr);
    if (client.status != 0)
      Fail("the window's floor client failed");
    AddCost(floor, client);
  }
  std::vector<double> xtest_esc;
  for (int i = 0; i < kEscRuns; ++i)
    xtest_esc.push_back(EscLatency(RunWindow(server, {kFarewell}, true, nullptr), "window, Esc"));

  report.costs.Add({"window host, whole show on Xvfb at 960×720",
                    SecondsCell(host.cpu_s) + " CPU (" + Fixed(Median(host.cpu_share) * 100, 2) +
                        " % of " + Fixed(Median(host.wall_s), 2) + " s)",
                    "an Xlib + MIT-SHM client presenting the same rectangles at the same moments",
                    SecondsCell(floor.cpu_s), Ratio(MedianRatio(host.cpu_s, floor.cpu_s)),
                    "Xvfb: " + SecondsCell(host.display_s) + " / " + SecondsCell(floor.display_s) +
                        " (" + Ratio(MedianRatio(host.display_s, floor.display_s)) + ")",
                    "≤ 2×; the server's ≤ 1×"});
  AddPaceRows(report, "window (Xvfb)", host, times);
  report.pace.Add({"Esc to the farewell's first byte", "window (Xvfb)",
                   "XTest: " + MsCell(xtest_esc), "< 14.3 ms"});
  AddStartUpRows(report, "window (Xvfb)", host, times);
  report.notes.push_back(
      "Window: " + std::to_string(runs) +
      " whole shows of the host, each followed by the floor "
      "client, on Xvfb at 1280x1024x24 with no window manager; frames seen as DAMAGE reports, the "
      "portrait's first as the first that leaves most of the window lit (XGetImage); the X "
      "server's processor time from `/proc/PID/schedstat`. " +
      std::to_string(kEscRuns) + " runs with Esc from XTest.");
}

}  // namespace bench
