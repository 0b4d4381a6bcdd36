#include "hosts/record/record.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "hosts/common/output_file.h"
#include "hosts/common/png_file.h"
#include "hosts/common/quote.h"
#include "hosts/common/signals.h"
#include "hosts/record/cast.h"
#include "hosts/record/gif.h"
#include "hosts/record/video.h"
#include "platform/screen.h"
#include "show/show.h"

namespace record {
namespace {

// A picture of the screen asked for: when, into which file, in which shape.
struct PngRequest {
  pc::Nanoseconds at;
  hostkit::OutputFile* file;
  hostkit::Shape shape;
};

class Recorder final : public pc::Host {
 public:
  Recorder(std::vector<PngRequest> pngs, GifRecording* gif,
           const std::vector<std::unique_ptr<VideoRecording>>* videos, CastRecording* cast)
      : pngs_(std::move(pngs)), gif_(gif), videos_(videos), cast_(cast) {
    std::stable_sort(pngs_.begin(), pngs_.end(),
                     [](const PngRequest& a, const PngRequest& b) { return a.at < b.at; });
  }

  void Start(pc::Machine& machine) {
    if (next_ < pngs_.size())
      machine.WakeAt(pngs_[next_].at);
  }

  void OnRetrace(pc::Machine& machine) override {
    if (gif_ != nullptr)
      gif_->OnRetrace(machine);
    for (const auto& video : *videos_)
      video->OnRetrace(machine);
    if (cast_ != nullptr)
      cast_->OnRetrace(machine);
  }

  void OnModeSet(pc::Machine& machine) override {
    if (cast_ != nullptr)
      cast_->OnModeSet(machine);
  }

  void OnWake(pc::Machine& machine) override {
    Capture(machine, machine.now());
    if (next_ < pngs_.size())
      machine.WakeAt(pngs_[next_].at);
  }

  // Screens asked for at or after the end show the screen as the program
  // left it.
  void Finish(const pc::Machine& machine) { Capture(machine, pc::timing::kNever); }

  // The first PNG file that could not be written, or nullptr.
  hostkit::OutputFile* failed() const { return failed_; }

 private:
  void Capture(const pc::Machine& machine, pc::Nanoseconds upto) {
    while (next_ < pngs_.size() && pngs_[next_].at <= upto) {
      const PngRequest& png = pngs_[next_];
      if (failed_ == nullptr &&
          !hostkit::WriteScreenPng(png.file->stream(), machine, png.shape, png.at))
        failed_ = png.file;
      ++next_;
    }
  }

  std::vector<PngRequest> pngs_;
  GifRecording* gif_;
  const std::vector<std::unique_ptr<VideoRecording>>* videos_;
  CastRecording* cast_;
  size_t next_ = 0;
  hostkit::OutputFile* failed_ = nullptr;
};

// Standard output, and what of it reaches DOS's console (and so the
// terminal the cast shows) handed to the cast at its moment.
class CastOutput final : public pc::OutputSink {
 public:
  CastOutput(pc::OutputSink& out, CastRecording* cast) : out_(out), cast_(cast) {}
  void Watch(const pc::Machine& machine) { machine_ = &machine; }
  pc::WriteOutcome Write(const uint8_t* data, size_t size) override {
    const pc::WriteOutcome outcome = out_.Write(data, size);
    const size_t shown = outcome.kind == pc::WriteOutcome::Kind::kOk ? size : outcome.written;
    if (cast_ != nullptr && machine_ != nullptr && shown > 0)
      cast_->OnOutput(machine_->now(),
                      std::string_view(reinterpret_cast<const char*>(data), shown));
    return outcome;
  }

