// farewell-record --gif: the GIF's frames and delays against the trace of
// the same run and against ffprobe, and its pictures against the
// recorder's PNGs.
#include "hosts/record/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "platform/screen.h"
#include "platform/timing.h"
#include "tests/process.h"

namespace {

using record::Centiseconds;
using testing_support::MakeTempDir;
using testing_support::RunProcess;

const std::string kRecorder = FAREWELL_RECORD_BIN;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// How long the last frame, the DOS screen, is held beyond the run.
constexpr int kFinalHoldCs = 300;

struct GifFrame {
  int delay_cs = 0;
  long long start_cs = 0;
  std::vector<uint8_t> screen;  // the whole picture once this frame is drawn, RGB
};

// Decodes every frame and draws it over the ones before, as a viewer does.
std::vector<GifFrame> ReadGif(const std::string& path, std::string* error) {
  std::vector<GifFrame> frames;
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) {
    *error = "cannot open " + path;
    return frames;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->SWidth != kWidth || gif->SHeight != kHeight) {
    *error = "bad GIF " + path;
    DGifCloseFile(gif, &code);
    return frames;
  }
  std::vector<uint8_t> canvas(static_cast<size_t>(kWidth * kHeight * 3), 0);
  long long at = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
        uint8_t* out = &canvas[static_cast<size_t>(((d.Top + y) * kWidth + d.Left + x) * 3)];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
      }
    }
    frames.push_back({control.DelayTime, at, canvas});
    at += control.DelayTime;
  }
  DGifCloseFile(gif, &code);
  return frames;
}

struct TraceLine {
  long long us;
  std::string event;
  std::string rest;
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    TraceLine t;
    s >> t.us >> t.event;
    std::getline(s, t.rest);
    lines.push_back(t);
  }
  return lines;
}

std::vector<uint8_t> ReadPngPixels(const std::string& path, int width, int height) {
  pc::RgbImage image;
  std::string error;
  EXPECT_TRUE(hostkit::ReadPng(path, image, &error)) << error;
  EXPECT_EQ(image.width, width) << path;
  EXPECT_EQ(image.height, height) << path;
  return image.pixels;
}

// A 640x480 picture of mode 13h brought back to its 320x200 screen: from
// each run of output rows and columns that shows one pixel, the first.
// (Row y of the screen is shown from output row ceil(y * 480 / height) on.)
std::vector<uint8_t> ScaledBack(const std::vector<uint8_t>& picture, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width * height * 3));
  const int sx = kWidth / width;
  for (int y = 0; y < height; ++y) {
    const int from = (y * kHeight + height - 1) / height;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[static_cast<size_t>((y * width + x) * 3 + c)] =
            picture[static_cast<size_t>((from * kWidth + x * sx) * 3 + c)];
      }
    }
  }
  return out;
}

// A screen of `width` x `height` as the 640x480 picture shows it: each
// pixel of the picture column x * width / 640 and row y * height / 480 of
// the screen.
std::vector<uint8_t> ScaledForward(const std::vector<uint8_t>& screen, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(kWidth * kHeight * 3));
  for (int y = 0; y < kHeight; ++y) {
    const int row = y * height / kHeight;
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[static_cast<size_t>((y * kWidth + x) * 3 + c)] =
            screen[static_cast<size_t>((row * width + x * width / kWidth) * 3 + c)];
      }
    }
  }
  return out;
}

// The frame on show at virtual millisecond `ms`.
const GifFrame& FrameAt(const std::vector<GifFrame>& frames, long long ms) {
  size_t i = 0;
  while (i + 1 < frames.size() && frames[i + 1].start_cs * 10 <= ms)
    ++i;
  return frames[i];
}

struct RecordedRun {
  std::vector<GifFrame> frames;
  std::vector<TraceLine> trace;
  std::string dir;
  int status = -1;
};

RecordedRun Record(std::vector<std::string> args) {
  RecordedRun run;
  run.dir = MakeTempDir();
  args.insert(args.begin(),
              {kRecorder, "--gif", run.dir + "/run.gif", "--trace", run.dir + "/trace.txt"});
  const auto r = RunProcess(args);
  run.status = r.status;
  EXPECT_EQ(r.err, "");
  std::string error;
  run.frames = ReadGif(run.dir + "/run.gif", &error);
  EXPECT_EQ(error, "");
  run.trace = ReadTrace(run.dir + "/trace.txt");
  return run;
}

