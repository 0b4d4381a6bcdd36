// tty.h -- the controlling terminal as the terminal host uses it.
//
// Nothing here waits for the terminal for ever: the descriptor is
// non-blocking, input is read in chunks of a bounded size, a frame the
// terminal cannot take at once is kept until it can (and the host draws no
// other meanwhile), and bytes that must get out are given a bounded time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/timing.h"

namespace terminal {

// Writes `size` bytes to a non-blocking `fd`, waiting at most `wait_ns` in
// all for the terminal to take them; what it has not taken by then is
// dropped. Async-signal-safe (write, poll, clock_gettime), for the restore
// in a signal handler too. True when everything was written.
bool WriteWithin(int fd, const char* data, size_t size, pc::timing::Nanoseconds wait_ns,
                 size_t* written = nullptr);

struct TtySize {
  int columns = 80;
  int rows = 24;
  int width_px = 0;  // the text area in pixels, 0 where the terminal does not say
  int height_px = 0;
};

class Tty {
 public:
  // Takes `fd` (an open of /dev/tty of the program's own, so that making
  // it non-blocking touches no descriptor the program was given).
  explicit Tty(int fd);
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  int fd() const { return fd_; }
  // The terminal hung up or failed: nothing more is read or written.
  bool gone() const { return gone_; }

  // Bytes that must reach the terminal (a mode change, the restore): what
  // is pending of a frame, then `bytes`, within `wait_ns` in all. Returns
  // how many of `bytes` were written: what the terminal did not take in
  // time is dropped.
  size_t WriteNow(std::string_view bytes, pc::timing::Nanoseconds wait_ns);

  // A frame: written as far as the terminal takes it now; the rest waits
  // for Flush. Only while nothing is pending (see behind()).
  void Send(std::string_view frame);
  // Writes what is pending as far as the terminal takes it now.
  void Flush();
  // Part of the last frame is still waiting for the terminal.
  bool behind() const { return sent_ < pending_.size(); }
  // Drops what is pending; true if part of a frame had been written (the
  // next bytes then start by ending whatever sequence was cut short).
  bool DropPending();

  // Reads at most `max` bytes that have arrived, without waiting. True
  // when any came.
  bool ReadSome(std::string& into, size_t max);

  // Waits up to `ns`: true early when input has arrived or, while a frame
  // is pending, when the terminal can take more of it. With `input` false
  // only a signal ends the wait early.
  bool Wait(pc::timing::Nanoseconds ns, bool input = true);

  TtySize Size() const;

 private:
  void Watch();
  void StopWatching();
  void WriteSome();

  int fd_;
  int epoll_;
  bool gone_ = false;
  bool watching_out_ = false;  // the epoll set also asks for room to write
  std::string pending_;        // the frame being written
  size_t sent_ = 0;            // how much of it the terminal has taken
};

}  // namespace terminal
