/*
 * Runs one program against an emulated PC in virtual time. The program's service calls act on the
 * machine's state and charge a cost through Advance, which enters Service once the clock reaches
 * the next due event. Service works off retrace edges, timer ticks, keys, breaks and host wake-ups
 * in time order, then hands held ticks and breaks to the routines in the vector table. A change to
 * a due time has to be followed by Reschedule, or the event is noticed late. The program's end is
 * an exception that unwinds through the program to Run, and the free functions at the bottom
 * forward to the machine Run has made current.
 */
#include "platform/machine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/palettes.h"
#include "platform/trace_text.h"

namespace pc {
namespace {

using trace_text::AppendHex;
using trace_text::Hex2;

// Not owned, and null outside Run. The free functions below use it without a check, so they may be
// called only while a program runs.
Machine* current = nullptr;

// How the program's end travels from Exit (or the time limit) back to Run.
struct ProgramEnded {
  RunResult::End end;
  uint8_t status;
};

// The machine's own occupants of the vector table.
void MachineTick(InterruptRegisters& /*regs*/) {
  CurrentMachine().MachineTickRoutine();
}
// DOS's own console-break handling: the program is ended.
void MachineBreak(InterruptRegisters& /*regs*/) {
  // Exit throws, so the break leaves through DeliverInterrupts and the interrupted program and
  // does not come back.
  CurrentMachine().Exit(255);
}
// DOS's own critical-error handling, with nobody to ask: fail the call.
void MachineCritical(InterruptRegisters& regs) {
  regs.al = kCriticalFail;
}
// Every other vector: an IRET.
void MachineIret(InterruptRegisters& /*regs*/) {}

}  // namespace

Machine& CurrentMachine() {
  return *current;
}

Machine::Machine(MachineConfig config, OutputSink& out, TraceSink* trace, Host* host)
    : config_(std::move(config)), out_(out), trace_(trace), host_(host) {
  keys_ = config_.keys;
  // Stable, so that keys given for the same time keep their configured order, such as a press and
  // its release.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.at < b.at; });
  breaks_ = config_.breaks;
  std::sort(breaks_.begin(), breaks_.end());
  reads_.keyboard_data = config_.initial_scan_code;

  // Every vector gets a routine, because the vectors are called without a null check.
  for (auto& v : vectors_)
    v = MachineIret;
  vectors_[kTickVector] = MachineTick;
  vectors_[kBreakVector] = MachineBreak;
  vectors_[kCriticalErrorVector] = MachineCritical;

  // The program starts from the DOS prompt: text mode, the command it was
  // started with on the first row, the cursor below it.
  dac_ = DefaultTextPalette();
  // Each cell is a blank (20h) in the low byte with attribute 07h in the high byte.
  text_.fill(0x0720);
  // Goes to Teletype directly, not through ConsoleWrite, so the opening screen adds no trace event
  // and no screen write to the count. The CR LF leaves the cursor at row 1, column 0.
  for (const char c : "C:\\>" + std::string(kStartCommand) + "\r\n")
    Teletype(static_cast<uint8_t>(c));

  retrace_start_ = timing::RetraceStartNs(0);
  retrace_end_ = timing::RetraceEndNs(0);
  next_tick_ = timing::TickNs(1);
  // Has to come last: it takes the minimum of the due times set above.
  Reschedule();
}

Machine::~Machine() {
  if (current == this) {
    current = nullptr;
    detail::port_reads = nullptr;
  }
}

bool Machine::IsMachineRoutine(InterruptRoutine routine) const {
  return routine == MachineTick || routine == MachineBreak || routine == MachineCritical ||
         routine == MachineIret;
}

InterruptRoutine Machine::machine_routine(uint8_t number) const {
  switch (number) {
    case kTickVector:
      return MachineTick;
    case kBreakVector:
      return MachineBreak;
    case kCriticalErrorVector:
      return MachineCritical;
    default:
      return MachineIret;
  }
}

RunResult Machine::Run(void (*program)()) {
  // Nothing sets the clock, the queues and the screen back, so a second run would start from the
  // state the first one left.
  if (ran_)
    throw std::logic_error("a Machine runs one program once");
  ran_ = true;
  // Kept so that a machine run from inside another one's run hands back to it. current and
  // port_reads change together on every way out, since port reads use one or the other and both
  // must mean the same machine.
  Machine* previous = current;
  current = this;
  detail::port_reads = &reads_;
  RunResult result;
  try {
    program();
    result.end = RunResult::End::kReturned;
    result.status = 0;
  } catch (const ProgramEnded& ended) {
    result.end = ended.end;
    result.status = ended.status;
  } catch (...) {
    // Any other exception belongs to the caller: the outer machine is restored first, then it goes
    // on.
    current = previous;
    detail::port_reads = previous != nullptr ? &previous->reads_ : nullptr;
    throw;
  }
  current = previous;
  detail::port_reads = previous != nullptr ? &previous->reads_ : nullptr;
  result.end_time = reads_.now;
  return result;
}

// --- Time and interrupts ---------------------------------------------------

void Machine::Reschedule() {
  // The earliest of all due times. The time limit is among them so that Service is entered to
  // enforce it even when no other event is near.
  Nanoseconds next = in_retrace_ ? retrace_end_ : retrace_start_;
  next = std::min(next, next_tick_);
  if (next_key_ < keys_.size())
    next = std::min(next, keys_[next_key_].at);
  if (next_break_ < breaks_.size())
    next = std::min(next, breaks_[next_break_]);
  next = std::min(next, wake_at_);
  next = std::min(next, config_.time_limit);
  next_event_ = next;
  // A read that starts before this ends before the event: it needs no
  // service.
  reads_.quiet_until = next - timing::kPortReadNs;
}

void Machine::Service() {
  // Everything that fell due up to now, in time order; then the interrupts
  // that may be delivered.
  for (;;) {
    // Looked up afresh in each round, because a host callback may have sent a key or a break, or
    // asked for a wake-up, and thereby changed the lists and their indices.
    Nanoseconds retrace_edge = in_retrace_ ? retrace_end_ : retrace_start_;
    Nanoseconds key_at = next_key_ < keys_.size() ? keys_[next_key_].at : timing::kNever;
    Nanoseconds break_at = next_break_ < breaks_.size() ? breaks_[next_break_] : timing::kNever;
    Nanoseconds at = std::min({retrace_edge, next_tick_, key_at, break_at, wake_at_});
    if (at > reads_.now)
      break;
    // Events due at the same moment are taken in the order of these branches: retrace edge, tick,
    // key, break, wake-up.
    if (at == retrace_edge) {
      if (in_retrace_) {
        in_retrace_ = false;
        reads_.input_status = 0x00;
        // The index moves on as a retrace ends, so during a retrace it still names that one, and
        // the times computed here are those of the next.
        ++retrace_index_;
        retrace_start_ = timing::RetraceStartNs(retrace_index_);
        retrace_end_ = timing::RetraceEndNs(retrace_index_);
      } else {
        in_retrace_ = true;
        reads_.input_status = 0x09;
        // Stamped with the time the edge fell due, which may be earlier than now when one costly
        // call stepped over it.
        EmitAt(at, "retrace");
        if (host_ != nullptr)
          host_->OnRetrace(*this);
      }
    } else if (at == next_tick_) {
      ++tick_index_;
      // Only one tick can be held. If three fall due before delivery, the first sets the flag, the
      // other two count as lost, and the single delivery is traced as tick 3.
      if (tick_pending_)
        ++ticks_lost_;
      tick_pending_ = true;
      next_tick_ = timing::TickNs(tick_index_ + 1);
    } else if (at == key_at) {
      const uint8_t code = keys_[next_key_++].code;
      reads_.keyboard_data = code;
      TypedKey typed;
      // Take has to be called first, even with the buffer full: it follows the shift and lock
      // keys, and a code it missed would leave their state wrong. Port 60h has the new code in
      // either case.
      if (keyboard_.Take(code, typed) && type_ahead_.size() < kTypeAheadKeys) {
        type_ahead_.push_back(code);
        typed_keys_.push_back(typed);
      }
      EmitAt(at, "key " + Hex2(code));
    } else if (at == break_at) {
      ++next_break_;
      // Counted, unlike ticks, so several breaks held back are each delivered later.
      ++breaks_pending_;
    } else {
      // Cleared before the callback, since OnWake may ask for the next wake-up; clearing it
      // afterwards would wipe that request.
      wake_at_ = timing::kNever;
      if (host_ != nullptr)
        host_->OnWake(*this);
    }
  }
  // Checked before delivery and whatever the interrupt flag says, so a program that loops with
  // interrupts disabled is stopped too.
  if (reads_.now >= config_.time_limit)
    throw ProgramEnded{RunResult::End::kTimeLimit, 0};
  DeliverInterrupts();
  Reschedule();
}

void Machine::DeliverInterrupts() {
  // A routine that makes service calls can enter Service again, and in_interrupt_ keeps that inner
  // call from delivering. What fell due meanwhile is picked up by the next round here, ticks
  // before breaks.
  while (interrupts_enabled_ && !in_interrupt_ && (tick_pending_ || breaks_pending_ > 0)) {
    // Clears the flag in its destructor, because a routine may leave by exception, through Exit or
    // the time limit.
    struct InInterrupt {
      bool& flag;
      explicit InInterrupt(bool& f) : flag(f) { flag = true; }
      ~InInterrupt() { flag = false; }
    };
    InterruptRegisters regs;
    if (tick_pending_) {
      // Cleared before the routine is called, so a tick that falls due while it runs is held for
      // the next round and not counted as lost.
      tick_pending_ = false;
      ++ticks_delivered_;
      Emit("tick " + std::to_string(tick_index_));
      InInterrupt guard(in_interrupt_);
      vectors_[kTickVector](regs);
    } else {
      --breaks_pending_;
      Emit("break");
      InInterrupt guard(in_interrupt_);
      vectors_[kBreakVector](regs);
    }
  }
}

void Machine::SendKey(uint8_t code) {
  // The keys already sent are done with: dropped once they are half the
  // list, so that a host sending keys all run long keeps the list short.
  if (next_key_ >= 64 && next_key_ * 2 >= keys_.size()) {
    // next_key_ is an index into this list and returns to 0 with the erase. With 70 of 120 keys
    // sent, 140 >= 120 and the 50 unsent ones remain.
    keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(next_key_));
    next_key_ = 0;
  }
  // After every key already due by now, so that keys keep their order.
  auto at = std::upper_bound(keys_.begin() + static_cast<std::ptrdiff_t>(next_key_), keys_.end(),
                             reads_.now, [](Nanoseconds t, const KeyEvent& k) { return t < k.at; });
  // Due at once: sent from a callback, it is taken by the Service loop still running; otherwise
  // Reschedule makes the next Advance enter Service.
  keys_.insert(at, KeyEvent{reads_.now, code});
  Reschedule();
}

