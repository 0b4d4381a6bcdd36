#include "hosts/record/video.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "hosts/common/program_dir.h"
#include "platform/palettes.h"

namespace record {

std::optional<VideoFormat> VideoFormatOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return std::nullopt;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "mkv")
    return VideoFormat::kMatroska;
  if (extension == "mp4")
    return VideoFormat::kMp4;
  if (extension == "webm")
    return VideoFormat::kWebm;
  return std::nullopt;
}

namespace {

// Loads the encoder's module: beside the program, as in the build
// directory; where the installation puts it, relative to the program (so
// that a tree installed under any prefix finds its own); at the installed
// path itself.
VideoOpen LoadEncoder(VideoFormat format, std::string* error) {
  const char* file = VideoModuleFile(format);
  // Each module once for every video of the run: the H.264 videos', and
  // FFmpeg's.
  static VideoOpen loaded[2] = {};
  VideoOpen& open_of_file = loaded[format == VideoFormat::kWebm ? 1 : 0];
  if (open_of_file != nullptr)
    return open_of_file;
  std::vector<std::string> paths;
  const std::string directory = hostkit::ProgramDirectory();
  if (!directory.empty()) {
    paths.push_back(directory + file);
    paths.push_back(directory + FAREWELL_RECORD_MODULE_RELATIVE_DIR "/" + file);
  }
  paths.push_back(std::string(FAREWELL_RECORD_MODULE_DIR "/") + file);
  for (const std::string& path : paths) {
    if (::access(path.c_str(), F_OK) != 0)
      continue;
    // Loaded for good: the encoder lives in it until the program ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      *error = "the video encoder " + path + " could not be loaded" +
               (why != nullptr ? std::string(": ") + why : std::string());
      return nullptr;
    }
    auto* open = reinterpret_cast<VideoOpen>(::dlsym(module, kVideoModuleEntry));
    if (open == nullptr)
      *error = "the video encoder " + path + " has no " + kVideoModuleEntry;
    open_of_file = open;
    return open;
  }
  *error = std::string("the video encoder ") + file + " is neither in " +
           FAREWELL_RECORD_MODULE_DIR " nor beside the program";
  return nullptr;
}

}  // namespace

VideoRecording::VideoRecording() = default;
VideoRecording::~VideoRecording() = default;

bool VideoRecording::Start(std::FILE* stream, VideoFormat format, std::string* error) {
  const VideoOpen open = LoadEncoder(format, error);
  if (open == nullptr)
    return false;
  std::string why;
  encoder_.reset(open(stream, format, &why));
  if (encoder_ == nullptr) {
    *error = "cannot write the video: " + why;
    return false;
  }
  return true;
}

void VideoRecording::OnRetrace(const pc::Machine& machine) {
  if (encoder_ == nullptr || failed_)
    return;
  if (have_frame_ && !watch_.Changed(machine)) {
    failed_ = !encoder_->Repeat();
    return;
  }
  TakeFrame(machine, machine.now());
}

void VideoRecording::TakeFrame(const pc::Machine& machine, pc::Nanoseconds at) {
  if (!have_frame_)
    watch_.Changed(machine, at);
  pc::RenderDacIndices(machine, at, screen_);
  // The same screen as the last frame's (a fade's frames change colours
  // alone): the same picture, not scaled again.
  const bool same_screen = have_frame_ && screen_.width == entries_screen_.width &&
                           screen_.height == entries_screen_.height &&
                           screen_.pixels == entries_screen_.pixels;
  if (!same_screen)
    pc::ScaleToAspect(screen_, picture_);
  const std::array<pc::Rgb6, 256>& dac = machine.dac();
  VideoColours colours;
  for (size_t i = 0; i < colours.size(); ++i) {
    for (size_t c = 0; c < 3; ++c)
      colours[i][c] = pc::Level6To8(dac[i][c]);
  }
  // A change the monitor does not show (an entry no pixel uses) is a
  // repeat too.
  if (same_screen || (have_frame_ && picture_.pixels == entries_)) {
    bool same = colours == colours_;
    if (!same) {
      if (!used_known_) {
        used_.fill(false);
        for (const uint8_t entry : entries_)
          used_[entry] = true;
        used_known_ = true;
      }
      same = true;
      for (size_t i = 0; i < colours.size() && same; ++i)
        same = !used_[i] || colours[i] == colours_[i];
    }
    if (same) {
      colours_ = colours;
      failed_ = !encoder_->Repeat();
      return;
    }
    // The same entries in other colours: a fade's frame, which the encoder
    // may write as the last one recoloured.
    const VideoEncoder::Recoloured recoloured =
        encoder_->Recolour(entries_.data(), colours_, colours, used_);
    if (recoloured != VideoEncoder::Recoloured::kNotSo) {
      colours_ = colours;
      failed_ = recoloured == VideoEncoder::Recoloured::kFailed;
      return;
    }
  } else if (have_frame_ && picture_.pixels.size() == entries_.size() && ShowsTheSame(colours)) {
    // Other entries, the same colours: a repeat.
    std::swap(entries_, picture_.pixels);
    entries_screen_ = screen_;
    used_known_ = false;
    colours_ = colours;
    failed_ = !encoder_->Repeat();
    return;
  } else {
    std::swap(entries_, picture_.pixels);
    entries_screen_ = screen_;
    used_known_ = false;
  }
  colours_ = colours;
  have_frame_ = true;
  failed_ = !encoder_->Add(entries_.data(), colours_);
}

bool VideoRecording::ShowsTheSame(const VideoColours& colours) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (colours[picture_.pixels[i]] != colours_[entries_[i]])
      return false;
  }
  return true;
}

bool VideoRecording::Finish(const pc::Machine& machine, std::string* error) {
  if (encoder_ == nullptr)
    return false;
  // The hold's frames are those of the retraces after the run's last, as
  // the monitor goes on showing the screen: the cursor's blink turns in
  // them.
  const int64_t first = pc::FrameAt(machine.now()) + 1;
  if (!failed_) {
    watch_.Forget();
    watch_.Changed(machine, pc::FrameStartNs(first));
    TakeFrame(machine, pc::FrameStartNs(first));
  }
  for (int i = 1; i < kHoldFrames && !failed_; ++i) {
    const pc::Nanoseconds at = pc::FrameStartNs(first + i);
    if (watch_.Changed(machine, at))
      TakeFrame(machine, at);
    else
      failed_ = !encoder_->Repeat();
  }
  if (!failed_)
    failed_ = !encoder_->Finish();
  if (failed_)
    *error = "could not write the video file: " + encoder_->error();
  return !failed_;
}

}  // namespace record
