// The real-time hosts, measured on the real farewell program from outside,
// each against the least its job could cost, in the same run.
//
// The terminal host runs on a pseudo-terminal of the benchmark's own, its
// standard output a pipe to it; the window host runs on an Xvfb server of
// the benchmark's own. Every read from the terminal, every damage report on
// the window and every byte on standard output is stamped with
// CLOCK_MONOTONIC.
//
// The floors, each run in turn with the host, one whole show after the
// other:
//   - terminal: farewell-bench-replay writes the bytes the host wrote in the
//     first run (to the terminal and to standard output), at the same
//     moments after its start, and does nothing else;
//   - window: farewell-bench-present, a minimal Xlib client, presents the
//     rectangles the host presented in the first run, at the same moments
//     and at the same window size, from pixels made before the first, with
//     MIT-SHM as SDL does (one XShmPutImage and one XSync each).
// The display side's own processor time is measured too: the Xvfb server's
// over each window run, and a tmux server's over whole shows of the host
// and of its replay in a tmux pane, since a cost moved to the display is no
// saving.
//
// Besides the costs: the whole show's pace (the wall time from the first
// frame of mode 13h to the farewell's first byte, against the same span of
// virtual time; fork to exit against the run's virtual length); the first
// hold (the full panel's frame to the first frame of the portrait's fade,
// against the same span of virtual time, both ends emulated retraces found
// in farewell-record --trace of a run without keys, which is the same run);
// Esc (from the key reaching the host, written to the terminal or injected
// with XTest, to the farewell's first byte); start-up (fork to the
// portrait's first frame, and to the frame of the full panel).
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

#include "bench/parts.h"

namespace bench {
namespace {

const std::string kFarewell = FAREWELL_BIN;
const std::string kRecorder = FAREWELL_RECORD_BIN;
const std::string kReplay = FAREWELL_REPLAY_BIN;
const std::string kPresent = FAREWELL_PRESENT_BIN;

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

// The processes of ours that a failure must not leave behind.
pid_t running_show = -1;
pid_t running_server = -1;
std::string running_tmux;  // the socket of our tmux server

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

// A directory of the benchmark's own for the files it hands its floors.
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

// --- One run of a program, seen from outside.
struct Run {
  double start = 0;  // just before fork
  double end = 0;    // wait4 returned
  double cpu_s = 0;
  double system_s = 0;   // of cpu_s
  double display_s = 0;  // the display server's processor time over the run
  int status = -1;
  std::vector<double> frames;  // the start of each burst of output or damage
  double picture = -1;         // the first frame of mode 13h
  double esc_sent = -1;
  double first_out = -1;  // the first byte on standard output
  size_t tty_bytes = 0;   // written to the terminal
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

// What a host wrote, as its replay writes it again: each piece at its time
// after the fork, to the terminal (stream 0) or to standard output (1).
struct Capture {
  struct Piece {
    double at_s;
    int stream;
    std::string bytes;
  };
  std::vector<Piece> pieces;

  // The replay's file: per piece, its time in ns, its stream and its
  // length as text on one line, then its bytes.
  void Write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    for (const Piece& p : pieces) {
      out << static_cast<long long>(std::llround(p.at_s * 1e9)) << ' ' << p.stream << ' '
          << p.bytes.size() << '\n';
      out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
    }
    if (!out)
      Fail("cannot write " + path);
  }
};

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

// --- The terminal host (or its replay) on a pseudo-terminal.
enum class TerminalKeys { kLegacy, kKitty };
// What the pseudo-terminal answers of pictures: nothing (the half-blocks),
// or, with cells of 10 x 20 pixels in its size, sixel among its attributes
// or the kitty graphics query's OK.
enum class TerminalPicture { kBlocks, kSixel, kKitty };
constexpr int kCellWidthPx = 10;
constexpr int kCellHeightPx = 20;

Run RunTerminal(std::vector<std::string> args, TerminalKeys keys, bool press_esc, Capture* capture,
                TerminalPicture picture = TerminalPicture::kBlocks, bool true_colour = true) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    Fail("no pseudo-terminal");
  winsize size{};
  size.ws_col = kColumns;
  size.ws_row = kRows;
  if (picture != TerminalPicture::kBlocks) {
    size.ws_xpixel = static_cast<unsigned short>(kColumns * kCellWidthPx);
    size.ws_ypixel = static_cast<unsigned short>(kRows * kCellHeightPx);
  }
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::string slave = ::ptsname(master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    Fail("pipe failed");
  std::vector<char*> argv = Argv(args);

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
    if (true_colour)
      ::setenv("COLORTERM", "truecolor", 1);
    else
      ::unsetenv("COLORTERM");
    ::execv(argv[0], argv.data());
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
        if (capture != nullptr)
          capture->pieces.push_back(
              {t - run.start, 0, std::string(buffer, static_cast<size_t>(n))});
        const size_t before = shown.size();
        shown.append(buffer, static_cast<size_t>(n));
        run.tty_bytes = shown.size();
        const std::string_view first = picture == TerminalPicture::kSixel   ? "\x1BP"
                                       : picture == TerminalPicture::kKitty ? "\x1B_Ga=T"
                                                                            : kUpperHalf;
        const size_t drawn = shown.find(first, before > 8 ? before - 8 : 0);
        if (run.picture < 0 && drawn != std::string::npos)
          run.picture = t;
        if (run.picture >= 0)
          AddFrame(run, t, last);
      }
    }
    if (!answered && shown.find(kQueries) != std::string::npos) {
      answered = true;
      std::string answer;
      if (picture == TerminalPicture::kKitty)
        answer += "\x1B_Gi=31;OK\x1B\\";
      if (keys == TerminalKeys::kKitty)
        answer += "\x1B[?0u";
      answer += picture == TerminalPicture::kSixel ? "\x1B[?62;4c" : "\x1B[?62c";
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
      out_open = ReadOut(run, out[0], capture);
  }
  ::close(out[0]);
  Finish(run, pid);
  ::close(master);
  return run;
}