 private:
  pc::OutputSink& out_;
  CastRecording* cast_;
  const pc::Machine* machine_ = nullptr;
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

// One line on standard error. Messages name paths and values the user
// gave; whatever part of them could act on a terminal goes out escaped.
void Complain(std::string_view message) {
  const std::string line = "farewell-record: " + hostkit::Printable(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

// A file that cannot be made or written: one line, status 2.
int FileError(std::string_view message) {
  Complain(message);
  return kUsageStatus;
}

// Writes all of `text` to standard output (waiting, as a blocking write
// would, where it is non-blocking and full); 0, or the OS error number that
// stopped it.
int WriteStdout(std::string_view text) {
  return pc::WriteAll(STDOUT_FILENO, text.data(), text.size());
}

// --help and --version: their text on standard output, status 0; when it
// cannot be written, one line on standard error and the OS error number as
// the status, as for the show's own lines.
int PrintInformation(std::string_view text) {
  hostkit::IgnoreWriteSignals();
  const int error = WriteStdout(text);
  if (error == 0)
    return 0;
  Complain(std::string("cannot write to standard output: ") + std::strerror(error));
  return std::min(error, 255);
}

}  // namespace

int Run(int argc, char** argv) {
  Options options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!ParseOptions(args, options, &error)) {
    Complain(error);
    std::fprintf(stderr, "%s\n", kTryHelp);
    return kUsageStatus;
  }
  if (options.help)
    return PrintInformation(kHelpText);
  if (options.version)
    return PrintInformation(VersionText());

  // Every file is opened before the run, so that a bad path stops the tool
  // before the show writes anything.
  hostkit::OutputFiles files;
  // Only the trace may share standard output with the show's lines.
  auto open = [&](const std::string& path) {
    return files.Open(path, &error, hostkit::OutputFiles::BesideStdout::kRefused);
  };
  std::vector<PngRequest> pngs;
  for (const auto& [at, path] : options.pngs) {
    hostkit::OutputFile* file = open(path);
    if (file == nullptr)
      return FileError(error);
    pngs.push_back({at, file, hostkit::Shape::kNative});
  }
  for (const auto& [at, path] : options.pngs_4x3) {
    hostkit::OutputFile* file = open(path);
    if (file == nullptr)
      return FileError(error);
    pngs.push_back({at, file, hostkit::Shape::kFourThree});
  }
  hostkit::OutputFile* trace_file = nullptr;
  std::unique_ptr<FileTrace> trace;
  if (!options.trace_path.empty()) {
    trace_file = files.Open(options.trace_path, &error);
    if (trace_file == nullptr)
      return FileError(error);
    trace = std::make_unique<FileTrace>(trace_file->stream());
  }

  hostkit::OutputFile* gif_file = nullptr;
  if (!options.gif_path.empty()) {
    gif_file = open(options.gif_path);
    if (gif_file == nullptr)
      return FileError(error);
  }

  hostkit::OutputFile* cast_file = nullptr;
  if (!options.cast_path.empty()) {
    cast_file = open(options.cast_path);
    if (cast_file == nullptr)
      return FileError(error);
  }

  std::vector<hostkit::OutputFile*> video_files;
  for (const std::string& path : options.video_paths) {
    video_files.push_back(open(path));
    if (video_files.back() == nullptr)
      return FileError(error);
  }

  // A reader that has gone makes a write fail with EPIPE, and a file that
  // reaches the file-size limit with EFBIG, instead of ending the process.
  hostkit::IgnoreWriteSignals();
  pc::FdSink out(STDOUT_FILENO);
  GifRecording gif;
  std::vector<std::unique_ptr<VideoRecording>> videos;
  for (size_t i = 0; i < video_files.size(); ++i) {
    videos.push_back(std::make_unique<VideoRecording>());
    if (!videos.back()->Start(video_files[i]->stream(), *VideoFormatOf(options.video_paths[i]),
                              &error))
      return FileError(error);
  }
  CastRecording cast;
  if (cast_file != nullptr &&
      !cast.Start(cast_file->stream(), options.cast_columns, options.cast_rows))
    return FileError(cast_file->WriteError());
  // What DOS's console shows of standard output is what the terminal shows.
  CastOutput cast_out(out,
                      cast_file != nullptr && options.config.stdout_on_console ? &cast : nullptr);
  Recorder recorder(std::move(pngs), gif_file != nullptr ? &gif : nullptr, &videos,
                    cast_file != nullptr ? &cast : nullptr);
  pc::Machine machine(options.config, cast_out, trace.get(), &recorder);
  cast_out.Watch(machine);
  if (gif_file != nullptr && !gif.Start(gif_file->stream(), machine, options.gif_loop))
    return FileError(gif_file->WriteError());
  recorder.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  recorder.Finish(machine);
  if (hostkit::OutputFile* failed = recorder.failed())
    return FileError(failed->WriteError());
  if (gif_file != nullptr && !gif.Finish(machine, result.end_time))
    return FileError(gif_file->WriteError());
  if (cast_file != nullptr && !cast.Finish(result.end_time))
    return FileError(cast_file->WriteError());
  for (size_t i = 0; i < videos.size(); ++i) {
    // A write that failed is named as the other outputs' are; anything
    // else as the encoder tells it.
    if (!videos[i]->Finish(machine, &error)) {
      hostkit::OutputFile& file = *video_files[i];
      return FileError(std::ferror(file.stream()) != 0 ? file.WriteError()
                                                       : file.path() + ": " + error);
    }
  }
  if (!files.Commit(&error))
    return FileError(error);
  if (result.end == pc::RunResult::End::kTimeLimit) {
    Complain("the run reached its virtual time limit");
    return kTimeLimitStatus;
  }
  return result.status;
}

}  // namespace record
