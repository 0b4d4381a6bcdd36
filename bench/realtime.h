// realtime.h -- what the benchmark's measures of the real-time hosts share
// (realtime_terminal.cpp, realtime_window.cpp): a run of a program seen
// from outside, the virtual timeline it is held against, and the cells of
// the rows every host fills.
//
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
#pragma once

#include <sys/types.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common.h"

namespace bench {

inline const std::string kFarewell = FAREWELL_BIN;
inline const std::string kRecorder = FAREWELL_RECORD_BIN;
inline const std::string kReplay = FAREWELL_REPLAY_BIN;
inline const std::string kPresent = FAREWELL_PRESENT_BIN;

inline constexpr int kEscRuns = 5;
// Esc is pressed this long after the portrait's first frame: inside the
// first hold.
inline constexpr double kEscAfterPanelS = 1.0;
// Output this far apart belongs to different frames.
inline constexpr double kBurstGapS = 0.003;
// No run of the show takes this long.
inline constexpr double kRunLimitS = 30.0;
// The terminal the host is given.
inline constexpr unsigned short kColumns = 100;
inline constexpr unsigned short kRows = 38;

// The processes of ours that a failure must not leave behind.
inline pid_t running_show = -1;
inline pid_t running_server = -1;
inline std::string running_tmux;  // the socket of our tmux server

void Stop(pid_t& pid, int signal_number);
// Stops what runs of ours, says why on standard error, and ends with 1.
[[noreturn]] void Fail(const std::string& message);
// A directory of the benchmark's own for the files it hands its floors.
const std::string& WorkDir();

// --- The virtual timeline of a whole show without keys, from the
// recorder's trace: its length and the retraces that bracket the first hold.
struct VirtualTimes {
  double length_s = 0;
  double picture_s = 0;  // the first retrace in mode 13h: the portrait's first frame
  double panel_s = 0;    // the first retrace after the last credits line
  double fade_s = 0;     // the first retrace after the fade's first palette write
  double out_s = 0;      // the farewell's first byte
};

// The timeline of a show without keys, read once.
const VirtualTimes& Times();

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

void AddFrame(Run& run, double t, double& last);
void Finish(Run& run, pid_t pid);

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
bool ReadOut(Run& run, int fd, Capture* capture);
std::vector<char*> Argv(std::vector<std::string>& args);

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
void CheckRun(const Run& run, int want_status, const char* what);
void AddCost(HostFigures& figures, const Run& run);
void AddWhole(HostFigures& figures, const Run& run, const VirtualTimes& times, const char* what);
double EscLatency(const Run& run, const char* what);
std::string CpuCell(const HostFigures& f);
std::string SecondsCell(const std::vector<double>& v);
std::string MsCell(const std::vector<double>& v);
std::string Ratio(double v);
// The rows of the pace table every real-time host fills.
void AddPaceRows(Report& report, const std::string& host, const HostFigures& f,
                 const VirtualTimes& v);
void AddStartUpRows(Report& report, const std::string& host, const HostFigures& f,
                    const VirtualTimes& v);

}  // namespace bench
