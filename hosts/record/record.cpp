#include "hosts/record/record.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "hosts/common/output_file.h"
#include "hosts/common/png_file.h"
#include "hosts/record/gif.h"
#include "platform/screen.h"
#include "show/show.h"

namespace record {
namespace {

constexpr const char* kUsage =
    "usage: farewell-record [--display ACTIVE[,ALTERNATE]|none] [--key MS:CODE]...\n"
    "                       [--break MS]... [--fail-output N:ERR|N:critical:K]...\n"
    "                       [--png MS:FILE]... [--trace FILE] [--gif FILE]\n";

// The latest virtual millisecond an option may name: a day.
constexpr long long kMaxMs = 86'400'000;

bool ParseDecimal(std::string_view text, long long max, long long& value) {
  if (text.empty() || text.size() > 12)
    return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  return ec == std::errc() && ptr == end && value >= 0 && value <= max;
}

bool ParseHexByte(std::string_view text, uint8_t& value) {
  if (text.empty() || text.size() > 2)
    return false;
  unsigned v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, 16);
  if (ec != std::errc() || ptr != end)
    return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool ParseMs(std::string_view text, pc::Nanoseconds& at) {
  long long ms = 0;
  if (!ParseDecimal(text, kMaxMs, ms))
    return false;
  at = ms * 1'000'000;
  return true;
}

// Splits "A:B" at the first colon.
bool SplitColon(std::string_view text, std::string_view& head, std::string_view& tail) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return false;
  head = text.substr(0, colon);
  tail = text.substr(colon + 1);
  return true;
}

class Recorder final : public pc::Host {
 public:
  Recorder(std::vector<std::pair<pc::Nanoseconds, hostkit::OutputFile*>> pngs, GifRecording* gif)
      : pngs_(std::move(pngs)), gif_(gif) {
    std::stable_sort(pngs_.begin(), pngs_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  void Start(pc::Machine& machine) {
    if (next_ < pngs_.size())
      machine.WakeAt(pngs_[next_].first);
  }

  void OnRetrace(pc::Machine& machine) override {
    if (gif_ != nullptr)
      gif_->OnRetrace(machine);
  }

  void OnWake(pc::Machine& machine) override {
    Capture(machine, machine.now());
    if (next_ < pngs_.size())
      machine.WakeAt(pngs_[next_].first);
  }

  // Screens asked for at or after the end show the screen as the program
  // left it.
  void Finish(const pc::Machine& machine) { Capture(machine, pc::timing::kNever); }

  bool failed() const { return failed_; }

 private:
  void Capture(const pc::Machine& machine, pc::Nanoseconds upto) {
    while (next_ < pngs_.size() && pngs_[next_].first <= upto) {
      pc::RenderScreen(machine, image_);
      if (!hostkit::WritePng(pngs_[next_].second->stream(), image_))
        failed_ = true;
      ++next_;
    }
  }

  std::vector<std::pair<pc::Nanoseconds, hostkit::OutputFile*>> pngs_;
  GifRecording* gif_;
  size_t next_ = 0;
  pc::RgbImage image_;
  bool failed_ = false;
};

class FileTrace final : public pc::TraceSink {
 public:
  explicit FileTrace(std::FILE* stream) : stream_(stream) {}
  void Line(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
  }

 private:
  std::FILE* stream_;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "farewell-record: %s\n", message.c_str());
  return kUsageStatus;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    const bool takes_value = option == "--display" || option == "--key" || option == "--break" ||
                             option == "--fail-output" || option == "--png" ||
                             option == "--trace" || option == "--gif";
    if (!takes_value) {
      *error = "unknown option '" + option + "'";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = option + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    const std::string bad = "bad value '" + value + "' for " + option;
    std::string_view head;
    std::string_view tail;
    if (option == "--display") {
      pc::DisplayAnswer& display = options.config.display;
      if (value == "none") {
        display = {false, 0x00, 0x00};
        continue;
      }
      display = {true, 0x00, 0x00};
      const size_t comma = value.find(',');
      const std::string_view text(value);
      if (!ParseHexByte(text.substr(0, comma), display.active) ||
          (comma != std::string::npos &&
           !ParseHexByte(text.substr(comma + 1), display.alternate))) {
        *error = bad + " (want hex codes ACTIVE[,ALTERNATE], or none)";
        return false;
      }
    } else if (option == "--key") {
      pc::KeyEvent key{};
      if (!SplitColon(value, head, tail) || !ParseMs(head, key.at) ||
          !ParseHexByte(tail, key.code)) {
        *error = bad + " (want MS:CODE, CODE a hex scan code)";
        return false;
      }
      options.config.keys.push_back(key);
    } else if (option == "--break") {
      pc::Nanoseconds at = 0;
      if (!ParseMs(value, at)) {
        *error = bad + " (want a virtual millisecond)";
        return false;
      }
      options.config.breaks.push_back(at);
    } else if (option == "--fail-output") {
      pc::OutputFault fault;
      long long line = 0;
      long long code = 0;
      std::string_view rest;
      bool ok = SplitColon(value, head, rest) && ParseDecimal(head, 1'000'000, line) && line >= 1;
      if (ok && rest.substr(0, 9) == "critical:") {
        ok = ParseDecimal(rest.substr(9), 15, code);
        fault.failure.kind = pc::WriteOutcome::Kind::kCritical;
      } else if (ok) {
        ok = ParseDecimal(rest, 255, code) && code >= 1;
        fault.failure.kind = pc::WriteOutcome::Kind::kOsError;
      }
      if (!ok) {
        *error = bad + " (want N:ERR with ERR 1-255, or N:critical:K with K 0-15)";
        return false;
      }
      fault.line = static_cast<int>(line);
      fault.failure.code = static_cast<uint8_t>(code);
      options.config.output_faults.push_back(fault);
    } else if (option == "--png") {
      pc::Nanoseconds at = 0;
      if (!SplitColon(value, head, tail) || !ParseMs(head, at) || tail.empty()) {
        *error = bad + " (want MS:FILE)";
        return false;
      }
      options.pngs.emplace_back(at, std::string(tail));
    } else {
      if (value.empty()) {
        *error = bad + " (want a file name)";
        return false;
      }
      (option == "--gif" ? options.gif_path : options.trace_path) = value;
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  Options options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!ParseOptions(args, options, &error)) {
    UsageError(error);
    std::fputs(kUsage, stderr);
    return kUsageStatus;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Every file is opened before the run, so that a bad path stops the tool
  // before the show writes anything.
  hostkit::OutputFiles files;
  auto open = [&](const std::string& path) { return files.Open(path, &error); };
  std::vector<std::pair<pc::Nanoseconds, hostkit::OutputFile*>> pngs;
  for (const auto& [at, path] : options.pngs) {
    hostkit::OutputFile* file = open(path);
    if (file == nullptr)
      return UsageError(error);
    pngs.emplace_back(at, file);
  }
  hostkit::OutputFile* trace_file = nullptr;
  std::unique_ptr<FileTrace> trace;
  if (!options.trace_path.empty()) {
    trace_file = open(options.trace_path);
    if (trace_file == nullptr)
      return UsageError(error);
    trace = std::make_unique<FileTrace>(trace_file->stream());
  }

  hostkit::OutputFile* gif_file = nullptr;
  if (!options.gif_path.empty()) {
    gif_file = open(options.gif_path);
    if (gif_file == nullptr)
      return UsageError(error);
  }

  // A reader that has gone makes a write fail with EPIPE, and a file that
  // reaches the file-size limit with EFBIG, instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  pc::FdSink out(STDOUT_FILENO);
  GifRecording gif;
  Recorder recorder(std::move(pngs), gif_file != nullptr ? &gif : nullptr);
  pc::Machine machine(options.config, out, trace.get(), &recorder);
  if (gif_file != nullptr && !gif.Start(gif_file->stream(), machine))
    return UsageError("could not write the GIF file");
  recorder.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  recorder.Finish(machine);
  if (recorder.failed())
    return UsageError("could not write a PNG file");
  if (gif_file != nullptr && !gif.Finish(machine, result.end_time))
    return UsageError("could not write the GIF file");
  if (!files.Commit(&error))
    return UsageError(error);
  if (result.end == pc::RunResult::End::kTimeLimit) {
    std::fprintf(stderr, "farewell-record: the run reached its virtual time limit\n");
    return 3;
  }
  return result.status;
}

}  // namespace record