void Machine::SendBreak() {
  auto at = std::upper_bound(breaks_.begin() + static_cast<std::ptrdiff_t>(next_break_),
                             breaks_.end(), reads_.now);
  breaks_.insert(at, reads_.now);
  Reschedule();
}

void Machine::WakeAt(Nanoseconds at) {
  // There is one wake-up at a time, so a new request replaces the last. A time already past
  // becomes now.
  wake_at_ = std::max(at, reads_.now);
  Reschedule();
}

void Machine::SetInterruptFlag(bool enabled) {
  interrupts_enabled_ = enabled;
  Emit(enabled ? "sti" : "cli");
  Advance(timing::kInterruptFlagNs);
  // Advance enters Service only when an event falls due. Without this call a tick held while
  // interrupts were disabled would wait for the next event.
  if (enabled && (tick_pending_ || breaks_pending_ > 0))
    Service();
}

// --- Trace -----------------------------------------------------------------

void Machine::EmitAt(Nanoseconds at, std::string_view event) {
  if (trace_ == nullptr)
    return;
  // Nanoseconds to whole microseconds, rounded down: 1999 is written as 1.
  std::string line = std::to_string(at / 1000);
  line.push_back(' ');
  line.append(event);
  trace_->Line(line);
}

void Machine::Emit(std::string_view event) {
  EmitAt(reads_.now, event);
}

