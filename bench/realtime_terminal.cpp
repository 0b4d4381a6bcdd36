// realtime_terminal.cpp -- the real-time hosts measured (realtime.h): the terminal host, on a
// pseudo-terminal and in a tmux pane, against its replay.
#include "bench/parts.h"
#include "bench/realtime.h"

// portrait's first frame, and to the frame of the full panel).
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

namespace bench {
namespace {

// --- The terminal host (or its replay) on a pseudo-terminal.
enum class TerminalKeys { kLegacy, kKitty };
// What the pseudo-terminal answers of pictures: nothing (the half-blocks),
// or, with cells of 10 x 20 pixels in its size, sixel among its attributes
// or the kitty graphics query's OK.
enum class TerminalPicture { kBlocks, kSixel, kKitty };
// Reported only to hosts that draw real pixels: 100 x 38 cells then make 1000 x 760 pixels.
// MeasureTerminal works out the picture's size from the same constants, so the two change
// together.
constexpr int kCellWidthPx = 10;
constexpr int kCellHeightPx = 20;

// Plays the terminal's part for one run: it forks the program, then in one loop reads and stamps
// its output, answers its queries once and presses Esc if asked. The run lasts until standard
// output's pipe ends or the time limit kills the program. A non-null `capture` receives each piece
// read, ready for the replay.
Run RunTerminal(std::vector<std::string> args, TerminalKeys keys, bool press_esc, Capture* capture,
                TerminalPicture picture = TerminalPicture::kBlocks, bool true_colour = true) {
  // O_NOCTTY keeps this terminal from becoming the benchmark's own controlling terminal, and
  // O_CLOEXEC keeps the master out of the program under test.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    Fail("no pseudo-terminal");
  // The pixel fields stay 0 for the half-blocks, which tells the program that the cell size is
  // unknown.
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
  // Close-on-exec drops the child's original descriptors at execv, while the copy dup2 makes as
  // descriptor 1 stays open. The pipe's end therefore follows the program's own use of standard
  // output.
  if (::pipe2(out, O_CLOEXEC) != 0)
    Fail("pipe failed");
  std::vector<char*> argv = Argv(args);

  Run run;
  // Taken before the fork, so that start-up times and the moments of captured pieces include the
  // fork and the exec.
  run.start = Now();
  const pid_t pid = ::fork();
  if (pid < 0)
    Fail("fork failed");
  if (pid == 0) {
    ::setsid();
    // Only a session leader without a controlling terminal can take one, hence setsid first. The
    // parent never opens the slave side, or its reads would not see the terminal close when the
    // program ends.
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
      ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(out[1], 1);
    ::dup2(fd, 2);
    ::setenv("FAREWELL_DISPLAY", "terminal", 1);
    ::setenv("TERM", "xterm-256color", 1);
    // The variable is removed, not just left unset, because the child inherits whatever the
    // benchmark's own environment holds.
    if (true_colour)
      ::setenv("COLORTERM", "truecolor", 1);
    else
      ::unsetenv("COLORTERM");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent's copy of the write end is closed right after this. While it stayed open, the pipe
  // would never report its end and the loop would run to the time limit.
  running_show = pid;
  ::close(out[1]);

  // Everything the terminal received so far, kept whole so that a sequence split between two reads
  // can still be found.
  std::string shown;
  bool answered = false;
  bool tty_open = true;
  bool out_open = true;
  double last = 0;
  constexpr std::string_view kQueries = "\x1B[?u\x1B[c";
  constexpr std::string_view kUpperHalf = "\xE2\x96\x80";
  // Only standard output's end finishes the loop normally; a terminal that closes earlier merely
  // drops out of the poll.
  while (out_open) {
    if (Now() - run.start > kRunLimitS) {
      ::kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor and clears its revents, so a closed terminal does not wake
    // the loop again and again. The timeout of 1 ms lets the time limit and the moment for Esc be
    // checked while the program is silent.
    pollfd p[2] = {{out[0], POLLIN, 0}, {tty_open ? master : -1, POLLIN, 0}};
    ::poll(p, 2, 1);
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) {
        tty_open = false;  // the last slave descriptor is closed
      } else {
        // One stamp, taken as soon as the read returns, serves the captured piece, the picture's
        // first frame and the burst of output alike.
        const double t = Now();
        if (capture != nullptr)
          capture->pieces.push_back(
              {t - run.start, 0, std::string(buffer, static_cast<size_t>(n))});
        const size_t before = shown.size();
        shown.append(buffer, static_cast<size_t>(n));
        run.tty_bytes = shown.size();
        // The bytes that show the picture has begun: a sixel string's introducer, a kitty graphics
        // command that transmits and displays, or the first upper half block.
        const std::string_view first = picture == TerminalPicture::kSixel   ? "\x1BP"
                                       : picture == TerminalPicture::kKitty ? "\x1B_Ga=T"
                                                                            : kUpperHalf;
        // The search starts 8 bytes back, as a mark may straddle two reads. The longest mark has 6
        // bytes, so with 1000 bytes already there a split one starts at 995 at the earliest, and
        // the search from 992 finds it.
        const size_t drawn = shown.find(first, before > 8 ? before - 8 : 0);
        if (run.picture < 0 && drawn != std::string::npos)
          run.picture = t;
        // Output before the picture is no frame; the read that has just set `picture` is passed on
        // as well.
        if (run.picture >= 0)
          AddFrame(run, t, last);
      }
    }
    // Searching all that was shown finds the two queries even when they arrive in separate reads.
    // The replay writes the same queries and is answered too.
    if (!answered && shown.find(kQueries) != std::string::npos) {
      answered = true;
      // The device attributes go last whatever else is answered, so a program that stops listening
      // at them has already had the other replies. With legacy keys the keyboard query gets no
      // reply at all.
      std::string answer;
      if (picture == TerminalPicture::kKitty)
        answer += "\x1B_Gi=31;OK\x1B\\";
      if (keys == TerminalKeys::kKitty)
        answer += "\x1B[?0u";
      answer += picture == TerminalPicture::kSixel ? "\x1B[?62;4c" : "\x1B[?62c";
      if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        Fail("write to the pseudo-terminal failed");
    }
    // Esc waits for the picture and goes out once, since `esc_sent` is then no longer negative.
    if (press_esc && run.esc_sent < 0 && run.picture >= 0 &&
        Now() >= run.picture + kEscAfterPanelS) {
      const std::string_view esc = keys == TerminalKeys::kKitty ? "\x1B[27u" : "\x1B";
      // Stamped before the write, so the latency includes handing over the key but not the loop's
      // lateness in getting here.
      run.esc_sent = Now();
      if (::write(master, esc.data(), esc.size()) != static_cast<ssize_t>(esc.size()))
        Fail("write to the pseudo-terminal failed");
    }
    // A pipe whose writers are gone may report POLLHUP without POLLIN, so both lead to the read
    // that finds the end.
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      out_open = ReadOut(run, out[0], capture);
  }
  ::close(out[0]);
  // The program is waited for before the master closes: closing it first would hang up the
  // terminal and send SIGHUP to a program still on its way out.
  Finish(run, pid);
  ::close(master);
  return run;
}

// --- A tmux server of the benchmark's own, with no client: a terminal
// emulator that keeps every pane's screen, whose processor time is the
// terminal side's share.
class Tmux {
 public:
  // Returns false when tmux cannot make the session or names no server process; the caller then
  // leaves the tmux row out. The long sleep holds the first window open, so the session outlives
  // each measured pane.
  bool Start() {
    // The process id in the socket's name keeps this server apart from the user's own and from
    // another benchmark's.
    socket_ = "farewell-bench-" + std::to_string(::getpid());
    if (Command("new-session -d -s bench -x " + std::to_string(kColumns) + " -y " +
                std::to_string(kRows) + " 'sleep 100000'") != 0)
      return false;
    Command("set -g status off");
    Command("set -g default-size " + std::to_string(kColumns) + "x" + std::to_string(kRows));
    Command("set -g default-terminal tmux-256color");
    running_tmux = socket_;
    // The quotes matter to the shell, which would otherwise take `#` for a comment. Empty output
    // becomes 0 in atoi and makes Start fail.
    const std::string pid = Output("display -p '#{pid}'");
    server_ = std::atoi(pid.c_str());
    return server_ > 0;
  }
  // Runs kill-server even after a failed Start, as the socket's name is set before the first
  // command.
  ~Tmux() {
    if (!socket_.empty())
      Command("kill-server");
    running_tmux.clear();
  }
  Tmux() = default;
  // A copy would kill the same server a second time, under the feet of the other.
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs `command` (a shell command line) in a new pane and waits for it
  // to end. The program it runs writes its own processor time to `report`
  // (farewell-bench --report). Returns that time; the tmux server's over
  // the run goes to `server_s`.
  double RunPane(const std::string& command, const std::string& report, double& server_s) {
    // The file's existence is the sign that the run has ended, and host and replay share one path,
    // so an old report would end the wait at once.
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
    // Taken once the window list is down to the sleeping window's single line, `x` and a newline
    // (2 characters), or after 100 looks. The server's work on the last output is thus counted;
    // the looks cost it a little too, for host and replay alike.
    server_s = ProcessCpuSeconds(server_) - server_before;
    std::ifstream in(report);
    double cpu_s = -1;
    int status = -1;
    // The report holds the processor time, then the exit status; an unreadable report counts as a
    // failed run.
    if (!(in >> cpu_s >> status) || status != 0)
      Fail("the run in tmux failed: " + command);
    return cpu_s;
  }

  // Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
  // reopens it, so `it's` becomes `'it'\''s'`. It nests: paths are quoted for the pane's shell,
  // then RunPane quotes the whole command for the shell that starts tmux.
  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

 private:
  // The arguments reach a shell as they stand, so callers quote them. The result is 0 on success;
  // `-f /dev/null` keeps the user's tmux configuration out of the measurement.
  int Command(const std::string& args) const {
    return std::system(
        ("tmux -L " + socket_ + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
  }
  // Empty when the pipe cannot be opened or the command prints nothing; otherwise the text with
  // its newlines, which RunPane's count of characters relies on.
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

}  // namespace

// The true-colour half-block runs come first because the later parts lean on them: their costs and
// bytes are the measure for the sixel, kitty and palette rows, and their capture is replayed in
// the tmux panes too.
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
    // The replay repeats the first run's standard output, so this comparison also catches a later
    // run of the host whose farewell differs from the first.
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
    // Set on the command line because a pane takes its environment from the tmux server, not from
    // RunTerminal's child. TERM is left to tmux's default-terminal.
    const std::string env = "FAREWELL_DISPLAY=terminal COLORTERM=truecolor ";
    for (int i = 0; i < runs; ++i) {
      double server_s = 0;
      // The benchmark's own binary wraps the program to report its processor time. Standard output
      // goes to /dev/null, so the farewell's text does not reach the pane.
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
  // The share is a fraction made into a percentage: a median of 0.0125 is printed as 1.25 %.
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
      // The replay gets the same `picture`, so that its terminal has the same pixel size, gives
      // the same answers and looks for the same first mark.
      const Run floor =
          RunTerminal({kReplay, picture_file}, TerminalKeys::kLegacy, false, nullptr, picture);
      if (floor.status != 0 || floor.out != run.out)
        Fail("the terminal's replay did not write the farewell");
      AddCost(picture_replay, floor);
    }
    // The picture a pseudo-terminal of kColumns x kRows cells of 10 x 20
    // pixels gets: the largest 4:3 one (sixel keeps the last row free).
    int w = kColumns * kCellWidthPx;
    // Kitty has 1000 x 760 to fill: 3000 is not above 3040, so the width stays and the height
    // becomes 750. Sixel has 1000 x 740: 3000 is above 2960, so the height stays and the width
    // becomes 986, rounded down.
    int h = (kRows - (sixel ? 1 : 0)) * kCellHeightPx;
    if (w * 3 > h * 4)
      w = h * 4 / 3;
    else
      h = w * 3 / 4;
    // The pair of ratios is processor time, then bytes, each against the half-blocks; the next
    // cell compares with this picture's own replay.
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
    // These runs are neither captured nor replayed, hence the dash in the replay's cell; they are
    // held against the true-colour runs instead.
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
  // The two forms of the key take turns, so a change in the machine's load falls on both.
  for (int i = 0; i < kEscRuns; ++i) {
    bare_esc.push_back(EscLatency(RunTerminal({kFarewell}, TerminalKeys::kLegacy, true, nullptr),
                                  "terminal, bare Esc"));
    kitty_esc.push_back(EscLatency(RunTerminal({kFarewell}, TerminalKeys::kKitty, true, nullptr),
                                   "terminal, kitty Esc"));
  }
  // The pace and start-up rows use the true-colour half-block runs only, not the pictures or the
  // palette.
  AddPaceRows(report, "terminal", host, times);
  report.pace.Add(
      {"Esc to the farewell's first byte", "terminal",
       "bare ESC byte: " + MsCell(bare_esc) + "; kitty `CSI 27 u`: " + MsCell(kitty_esc),
       "< 14.3 ms"});
  AddStartUpRows(report, "terminal", host, times);
  // The runs and the terminal's size come from the variables, but the cell size and the terminal's
  // answers are written out by hand and must follow any change in RunTerminal.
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

}  // namespace bench
