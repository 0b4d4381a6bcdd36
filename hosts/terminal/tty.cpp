/*
 * Moves bytes to and from a terminal descriptor that is switched to non-blocking. A frame goes
 * through Send, which keeps in pending_ what the terminal would not take, with sent_ marking how
 * far it got; Flush pushes on from there, and Wait can also end when there is room for more.
 * Urgent bytes go through WriteNow, which first finishes or drops the pending frame. A hang-up met
 * while sending, reading or waiting sets gone_, after which reads and writes return at once and
 * Wait only sleeps.
 */
#include "hosts/terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hosts/common/clock.h"

namespace terminal {
namespace {

using pc::timing::Nanoseconds;

}  // namespace

// The time is checked only after a write that found no room, so a wait of zero or less still makes
// one attempt. On false, part of the data may already be out; `written` is added to, so the caller
// starts it at 0.
bool WriteWithin(int fd, const char* data, size_t size, Nanoseconds wait_ns, size_t* written) {
  const Nanoseconds until = hostkit::MonotonicNs() + wait_ns;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      if (written != nullptr)
        *written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return false;
    const Nanoseconds left = until - hostkit::MonotonicNs();
    if (left <= 0)
      return false;
    pollfd p{fd, POLLOUT, 0};
    const timespec timeout = hostkit::Timespec(left);
    if (::ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR)
      return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
      return false;
  }
  return true;
}

// Input is watched through an epoll set: the terminal is asked once, when
// the watch is set up, and each wait afterwards costs no more than a plain
// sleep. Without one, each wait polls the terminal itself.
Tty::Tty(int fd) : fd_(fd), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  epoll_event watch{};
  watch.events = EPOLLIN;
  if (epoll_ >= 0 && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &watch) != 0)
    StopWatching();
}

Tty::~Tty() {
  StopWatching();
  ::close(fd_);
}

void Tty::StopWatching() {
  if (epoll_ >= 0)
    ::close(epoll_);
  epoll_ = -1;
}

// While a frame is pending, a wait also ends when the terminal can take
// more of it.
void Tty::Watch() {
  // The set is changed only when behind() has flipped since the last call, which spares a system
  // call for each frame taken whole.
  if (epoll_ < 0 || watching_out_ == behind())
    return;
  epoll_event watch{};
  watch.events = EPOLLIN | (behind() ? EPOLLOUT : 0u);
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &watch) != 0)
    StopWatching();
  watching_out_ = behind();
}

size_t Tty::WriteNow(std::string_view bytes, Nanoseconds wait_ns) {
  if (gone_)
    return 0;
  // One deadline covers both writes: if the old frame takes 30 of 100 ms, the new bytes have 70
  // left.
  const Nanoseconds until = hostkit::MonotonicNs() + wait_ns;
  if (behind()) {
    if (!WriteWithin(fd_, pending_.data() + sent_, pending_.size() - sent_, wait_ns))
      DropPending();
    pending_.clear();
    sent_ = 0;
    Watch();
  }
  size_t written = 0;
  WriteWithin(fd_, bytes.data(), bytes.size(), until - hostkit::MonotonicNs(), &written);
  return written;
}

void Tty::Send(std::string_view frame) {
  if (gone_ || frame.empty())
    return;
  // This replaces whatever was pending, so a caller checks behind() first, as the host's Look
  // does; otherwise a half-sent frame would lose its end.
  pending_.assign(frame);
  sent_ = 0;
  WriteSome();
}

void Tty::Flush() {
  if (!gone_ && behind())
    WriteSome();
}

void Tty::WriteSome() {
  while (sent_ < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    gone_ = true;
    break;
  }
  if (!behind()) {
    pending_.clear();
    sent_ = 0;
  }
  Watch();
}

bool Tty::DropPending() {
  // Worked out before the clearing below: with 100 of 300 bytes sent the terminal holds a partial
  // frame (true), with none sent it saw nothing of it (false).
  const bool cut = sent_ > 0 && behind();
  pending_.clear();
  sent_ = 0;
  Watch();
  return cut;
}

bool Tty::ReadSome(std::string& into, size_t max) {
  if (gone_ || max == 0)
    return false;
  const size_t at = into.size();
  into.resize(at + max);
  for (;;) {
    const ssize_t n = ::read(fd_, into.data() + at, max);
    if (n < 0 && errno == EINTR)
      continue;
    if (n > 0) {
      into.resize(at + static_cast<size_t>(n));
      return true;
    }
    into.resize(at);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      gone_ = true;  // hung up
    return false;
  }
}

bool Tty::Wait(Nanoseconds ns, bool input) {
  const timespec timeout = hostkit::Timespec(ns);
  // Polling a hung-up terminal would return at once every time and turn the caller's waits into a
  // busy loop.
  if (gone_ || (!input && !behind())) {
    // Nothing to watch: a sleep that a signal ends.
    ::ppoll(nullptr, 0, &timeout, nullptr);
    return false;
  }
  if (epoll_ >= 0 && input) {
    epoll_event event{};
    const int ready = ::epoll_pwait2(epoll_, &event, 1, &timeout, nullptr);
    if (ready < 0 && errno == ENOSYS) {
      StopWatching();  // an older kernel: poll the terminal instead
      return Wait(ns, input);
    }
    // A hang-up reported together with input still counts as ready, so the last bytes can be read
    // first.
    if (ready > 0 && (event.events & (EPOLLIN | EPOLLOUT)) == 0) {
      gone_ = true;  // hung up
      return false;
    }
    return ready > 0;
  }
  // Also used with a working epoll set when input is unwanted: that set watches for input too, and
  // unread keys would end the wait.
  pollfd p{fd_, static_cast<short>((input ? POLLIN : 0) | (behind() ? POLLOUT : 0)), 0};
  const int ready = ::ppoll(&p, 1, &timeout, nullptr);
  if (ready > 0 && (p.revents & (POLLIN | POLLOUT)) == 0) {
    gone_ = true;  // hung up
    return false;
  }
  return ready > 0;
}

TtySize Tty::Size() const {
  TtySize size;
  winsize w{};
  if (::ioctl(fd_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
    size.columns = w.ws_col;
    size.rows = w.ws_row;
    size.width_px = w.ws_xpixel;
    size.height_px = w.ws_ypixel;
  }
  return size;
}

}  // namespace terminal