// --- Vectors and DOS -------------------------------------------------------

InterruptRoutine Machine::GetVector(uint8_t number) {
  // Read before the time is charged, because an interrupt routine run by Advance may change the
  // vector.
  InterruptRoutine routine = vectors_[number];
  Advance(timing::kServiceCallNs);
  return routine;
}

void Machine::SetVector(uint8_t number, InterruptRoutine routine) {
  vectors_[number] = routine;
  if (trace_ != nullptr) {
    Emit("vector " + Hex2(number) + (IsMachineRoutine(routine) ? " bios" : " program"));
  }
  Advance(timing::kServiceCallNs);
}

uint16_t Machine::WriteStdout(const uint8_t* data, uint16_t length) {
  // Counts calls from the program, the number a fault's line is matched against. A retry below is
  // not counted.
  ++writes_;
  WriteOutcome outcome;
  bool faulted = false;
  for (const OutputFault& fault : config_.output_faults) {
    if (fault.line == writes_) {
      outcome = fault.failure;
      faulted = true;
      break;
    }
  }
  // The bytes that reached the device: all of them, or those written
  // before a real failure (an injected one lets none through).
  const auto reached = [length](const WriteOutcome& o) {
    return o.kind == WriteOutcome::Kind::kOk ? size_t{length} : std::min(o.written, size_t{length});
  };
  size_t written = 0;
  if (!faulted) {
    outcome = out_.Write(data, length);
    written = reached(outcome);
  }
  uint16_t error = 0;
  if (outcome.kind == WriteOutcome::Kind::kCritical) {
    // DOS asks the program's critical-error routine what to do.
    InterruptRegisters regs;
    regs.di = outcome.code;
    // Called directly, not through DeliverInterrupts, so it runs whether or not interrupts are
    // enabled.
    vectors_[kCriticalErrorVector](regs);
    if (regs.al == kCriticalRetry) {
      // Goes to the sink even where the first failure was injected, with the full data again. The
      // routine is not asked a second time: another failure fails the call.
      outcome = out_.Write(data, length);
      written = reached(outcome);
      if (outcome.kind != WriteOutcome::Kind::kOk)
        error = kErrorFailOnCritical;
    } else if (regs.al != kCriticalIgnore) {
      error = kErrorFailOnCritical;
    }
  } else if (outcome.kind == WriteOutcome::Kind::kOsError) {
    error = outcome.code;
  }
  // The event carries all the bytes the program passed, also when fewer reached the device. An
  // ignored critical error is traced as a plain out, as the program sees success.
  if (trace_ != nullptr) {
    std::string event = error == 0 ? "out " : "out-failed ";
    AppendHex(event, data, length);
    if (error != 0)
      event += " " + std::to_string(error);
    Emit(event);
  }
  if (config_.stdout_on_console && written > 0)
    ConsoleWrite(data, written);
  // Charged by the length asked for, whatever the outcome.
  Advance(timing::kDosWriteNs + length * timing::kDosWriteByteNs);
  return error;
}