// What ffprobe, as browsers and the players built on ffmpeg read it,
// makes of a GIF's length, in seconds; negative when it cannot say.
double FfprobeDuration(const std::string& path) {
  const auto r = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration",
                             "-of", "default=noprint_wrappers=1:nokey=1", path});
  EXPECT_EQ(r.status, 0) << "ffprobe (Debian's ffmpeg package): " << r.err;
  if (r.status != 0 || r.out.empty())
    return -1;
  return std::stod(r.out);
}

TEST(Gif, FramesStartAtRetracesAndAddUpToTheRun) {
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t min_frames;
  };
  const Case cases[] = {
      {{}, 0, 150},                                      // the whole show
      {{"--key", "2000:01", "--key", "2100:81"}, 0, 3},  // Esc in the panel's hold
      {{"--break", "9800"}, 255, 80},                    // a break in the thank-you hold
      {{"--display", "07"}, 1, 1},                       // refused: the DOS screen alone
  };
  // The cursor turns on or off every 8 frames; the turns in the 3 s hold.
  const auto blinks_in_hold = [](long long end_us) {
    std::vector<long long> turns;
    const pc::Nanoseconds end = end_us * 1000;
    for (int64_t k = pc::NextCursorBlink(pc::FrameAt(end));
         pc::FrameStartNs(k) < end + kFinalHoldCs * 10'000'000LL; k = pc::NextCursorBlink(k))
      turns.push_back(Centiseconds(pc::FrameStartNs(k)));
    return turns;
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "whole show" : c.args[0] + " " + c.args[1];
    const RecordedRun run = Record(c.args);
    ASSERT_EQ(run.status, c.status) << name;
    ASSERT_FALSE(run.trace.empty()) << name;
    // The program's exit, then DOS's prompt and its line editor's echo at
    // the same moment.
    size_t exit = 0;
    while (exit < run.trace.size() && run.trace[exit].event != "exit")
      ++exit;
    ASSERT_LT(exit + 1, run.trace.size()) << name;
    for (size_t i = exit + 1; i < run.trace.size(); ++i) {
      ASSERT_EQ(run.trace[i].event, "console") << name;
      ASSERT_EQ(run.trace[i].us, run.trace[exit].us) << name;
    }
    ASSERT_GE(run.frames.size(), c.min_frames) << name;
    const long long end_us = run.trace.back().us;

    // No delay is under 2 cs. The screen as the program left it begins at
    // the end and is held 3 s beyond it: in text mode a frame at each turn
    // of the cursor's blink, in mode 13h (after the break) one frame. The
    // delays before it add up to the run's length, to the centisecond.
    for (size_t i = 0; i < run.frames.size(); ++i)
      EXPECT_GE(run.frames[i].delay_cs, 2) << name << ": frame " << i;
    const bool text_mode = c.status != 255;
    const std::vector<long long> turns =
        text_mode ? blinks_in_hold(end_us) : std::vector<long long>{};
    ASSERT_GT(run.frames.size(), turns.size()) << name;
    const size_t end_frame = run.frames.size() - 1 - turns.size();
    EXPECT_LE(std::llabs(run.frames[end_frame].start_cs * 10'000 - end_us), 10'000) << name;
    for (size_t i = 0; i < turns.size(); ++i)
      EXPECT_EQ(run.frames[end_frame + 1 + i].start_cs, turns[i]) << name << ": turn " << i;
    if (text_mode) {
      EXPECT_GE(turns.size(), 25u) << name << ": a turn every 114 ms";
    }
    const GifFrame& last = run.frames.back();
    const long long total_cs = last.start_cs + last.delay_cs;
    EXPECT_EQ(total_cs, Centiseconds(end_us * 1000) + kFinalHoldCs) << name;
    // ffprobe reads the same length: the run and the last screen's hold.
    const double probed = FfprobeDuration(run.dir + "/run.gif");
    EXPECT_NEAR(probed, static_cast<double>(total_cs) / 100, 0.005) << name;
    EXPECT_NEAR(probed - kFinalHoldCs / 100.0, static_cast<double>(end_us) / 1e6, 0.01) << name;
    if (c.args.empty()) {
      // The whole show's length as docs/recording.md gives it: "plays for
      // RUN + 3 = TOTAL seconds", each to the centisecond.
      std::ifstream in(std::string(FAREWELL_SOURCE_DIR) + "/docs/recording.md");
      const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::smatch m;
      const std::regex figure(R"(plays for (\d+\.\d\d) \+ 3 = (\d+\.\d\d) seconds)");
      ASSERT_TRUE(std::regex_search(doc, m, figure)) << "docs/recording.md gives no GIF length";
      EXPECT_EQ(std::lround(std::stod(m[1].str()) * 100), Centiseconds(end_us * 1000));
      EXPECT_EQ(std::lround(std::stod(m[2].str()) * 100), total_cs);
    }

    std::vector<long long> retraces;
    for (const TraceLine& t : run.trace) {
      if (t.event == "retrace")
        retraces.push_back(t.us);
    }
    // Every frame between the first and the end's begins at a retrace
    // (rounded to the centisecond), one to a retrace.
    EXPECT_EQ(run.frames[0].start_cs, 0) << name;
    size_t next_retrace = 0;
    for (size_t i = 1; i < end_frame; ++i) {
      const long long start_us = run.frames[i].start_cs * 10'000;
      while (next_retrace < retraces.size() && retraces[next_retrace] < start_us - 5'000)
        ++next_retrace;
      const bool at_retrace =
          next_retrace < retraces.size() && std::llabs(retraces[next_retrace] - start_us) <= 5'000;
      EXPECT_TRUE(at_retrace) << name << ": frame " << i << " at " << start_us;
      if (at_retrace)
        ++next_retrace;
    }

    // While a hold keeps the screen, no frame begins: from the first
    // retrace after the hold took the tick hook until it gave it back.
    long long hold_start = -1;
    for (const TraceLine& t : run.trace) {
      if (t.event == "vector" && t.rest == " 1c program") {
        hold_start = t.us;
      } else if (t.event == "vector" && t.rest == " 1c bios" && hold_start >= 0) {
        for (const GifFrame& f : run.frames) {
          const long long us = f.start_cs * 10'000;
          EXPECT_FALSE(us > hold_start + 20'000 && us < t.us - 5'000)
              << name << ": a frame at " << us << " within the hold " << hold_start << "-" << t.us;
        }
        hold_start = -1;
      }
    }
  }
}

TEST(Gif, EveryStepOfTheThankYouFadesIsAFrame) {
  const RecordedRun run = Record({});
  ASSERT_EQ(run.status, 0);
  // The message's fades write only entry 49, the message's colour, on a
  // screen of nothing else: a retrace shows a new picture exactly when the
  // entry changed since the one before. The fade's steps come two or three
  // retraces apart, more than the 2 cs between frames; only a step less
  // than 2 cs before the end is merged into the last frame, the DOS
  // screen.
  long long thanks_written = -1;
  long long hold_start = -1;
  long long hold_end = -1;
  long long text_mode = -1;
  for (const TraceLine& t : run.trace) {
    if (t.event == "string" && t.rest.rfind(" 11 8 49 ", 0) == 0)
      thanks_written = t.us;
    else if (t.event == "vector" && t.rest == " 1c program" && thanks_written >= 0)
      hold_start = t.us;
    else if (t.event == "vector" && t.rest == " 1c bios" && hold_start >= 0)
      hold_end = t.us;
    else if (t.event == "mode" && t.rest == " 03")
      text_mode = t.us;
  }
  ASSERT_TRUE(thanks_written >= 0 && hold_start > thanks_written && hold_end > hold_start &&
              text_mode > hold_end);
  const long long end_us = run.trace.back().us;
  struct Range {
    long long from;
    long long to;
    bool drawn_at_from;  // the message is drawn as the range begins
  };
  for (const auto& [from, to, drawn_at_from] :
       {Range{thanks_written, hold_start, true},
        Range{hold_end, std::min(text_mode, end_us - 20'000), false}}) {
    // Entry 49's colour as the trace sets it, and as it was at the last
    // retrace: each retrace that finds it changed shows a new picture.
    int expected = 0;
    std::string colour;
    std::string at_last_retrace;
    for (const TraceLine& t : run.trace) {
      if (t.event == "dac" && t.rest.rfind(" 49 ", 0) == 0)
        colour = t.rest;
      if (t.us <= from && !drawn_at_from)
        at_last_retrace = colour;  // what the screen showed as the range began
      if (t.us <= from || t.us > to)
        continue;
      if (t.event == "dac") {
        EXPECT_EQ(t.rest.rfind(" 49 ", 0), 0u) << t.rest;
      } else if (t.event == "retrace") {
        if (colour != at_last_retrace)
          ++expected;
        at_last_retrace = colour;
      }
    }
    // The frames that began at a retrace of the fade.
    int frames = 0;
    for (size_t i = 1; i < run.frames.size(); ++i) {
      const long long us = run.frames[i].start_cs * 10'000;
      for (const TraceLine& t : run.trace) {
        if (t.event == "retrace" && t.us > from && t.us <= to && std::llabs(t.us - us) <= 5'000)
          ++frames;
      }
    }
    EXPECT_GE(expected, 40);
    EXPECT_EQ(frames, expected) << "fade from " << from << " to " << to;
  }
}

// The GIF's pictures are the recorder's: at 4:3 as --png-4:3 draws them,
// and --png's machine pixels as the 4:3 picture shows them.
TEST(Gif, PicturesAreTheRecordersScreens) {
  const std::string dir = MakeTempDir();
  struct Moment {
    const char* name;
    long long ms;
    int width;  // the machine's pixels then
    int height;
  };
  // In the hold of the end screen (the run ends at 12.2 s), frames in the
  // middle of an on and an off of the cursor's blink.
  const int64_t on_frame = pc::FrameAt(14'000'000'000) / 16 * 16 + 4;
  const auto ms_of = [](int64_t frame) { return pc::FrameStartNs(frame) / 1'000'000; };
  const Moment moments[] = {{"prompt", 0, 720, 400},
                            {"panel", 2000, 320, 200},
                            {"thanks", 10000, 320, 200},
                            {"end-cursor-on", ms_of(on_frame), 720, 400},
                            {"end-cursor-off", ms_of(on_frame + 8), 720, 400}};
  std::vector<std::string> args = {kRecorder, "--gif", dir + "/run.gif"};
  for (const Moment& m : moments) {
    const std::string at = std::to_string(m.ms) + ":" + dir + "/" + m.name;
    args.insert(args.end(), {"--png", at + ".png", "--png-4:3", at + "-4x3.png"});
  }
  const auto r = RunProcess(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  const std::vector<GifFrame> frames = ReadGif(dir + "/run.gif", &error);
  ASSERT_EQ(error, "");
  ASSERT_GT(frames.size(), 2u);
  for (const Moment& m : moments) {
    const GifFrame& frame = m.ms == 0 ? frames.front() : FrameAt(frames, m.ms);
    const std::string path = dir + "/" + m.name;
    EXPECT_EQ(frame.screen, ReadPngPixels(path + "-4x3.png", kWidth, kHeight)) << m.name;
    EXPECT_EQ(frame.screen,
              ScaledForward(ReadPngPixels(path + ".png", m.width, m.height), m.width, m.height))
        << m.name;
  }
  EXPECT_NE(FrameAt(frames, 2000).screen, FrameAt(frames, 10000).screen);
  EXPECT_NE(FrameAt(frames, ms_of(on_frame)).screen, FrameAt(frames, ms_of(on_frame + 8)).screen);
}

// The last frames are the DOS screen: the farewell in text row 1, columns
// 2-9, the prompt after its empty row in row 3 with the Esc that cut the
// show short read by DOS's line editor (C:\>\, columns 0-4), and the cursor
// at the start of row 4, light grey on black, in one of the last two frames
// and not in the other (its blink); at 4:3 text row r covers rows
// ceil(16r * 1.2) on.
TEST(Gif, LastFramesShowTheFarewellThePromptAndTheCursorsBlink) {
  const RecordedRun run = Record({"--key", "2000:01"});
  ASSERT_EQ(run.status, 0);
  ASSERT_GE(run.frames.size(), 2u);
  auto first_row = [](int text_row) { return (text_row * 16 * kHeight + 399) / 400; };
  int cursors[2] = {};
  for (size_t last = 0; last < 2; ++last) {
    const std::vector<uint8_t>& screen = run.frames[run.frames.size() - 1 - last].screen;
    int farewell = 0;
    int prompt = 0;
    int stray = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &screen[static_cast<size_t>((y * kWidth + x) * 3)];
        if (p[0] == 0 && p[1] == 0 && p[2] == 0)
          continue;
        const bool grey = p[0] == 0xAA && p[1] == 0xAA && p[2] == 0xAA;
        const int column = x / 8;
        if (grey && y >= first_row(1) && y < first_row(2) && column >= 2 && column <= 9)
          ++farewell;
        else if (grey && y >= first_row(3) && y < first_row(4) && column <= 4)
          ++prompt;
        else if (grey && y >= first_row(4) && y < first_row(5) && column == 0)
          ++cursors[last];
        else
          ++stray;
      }
    }
    EXPECT_GT(farewell, 8 * 20) << last;
    EXPECT_GT(prompt, 5 * 20) << last;
    EXPECT_EQ(stray, 0) << last;
  }
  EXPECT_TRUE((cursors[0] > 8 && cursors[1] == 0) || (cursors[0] == 0 && cursors[1] > 8))
      << cursors[0] << " " << cursors[1];
}

}  // namespace

namespace {

// The time of retrace k, to the nanosecond, as an MS value of the options.
std::string RetraceMs(int64_t k) {
  const long long ns = pc::timing::RetraceStartNs(k);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", ns / 1'000'000, ns % 1'000'000);
  return text;
}

// Every screen the monitor shows at two retraces or more is a frame, from
// the first of them (the last screen of mode 13h, at the end of the
// message's fade-out, among them); a screen shown at a single retrace is
// merged into a frame after it. Each frame between the first and the last
// shows the screen of the retrace it begins at.
TEST(Gif, EveryScreenShownAtTwoRetracesIsAFrameTheLastOfMode13hIncluded) {
  const std::string dir = MakeTempDir();
  std::vector<std::string> args = {kRecorder, "--gif", dir + "/run.gif", "--trace",
                                   dir + "/trace.txt"};
  // The show's retraces: 12.17 s of 14.27 ms frames.
  constexpr int kRetraces = 853;
  for (int k = 0; k < kRetraces; ++k)
    args.insert(args.end(), {"--png", RetraceMs(k) + ":" + dir + "/" + std::to_string(k) + ".png"});
  const auto r = RunProcess(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  const std::vector<GifFrame> frames = ReadGif(dir + "/run.gif", &error);
  ASSERT_EQ(error, "");
  const std::vector<TraceLine> trace = ReadTrace(dir + "/trace.txt");
  ASSERT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const TraceLine& t) { return t.event == "retrace"; }),
            kRetraces);
  long long text_mode_us = -1;
  for (const TraceLine& t : trace) {
    if (t.event == "mode" && t.rest == " 03")
      text_mode_us = t.us;
  }
  ASSERT_GT(text_mode_us, 0);

  std::vector<std::vector<uint8_t>> screens;
  for (int k = 0; k < kRetraces; ++k)
    screens.push_back(ReadPngPixels(dir + "/" + std::to_string(k) + ".png", 320, 200));
  // The frames' pictures at the machine's pixels.
  std::vector<std::vector<uint8_t>> pictures;
  for (const GifFrame& f : frames)
    pictures.push_back(ScaledBack(f.screen, 320, 200));

  int kept = 0;
  int merged = 0;
  int last_kept = -1;
  for (int k = 0; k < kRetraces;) {
    int length = 1;
    while (k + length < kRetraces &&
           screens[static_cast<size_t>(k + length)] == screens[static_cast<size_t>(k)])
      ++length;
    const long long first_cs = Centiseconds(pc::timing::RetraceStartNs(k));
    const long long last_cs = Centiseconds(pc::timing::RetraceStartNs(k + length - 1));
    bool framed = false;
    for (size_t i = 1; i + 1 < frames.size(); ++i) {
      framed = framed || (frames[i].start_cs >= first_cs && frames[i].start_cs <= last_cs &&
                          pictures[i] == screens[static_cast<size_t>(k)]);
    }
    if (length >= 2) {
      EXPECT_TRUE(framed) << "the screen of retraces " << k << "-" << k + length - 1;
      ++kept;
      last_kept = k;
    } else {
      ++merged;
    }
    k += length;
  }
  EXPECT_GE(kept, 150);
  EXPECT_GE(merged, 20);
  // The last screen kept is mode 13h's last, shown until text mode.
  EXPECT_LT(pc::timing::RetraceStartNs(last_kept) / 1000, text_mode_us);
  EXPECT_GT(pc::timing::RetraceStartNs(last_kept + 1) / 1000, text_mode_us - 30'000);

  // The frames of the run (not those of the end screen's hold, after the
  // last retrace).
  const long long last_retrace_cs = Centiseconds(pc::timing::RetraceStartNs(kRetraces - 1));
  for (size_t i = 1; i + 1 < frames.size() && frames[i].start_cs <= last_retrace_cs; ++i) {
    // The retrace the frame begins at, to the centisecond.
    int k = 0;
    while (k < kRetraces && Centiseconds(pc::timing::RetraceStartNs(k)) < frames[i].start_cs)
      ++k;
    ASSERT_LT(k, kRetraces) << "frame " << i;
    EXPECT_EQ(Centiseconds(pc::timing::RetraceStartNs(k)), frames[i].start_cs) << "frame " << i;
    EXPECT_EQ(pictures[i], screens[static_cast<size_t>(k)]) << "frame " << i;
  }
}

// The blocks of a GIF file as they follow one another: the application
// extensions' names and first sub-blocks, and the number of images.
struct GifBlocks {
  std::vector<std::string> applications;  // name, then the first sub-block's bytes
  int images = 0;
  bool ended = false;
};

GifBlocks ReadBlocks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GifBlocks blocks;
  size_t at = 13;
  if (bytes.size() < at || bytes.compare(0, 6, "GIF89a") != 0)
    return blocks;
  const auto byte = [&](size_t i) -> uint8_t {
    return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
  };
  if ((byte(10) & 0x80) != 0)
    at += 3u << ((byte(10) & 7) + 1);
  // Skips sub-blocks from `at` to past their terminator; the first one's
  // bytes.
  const auto sub_blocks = [&]() {
    std::string first;
    bool is_first = true;
    while (at < bytes.size() && byte(at) != 0) {
      if (is_first)
        first = bytes.substr(at + 1, byte(at));
      is_first = false;
      at += size_t{byte(at)} + 1;
    }
    ++at;
    return first;
  };
  while (at < bytes.size()) {
    const uint8_t introducer = byte(at);
    if (introducer == 0x3B) {
      blocks.ended = at + 1 == bytes.size();
      break;
    }
    if (introducer == 0x21) {
      const uint8_t label = byte(at + 1);
      at += 2;
      const std::string first = sub_blocks();
      if (label == 0xFF) {
        // The name is the first sub-block; the data the next.
        blocks.applications.push_back(first);
      }
    } else if (introducer == 0x2C) {
      const uint8_t flags = byte(at + 9);
      at += 10;
      if ((flags & 0x80) != 0)
        at += 3u << ((flags & 7) + 1);
      ++at;  // the code size
      sub_blocks();
      ++blocks.images;
    } else {
      break;
    }
  }
  return blocks;
}

// --gif-loop adds exactly one looping extension (NETSCAPE2.0, a count of 0:
// for ever) before the first image; without it the GIF has none and plays
// once. The pictures are the same either way.
TEST(Gif, GifLoopAddsExactlyOneLoopingExtension) {
  const std::string dir = MakeTempDir();
  for (const bool loop : {false, true}) {
    std::vector<std::string> args = {kRecorder, "--gif", dir + "/" + std::to_string(loop) + ".gif"};
    if (loop)
      args.push_back("--gif-loop");
    const auto r = RunProcess(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const GifBlocks once = ReadBlocks(dir + "/0.gif");
  const GifBlocks looping = ReadBlocks(dir + "/1.gif");
  EXPECT_TRUE(once.ended);
  EXPECT_TRUE(looping.ended);
  EXPECT_EQ(once.applications.size(), 0u);
  ASSERT_EQ(looping.applications.size(), 1u);
  EXPECT_EQ(looping.applications[0], "NETSCAPE2.0");
  EXPECT_GT(once.images, 150);
  EXPECT_EQ(looping.images, once.images);
  std::ifstream in(dir + "/1.gif", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The extension and its one data sub-block: 1, then the count 0.
  const std::string extension = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  EXPECT_EQ(bytes.find(extension), 13u);
  std::string error;
  const std::vector<GifFrame> a = ReadGif(dir + "/0.gif", &error);
  const std::vector<GifFrame> b = ReadGif(dir + "/1.gif", &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].screen, b[i].screen) << "frame " << i;
    EXPECT_EQ(a[i].delay_cs, b[i].delay_cs) << "frame " << i;
  }
}

}  // namespace
