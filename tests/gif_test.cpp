// farewell-record --gif: the GIF's frames and delays against the trace of
// the same run, and its pictures against the recorder's PNGs.
#include <gif_lib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "tests/process.h"

namespace {

using testing_support::MakeTempDir;
using testing_support::RunProcess;

const std::string kRecorder = FAREWELL_RECORD_BIN;

constexpr int kWidth = 640;
constexpr int kHeight = 400;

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

// The screen at `ms` as the recorder's PNG shows it, at the GIF's size.
std::vector<uint8_t> PngAtGifSize(const std::string& path) {
  pc::RgbImage image;
  std::string error;
  EXPECT_TRUE(hostkit::ReadPng(path, image, &error)) << error;
  std::vector<uint8_t> out(static_cast<size_t>(kWidth * kHeight * 3), 0);
  if (image.width == 0)
    return out;
  const int sx = kWidth / image.width;
  const int sy = kHeight / image.height;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[static_cast<size_t>((y * kWidth + x) * 3 + c)] =
            image.pixels[static_cast<size_t>(((y / sy) * image.width + x / sx) * 3 + c)];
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

TEST(Gif, FramesStartAtRetracesAndAddUpToTheRun) {
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t min_frames;
  };
  const Case cases[] = {
      {{}, 0, 200},                                      // the whole show
      {{"--key", "2000:01", "--key", "2100:81"}, 0, 3},  // Esc in the panel's hold
      {{"--break", "9800"}, 255, 100},                   // a break in the thank-you hold
      {{"--display", "07"}, 1, 1},                       // refused: the prompt alone
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "whole show" : c.args[0] + " " + c.args[1];
    const RecordedRun run = Record(c.args);
    ASSERT_EQ(run.status, c.status) << name;
    ASSERT_FALSE(run.trace.empty()) << name;
    // The program's exit, then DOS's prompt at the same moment.
    ASSERT_GE(run.trace.size(), 2u) << name;
    ASSERT_EQ(run.trace[run.trace.size() - 2].event, "exit") << name;
    ASSERT_EQ(run.trace.back().event, "console") << name;
    ASSERT_GE(run.frames.size(), c.min_frames) << name;
    const long long end_us = run.trace.back().us;

    // The delays add up to the run's length, to the centisecond.
    const long long total_cs = run.frames.back().start_cs + run.frames.back().delay_cs;
    EXPECT_LE(std::llabs(total_cs * 10'000 - end_us), 10'000) << name;

    std::vector<long long> retraces;
    for (const TraceLine& t : run.trace) {
      if (t.event == "retrace")
        retraces.push_back(t.us);
    }
    // Every frame but the first begins at a retrace (rounded to the
    // centisecond), one to a retrace; only the last, the screen as the
    // program left it, may begin at the end instead, with no delay.
    EXPECT_EQ(run.frames[0].start_cs, 0) << name;
    size_t next_retrace = 0;
    for (size_t i = 1; i < run.frames.size(); ++i) {
      const long long start_us = run.frames[i].start_cs * 10'000;
      while (next_retrace < retraces.size() && retraces[next_retrace] < start_us - 5'000)
        ++next_retrace;
      const bool at_retrace =
          next_retrace < retraces.size() && std::llabs(retraces[next_retrace] - start_us) <= 5'000;
      const bool final_at_end = i + 1 == run.frames.size() && run.frames[i].delay_cs == 0 &&
                                std::llabs(end_us - start_us) <= 5'000;
      EXPECT_TRUE(at_retrace || final_at_end) << name << ": frame " << i << " at " << start_us;
      EXPECT_GT(run.frames[i].delay_cs + (final_at_end ? 1 : 0), 0) << name << ": frame " << i;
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
  // entry changed since the one before.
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
  for (const auto& [from, to] : {std::pair{thanks_written, hold_start}, {hold_end, text_mode}}) {
    // Entry 49's colour as the trace sets it, and as it was at the last
    // retrace: each retrace that finds it changed shows a new picture.
    int expected = 0;
    std::string colour;
    std::string at_last_retrace;
    for (const TraceLine& t : run.trace) {
      if (t.event == "dac" && t.rest.rfind(" 49 ", 0) == 0)
        colour = t.rest;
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

TEST(Gif, PicturesAreTheRecordersScreens) {
  const std::string dir = MakeTempDir();
  const auto r =
      RunProcess({kRecorder, "--gif", dir + "/run.gif", "--png", "0:" + dir + "/prompt.png",
                  "--png", "2000:" + dir + "/panel.png", "--png", "10000:" + dir + "/thanks.png",
                  "--png", "60000:" + dir + "/end.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  const std::vector<GifFrame> frames = ReadGif(dir + "/run.gif", &error);
  ASSERT_EQ(error, "");
  ASSERT_GT(frames.size(), 2u);
  EXPECT_EQ(frames.front().screen, PngAtGifSize(dir + "/prompt.png"));
  EXPECT_EQ(FrameAt(frames, 2000).screen, PngAtGifSize(dir + "/panel.png"));
  EXPECT_EQ(FrameAt(frames, 10000).screen, PngAtGifSize(dir + "/thanks.png"));
  EXPECT_EQ(frames.back().screen, PngAtGifSize(dir + "/end.png"));
  EXPECT_NE(FrameAt(frames, 2000).screen, FrameAt(frames, 10000).screen);
}

}  // namespace