void Machine::Exit(uint8_t status) {
  Emit("exit " + std::to_string(status));
  // Neither this nor the key reading advances the clock, so no further key can arrive while the
  // waiting ones are read, and the run's end time is that of the exit.
  ShowPrompt();
  ReadWaitingKeys();
  throw ProgramEnded{RunResult::End::kExit, status};
}

int WriteAll(int fd, const void* data, size_t size, size_t* written) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  int failure = 0;
  while (done < size && failure == 0) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failure = errno;
        break;
      }
      // Full for now. A hang-up or an error shows in the next write.
      pollfd writable{fd, POLLOUT, 0};
      // Waits without a time limit. An interrupted wait is no failure: the loop simply tries the
      // write again.
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
        failure = errno;
      continue;
    }
    // Treated as a full device, since a write that keeps taking nothing would otherwise loop
    // forever.
    if (n == 0)
      failure = ENOSPC;
    else
      done += static_cast<size_t>(n);
  }
  if (written != nullptr)
    *written = done;
  return failure;
}

WriteOutcome FdSink::Write(const uint8_t* data, size_t size) {
  size_t done = 0;
  // The outcome's code is one byte, so larger error numbers are held at 255. done tells how much
  // went out before the failure.
  if (const int failure = WriteAll(fd_, data, size, &done))
    return {WriteOutcome::Kind::kOsError, static_cast<uint8_t>(std::min(failure, 255)), done};
  return {};
}