// --- A tmux server of the benchmark's own, with no client: a terminal
// emulator that keeps every pane's screen, whose processor time is the
// terminal side's share.
class Tmux {
 public:
  bool Start() {
    socket_ = "farewell-bench-" + std::to_string(::getpid());
    if (Command("new-session -d -s bench -x " + std::to_string(kColumns) + " -y " +
                std::to_string(kRows) + " 'sleep 100000'") != 0)
      return false;
    Command("set -g status off");
    Command("set -g default-size " + std::to_string(kColumns) + "x" + std::to_string(kRows));
    Command("set -g default-terminal tmux-256color");
    running_tmux = socket_;
    const std::string pid = Output("display -p '#{pid}'");
    server_ = std::atoi(pid.c_str());
    return server_ > 0;
  }
  ~Tmux() {
    if (!socket_.empty())
      Command("kill-server");
    running_tmux.clear();
  }
  Tmux() = default;
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs `command` (a shell command line) in a new pane and waits for it
  // to end. The program it runs writes its own processor time to `report`
  // (farewell-bench --report). Returns that time; the tmux server's over
  // the run goes to `server_s`.
  double RunPane(const std::string& command, const std::string& report, double& server_s) {
    std::remove(report.c_str());
    const double server_before = ProcessCpuSeconds(server_);
    if (Command("new-window -d -t bench " + Quote(command)) != 0)
      Fail("tmux did not start the pane");
    const double start = Now();
    // Waiting looks at the file system, not at tmux, so as to cost the
    // server nothing: the report appears once the program has ended.
    struct stat report_stat {};
    while (::stat(report.c_str(), &report_stat) != 0) {
      if (Now() - start > 2 * kRunLimitS)
        Fail("the run in tmux did not end: " + command);
      ::usleep(20'000);
    }
    // The server reads the pane's last output before it closes it.
    for (int i = 0; i < 100 && Output("list-windows -t bench -F x").size() > 2; ++i)
      ::usleep(10'000);
    server_s = ProcessCpuSeconds(server_) - server_before;
    std::ifstream in(report);
    double cpu_s = -1;
    int status = -1;
    if (!(in >> cpu_s >> status) || status != 0)
      Fail("the run in tmux failed: " + command);
    return cpu_s;
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

 private:
  int Command(const std::string& args) const {
    return std::system(
        ("tmux -L " + socket_ + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Output(const std::string& args) const {
    FILE* pipe =
        ::popen(("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
      return "";
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      text += buffer;
    ::pclose(pipe);
    return text;
  }

  std::string socket_;
  int server_ = -1;
};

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

// --- The figures of one host.
struct HostFigures {
  std::vector<double> cpu_share;  // processor time over wall time
  std::vector<double> cpu_s;
  std::vector<double> system_s;
  std::vector<double> wall_s;
  std::vector<double> display_s;  // the display side's processor time
  std::vector<double> paced_s;    // the picture's first frame to the farewell
  std::vector<double> hold_s;     // the full panel's frame to the fade's first
  std::vector<double> picture_s;  // fork to the picture's first frame
  std::vector<double> panel_s;    // fork to the full panel
};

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

const VirtualTimes& Times() {
  static const VirtualTimes times = ReadTrace();
  return times;
}

}  // namespace

void MeasureTerminal(int runs, Report& report) {
  const VirtualTimes& times = Times();
  const std::string capture_file = WorkDir() + "/terminal.bytes";
  // The host's whole shows, each followed by its replay; the first run's
  // bytes are the replay's.
  HostFigures host;
  HostFigures replay;
  std::vector<double> block_bytes;
  for (int i = 0; i < runs; ++i) {
    Capture capture;
    const Run run =
        RunTerminal({kFarewell}, TerminalKeys::kLegacy, false, i == 0 ? &capture : nullptr);
    AddWhole(host, run, times, "terminal");
    block_bytes.push_back(static_cast<double>(run.tty_bytes));
    if (i == 0)
      capture.Write(capture_file);
    const Run floor = RunTerminal({kReplay, capture_file}, TerminalKeys::kLegacy, false, nullptr);
    if (floor.status != 0 || floor.out != run.out)
      Fail("the terminal's replay did not write the farewell");
    AddCost(replay, floor);
  }
  // The same in tmux panes, for the terminal side's share.
  Tmux tmux;
  std::string display = "not measured (no tmux)";
  std::vector<double> tmux_host_s;
  std::vector<double> tmux_replay_s;
  std::vector<double> tmux_host_cpu_s;
  std::vector<double> tmux_replay_cpu_s;
  if (tmux.Start()) {
    const std::string report_file = WorkDir() + "/pane.report";
    const std::string self = FAREWELL_BENCH_BIN;
    const std::string env = "FAREWELL_DISPLAY=terminal COLORTERM=truecolor ";
    for (int i = 0; i < runs; ++i) {
      double server_s = 0;
      tmux_host_cpu_s.push_back(tmux.RunPane(env + Tmux::Quote(self) + " --report " +
                                                 Tmux::Quote(report_file) + " " +
                                                 Tmux::Quote(kFarewell) + " >/dev/null",
                                             report_file, server_s));
      tmux_host_s.push_back(server_s);
      tmux_replay_cpu_s.push_back(
          tmux.RunPane(env + Tmux::Quote(self) + " --report " + Tmux::Quote(report_file) + " " +
                           Tmux::Quote(kReplay) + " " + Tmux::Quote(capture_file) + " >/dev/null",
                       report_file, server_s));
      tmux_replay_s.push_back(server_s);
    }
    display = "tmux: " + SecondsCell(tmux_host_s) + " / " + SecondsCell(tmux_replay_s) + " (" +
              Ratio(MedianRatio(tmux_host_s, tmux_replay_s)) + ")";
  }
  report.costs.Add({"terminal host, whole show on a " + std::to_string(kColumns) + "×" +
                        std::to_string(kRows) + " pseudo-terminal",
                    SecondsCell(host.cpu_s) + " CPU (" + Fixed(Median(host.cpu_share) * 100, 2) +
                        " % of " + Fixed(Median(host.wall_s), 2) + " s)",
                    "its own bytes replayed at the same moments", SecondsCell(replay.cpu_s),
                    Ratio(MedianRatio(host.cpu_s, replay.cpu_s)), "—", "≤ 2×"});
  if (!tmux_host_cpu_s.empty()) {
    report.costs.Add({"terminal host, whole show in a tmux pane",
                      SecondsCell(tmux_host_cpu_s) + " CPU",
                      "the same bytes replayed in a tmux pane", SecondsCell(tmux_replay_cpu_s),
                      Ratio(MedianRatio(tmux_host_cpu_s, tmux_replay_cpu_s)), display, "≤ 2×"});
  }

  // The pictures of real pixels, whole shows, against the half-blocks and
  // against their own bytes replayed at the same moments.
  for (const TerminalPicture picture : {TerminalPicture::kSixel, TerminalPicture::kKitty}) {
    const bool sixel = picture == TerminalPicture::kSixel;
    const char* name = sixel ? "terminal, sixel" : "terminal, kitty graphics";
    const std::string picture_file = WorkDir() + (sixel ? "/sixel.bytes" : "/kitty.bytes");
    HostFigures figures;
    HostFigures picture_replay;
    std::vector<double> bytes;
    for (int i = 0; i < runs; ++i) {
      Capture capture;
      const Run run = RunTerminal({kFarewell}, TerminalKeys::kLegacy, false,
                                  i == 0 ? &capture : nullptr, picture);
      AddWhole(figures, run, times, name);
      bytes.push_back(static_cast<double>(run.tty_bytes));
      if (i == 0)
        capture.Write(picture_file);
      const Run floor =
          RunTerminal({kReplay, picture_file}, TerminalKeys::kLegacy, false, nullptr, picture);
      if (floor.status != 0 || floor.out != run.out)
        Fail("the terminal's replay did not write the farewell");
      AddCost(picture_replay, floor);
    }
    // The picture a pseudo-terminal of kColumns x kRows cells of 10 x 20
    // pixels gets: the largest 4:3 one (sixel keeps the last row free).
    int w = kColumns * kCellWidthPx;
    int h = (kRows - (sixel ? 1 : 0)) * kCellHeightPx;
    if (w * 3 > h * 4)
      w = h * 4 / 3;
    else
      h = w * 3 / 4;
    report.pictures.Add({std::string(sixel ? "sixel" : "kitty graphics") + ", " +
                             std::to_string(w) + "×" + std::to_string(h) + " pixels",
                         CpuCell(figures), Fixed(Median(bytes) / 1e6, 2) + " MB",
                         Ratio(MedianRatio(figures.cpu_s, host.cpu_s)) + " / " +
                             Ratio(Median(bytes) / Median(block_bytes)),
                         SecondsCell(picture_replay.cpu_s) + ": " +
                             Ratio(MedianRatio(figures.cpu_s, picture_replay.cpu_s)),
                         "≤ 3×"});
  }
  report.pictures.Add(
      {"half-blocks, " + std::to_string(kColumns) + "×" + std::to_string(kRows) +
           " cells (the measure)",
       CpuCell(host), Fixed(Median(block_bytes) / 1e6, 2) + " MB", "1×",
       SecondsCell(replay.cpu_s) + ": " + Ratio(MedianRatio(host.cpu_s, replay.cpu_s)), "≤ 2×"});
  // The half-blocks in the xterm 256-colour palette (TERM=xterm-256color
  // and no COLORTERM), what most terminals get, for their bytes.
  {
    HostFigures palette;
    std::vector<double> bytes;
    for (int i = 0; i < runs; ++i) {
      const Run run = RunTerminal({kFarewell}, TerminalKeys::kLegacy, false, nullptr,
                                  TerminalPicture::kBlocks, /*true_colour=*/false);
      AddWhole(palette, run, times, "terminal, 256 colours");
      bytes.push_back(static_cast<double>(run.tty_bytes));
    }
    report.pictures.Add({"half-blocks, " + std::to_string(kColumns) + "×" + std::to_string(kRows) +
                             " cells, 256 colours (no `COLORTERM`)",
                         CpuCell(palette), Fixed(Median(bytes) / 1e6, 2) + " MB",
                         Ratio(MedianRatio(palette.cpu_s, host.cpu_s)) + " / " +
                             Ratio(Median(bytes) / Median(block_bytes)),
                         "—", "≤ 0.8 MB"});
  }

  std::vector<double> bare_esc;
  std::vector<double> kitty_esc;
  for (int i = 0; i < kEscRuns; ++i) {
    bare_esc.push_back(EscLatency(RunTerminal({kFarewell}, TerminalKeys::kLegacy, true, nullptr),
                                  "terminal, bare Esc"));
    kitty_esc.push_back(EscLatency(RunTerminal({kFarewell}, TerminalKeys::kKitty, true, nullptr),
                                   "terminal, kitty Esc"));
  }
  AddPaceRows(report, "terminal", host, times);
  report.pace.Add(
      {"Esc to the farewell's first byte", "terminal",
       "bare ESC byte: " + MsCell(bare_esc) + "; kitty `CSI 27 u`: " + MsCell(kitty_esc),
       "< 14.3 ms"});
  AddStartUpRows(report, "terminal", host, times);
  report.notes.push_back(
      "Terminal: " + std::to_string(runs) +
      " whole shows of the host, each followed by a replay "
      "of the first one's bytes (to the terminal and to standard output, each piece at the moment "
      "after the fork at which it came); on a " +
      std::to_string(kColumns) + "x" + std::to_string(kRows) +
      " pseudo-terminal that answers as xterm (`CSI ? 62 c`), then in "
      "the panes of a tmux server of the benchmark's own with no client attached, whose "
      "processor time (from `/proc/PID/schedstat`) is the display side's. " +
      std::to_string(kEscRuns) +
      " Esc runs per way of pressing it. The pictures in real pixels: as many whole shows "
      "on the same pseudo-terminal with cells of 10x20 pixels in its size, answering with "
      "`4` among its attributes (sixel) or the kitty graphics query's OK, each followed by a "
      "replay of the first one's bytes; then as many whole shows in half-blocks with "
      "`TERM=xterm-256color` and no `COLORTERM` (the 256-colour palette); the bytes are those "
      "written to the terminal.");
}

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