// --- Video BIOS ------------------------------------------------------------

void Machine::SetMode(uint8_t mode) {
  mode_ = mode;
  ++screen_writes_;
  video_.fill(0);
  text_.fill(0x0720);
  for (auto& c : cursor_)
    c = {0, 0};
  dac_ = mode == kModeGraphics ? DefaultGraphicsPalette() : DefaultTextPalette();
  // A colour only partly written through the DAC port is forgotten with the mode change.
  dac_index_ = 0;
  dac_component_ = 0;
  Emit("mode " + Hex2(mode));
  // The host is told after the screen, palette and cursors are reset, so it sees the new mode's
  // blank screen.
  if (host_ != nullptr)
    host_->OnModeSet(*this);
  Advance(timing::kSetModeNs);
}

DisplayCombination Machine::ReadDisplayCombination() {
  DisplayCombination answer{};
  // A BIOS without the service leaves AL as the caller set it (00h, from
  // AX=1A00h).
  answer.al = config_.display.supported ? 0x1A : 0x00;
  answer.active = config_.display.active;
  answer.alternate = config_.display.alternate;
  Advance(timing::kServiceCallNs);
  return answer;
}

void Machine::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  // The mask keeps the page within the eight cursors. Row and column are stored as given; Teletype
  // brings them into the grid when it uses them.
  cursor_[page & 7] = {row, column};
  if (trace_ != nullptr)
    Emit("cursor " + std::to_string(row) + " " + std::to_string(column));
  Advance(timing::kServiceCallNs);
}

void Machine::DrawGlyph(uint8_t row, uint8_t column, uint8_t character, uint8_t colour) {
  // Row and column must lie within the 40 by 25 grid, which the callers see to. Row 2, column 3
  // starts at byte 16 * 320 + 24 = 5144. Clear bits are written as colour 0, so the cell's old
  // contents are replaced.
  const uint8_t* glyph = &kFont8x8[character * 8];
  const size_t left = static_cast<size_t>(column) * 8;
  for (int y = 0; y < 8; ++y) {
    const size_t line = (static_cast<size_t>(row) * 8 + static_cast<size_t>(y)) * kScreenWidth;
    for (int x = 0; x < 8; ++x) {
      video_[line + left + static_cast<size_t>(x)] = (glyph[y] & (0x80 >> x)) ? colour : 0;
    }
  }
}

void Machine::WriteString(uint8_t write_mode, uint8_t page, uint8_t colour, uint8_t row,
                          uint8_t column, const uint8_t* text, uint16_t length) {
  if (trace_ != nullptr) {
    std::string event = "string " + std::to_string(row) + " " + std::to_string(column) + " " +
                        std::to_string(colour) + " ";
    AppendHex(event, text, length);
    Emit(event);
  }
  const int columns = mode_ == kModeGraphics ? kScreenWidth / 8 : kTextColumns;
  const int rows = mode_ == kModeGraphics ? kScreenHeight / 8 : kTextRows;
  ++screen_writes_;
  int r = row;
  int c = column;
  for (uint16_t i = 0; i < length; ++i) {
    // Wraps only when another character follows: five characters from column 78 in text mode fill
    // columns 78 and 79, then 0 to 2 of the next row. Past the last row the rest is dropped
    // without scrolling, and control codes are drawn like other characters.
    if (c >= columns) {
      c = 0;
      ++r;
    }
    if (r >= rows)
      break;
    if (mode_ == kModeGraphics) {
      DrawGlyph(static_cast<uint8_t>(r), static_cast<uint8_t>(c), text[i], colour);
    } else {
      // In text mode the colour is the whole attribute byte; in graphics mode it is the palette
      // index of the glyph's set pixels.
      text_[static_cast<size_t>(r * kTextColumns + c)] =
          static_cast<uint16_t>((colour << 8) | text[i]);
    }
    ++c;
  }
  if (write_mode & 1)
    cursor_[page & 7] = {static_cast<uint8_t>(r), static_cast<uint8_t>(c)};
  Advance(timing::kServiceCallNs + length * timing::kGlyphNs);
}

// --- Ports -----------------------------------------------------------------

void Machine::PortOut(uint16_t port, uint8_t value) {
  if (port == kDacWriteIndexPort) {
    // Starts a new triple, dropping any components already latched.
    dac_index_ = value;
    dac_component_ = 0;
  } else if (port == kDacDataPort) {
    dac_latch_[dac_component_] = value & 0x3F;
    // The palette changes only with the third component, so no half-set colour is seen. The index
    // then moves on: after index 10, six data bytes set colours 10 and 11. Past 255 it wraps to 0.
    if (++dac_component_ == 3) {
      dac_component_ = 0;
      dac_[dac_index_] = dac_latch_;
      ++screen_writes_;
      if (trace_ != nullptr) {
        Emit("dac " + std::to_string(dac_index_) + " " + std::to_string(dac_latch_[0]) + " " +
             std::to_string(dac_latch_[1]) + " " + std::to_string(dac_latch_[2]));
      }
      ++dac_index_;
    }
  }
  // Writes to other ports change nothing but still take their time.
  Advance(timing::kPortWriteNs);
}

// --- The procedures of pc.h, on the current machine -------------------------

InterruptRoutine GetVector(uint8_t number) {
  return current->GetVector(number);
}
void SetVector(uint8_t number, InterruptRoutine routine) {
  current->SetVector(number, routine);
}
void DisableInterrupts() {
  current->SetInterruptFlag(false);
}
void EnableInterrupts() {
  current->SetInterruptFlag(true);
}
void SetMode(uint8_t mode) {
  current->SetMode(mode);
}
DisplayCombination ReadDisplayCombination() {
  return current->ReadDisplayCombination();
}
void SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  current->SetCursor(page, row, column);
}
void WriteString(uint8_t write_mode, uint8_t page, uint8_t colour, uint8_t row, uint8_t column,
                 const uint8_t* text, uint16_t length) {
  current->WriteString(write_mode, page, colour, row, column, text, length);
}
void PortOut(uint16_t port, uint8_t value) {
  current->PortOut(port, value);
}
namespace detail {
PortReadState* port_reads = nullptr;
// The way for port reads that need the machine: PortIn charges the time through Advance, so events
// due by then, and their interrupts, happen before the value is returned.
uint8_t PortInServiced(uint16_t port) {
  return current->PortIn(port);
}
}  // namespace detail
void PokeVideo(uint16_t offset, uint8_t value) {
  current->PokeVideo(offset, value);
}
void PokeVideoWord(uint16_t offset, uint16_t value) {
  current->PokeVideoWord(offset, value);
}
uint16_t WriteStdout(const uint8_t* data, uint16_t length) {
  return current->WriteStdout(data, length);
}
void Exit(uint8_t status) {
  current->Exit(status);
}

}  // namespace pc
