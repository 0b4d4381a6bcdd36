/*
 * Turns the command line into an Options value and holds the help and version texts. ParseOptions
 * hands the option table and a callback to hostkit::ReadOptions; the callback settles the options
 * that stop the reading or set one flag, and passes the others to TakeValue. TakeValue reads the
 * text with the small parsers above it, which only answer true or false, and words the error
 * itself. Options is filled as the reading goes, so after a failure it may hold part of the
 * command line. Rules that join two options are checked last, once everything has been read.
 */
#include "hosts/record/options.h"

#include <getopt.h>

#include <charconv>
#include <iterator>
#include <string_view>

#include "hosts/common/command_line.h"
#include "hosts/common/quote.h"
#include "hosts/record/video_encoder.h"

#ifndef FAREWELL_VERSION
#error "the build sets FAREWELL_VERSION from the project's version"
#endif

namespace record {

// The ranges and defaults here are written by hand, and TakeValue holds its own copy of the limits
// (ERR 1-255, K 0-15): a change to one needs the other.
const char* const kHelpText =
    "Usage: farewell-record [OPTION]...\n"
    "Run the farewell screen on an emulated PC in virtual time, as fast as the\n"
    "machine allows, and write out what it showed. Standard output and exit\n"
    "status are the show's. Times MS are virtual milliseconds from the start,\n"
    "with up to six decimals (to the nanosecond).\n"
    "\n"
    "  --display=ACTIVE[,ALTERNATE]|none\n"
    "                           the display-combination answer, hex codes\n"
    "                           (default 08); none: the BIOS lacks the service\n"
    "  --key=MS:CODE            the keyboard sends scan code CODE (hex) at MS\n"
    "                           (01 Esc pressed, 81 released); repeatable\n"
    "  --break=MS               a console break (Ctrl-Break) at MS; repeatable\n"
    "  --fail-output=N:ERR      the N-th write to standard output fails with\n"
    "                           OS error ERR (1-255); repeatable\n"
    "  --fail-output=N:critical:K\n"
    "                           ... fails with critical device error K (0-15)\n"
    "  --png=MS:FILE            the screen at MS as a PNG, the machine's own\n"
    "                           pixels; repeatable\n"
    "  --png-4:3=MS:FILE        the same at 4:3, 640x480, as the GIF draws it;\n"
    "                           repeatable\n"
    "  --stdout-redirected      standard output as if redirected to a file\n"
    "                           (FAREWELL > FILE): the lines go to standard\n"
    "                           output alone, the DOS screen stays empty\n"
    "  --trace=FILE             one line per event of the run\n"
    "  --gif=FILE               the whole run as an animated GIF\n"
    "  --gif-loop               the GIF loops for ever (default: it plays once)\n"
    "  --video=FILE             the whole run as a video, a frame a retrace:\n"
    "                           FILE.mkv lossless, .mp4 H.264, .webm VP9;\n"
    "                           repeatable\n"
    "  --cast=FILE              the run as the terminal draws it, an asciicast v2\n"
    "  --cast-size=COLSxROWS    the cast's terminal (default 80x25)\n"
    "  -h, --help               print this help and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "Exit status: the show's (0 after the farewell, 1 on refusal, 255 on a\n"
    "console break, the error number of a failed write); 2 for bad use or a\n"
    "file that cannot be written; 3 when the run reached its time limit.\n"
    "\n"
    "Full documentation: man farewell-record\n";

std::string VersionText() {
  // FAREWELL_VERSION is joined to its neighbours as adjacent string literals, so the build has to
  // define it with its quotes.
  return "farewell-record " FAREWELL_VERSION
         "\n"
         "Copyright (c) 2026 The farewell developers\n"
         "License MIT <https://opensource.org/licenses/MIT>: free to use, change and\n"
         "share, with no warranty.\n";
}

namespace {

// What each option is to the parser below; new options take the next
// number and a row in kLongOptions.
enum OptionId : int {
  // The letter itself, so that -h and --help arrive as the same id.
  kHelp = 'h',
  // Above every one-byte character, so no long option's id can clash with a short option's letter.
  kDisplay = 256,
  kKey,
  kBreak,
  kFailOutput,
  kPng,
  kTrace,
  kGif,
  kVersion,
  kPng4x3,
  kGifLoop,
  kVideo,
  kStdoutRedirected,
  kCast,
  kCastSize,
};

// The last field of a row is the id that the switches below select on and LongName searches for.
// The row of zeros ends the table, as getopt_long expects.
constexpr option kLongOptions[] = {
    {"display", required_argument, nullptr, kDisplay},
    {"key", required_argument, nullptr, kKey},
    {"break", required_argument, nullptr, kBreak},
    {"fail-output", required_argument, nullptr, kFailOutput},
    {"png", required_argument, nullptr, kPng},
    {"png-4:3", required_argument, nullptr, kPng4x3},
    {"stdout-redirected", no_argument, nullptr, kStdoutRedirected},
    {"trace", required_argument, nullptr, kTrace},
    {"gif", required_argument, nullptr, kGif},
    {"gif-loop", no_argument, nullptr, kGifLoop},
    {"video", required_argument, nullptr, kVideo},
    {"cast", required_argument, nullptr, kCast},
    {"cast-size", required_argument, nullptr, kCastSize},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The latest virtual millisecond an option may name: a day.
constexpr long long kMaxMs = 86'400'000;

bool ParseDecimal(std::string_view text, long long max, long long& value) {
  // Twelve digits always fit a long long, so the range test below sees the true number.
  if (text.empty() || text.size() > 12)
    return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // from_chars stops quietly at the first character it can't use, so "12x" is caught by the end
  // test. It also takes a minus sign, hence the lower bound. A number out of range has already
  // been stored in `value` when this returns false.
  return ec == std::errc() && ptr == end && value >= 0 && value <= max;
}

bool ParseHexByte(std::string_view text, uint8_t& value) {
  // Two hex digits are at most FF, so the cast below loses nothing. A "0x" prefix is refused: the
  // reading stops at the x, short of the end.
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

// Whole milliseconds, or with a fraction of up to six digits: to the
// nanosecond ("4448.9565" is 4,448,956,500 ns).
bool ParseMs(std::string_view text, pc::Nanoseconds& at) {
  // Without a point, `point` is npos and the substr below takes the whole text. The whole part
  // can't be left out: ".5" is refused, "0.5" is taken.
  const size_t point = text.find('.');
  long long ms = 0;
  if (!ParseDecimal(text.substr(0, point), kMaxMs, ms))
    return false;
  long long ns = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 6 ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseDecimal(fraction, 999'999, ns))
      return false;
    // Scales the fraction to six digits: "9565" has four, so it is multiplied by ten twice and
    // gives 956,500 ns; "5" gives 500,000.
    for (size_t digits = fraction.size(); digits < 6; ++digits)
      ns *= 10;
  }
  at = ms * 1'000'000 + ns;
  // The whole part may be exactly a day, and a fraction would then go past it: "86400000.0"
  // passes, "86400000.000001" does not.
  return at <= kMaxMs * 1'000'000;
}

// Splits "A:B" at the first colon.
bool SplitColon(std::string_view text, std::string_view& head, std::string_view& tail) {
  // Later colons stay in the tail, so a file name may hold them: "100:a:b.png" gives "100" and
  // "a:b.png". Either half may come out empty, which the callers must check.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return false;
  head = text.substr(0, colon);
  tail = text.substr(colon + 1);
  return true;
}

const char* LongName(int id) {
  for (const option& o : kLongOptions) {
    if (o.val == id)
      return o.name;
  }
  return "";
}

// Takes the value of option `id` into `options`; false with `error` set
// when it is malformed or out of range.
bool TakeValue(int id, std::string_view value, Options& options, std::string* error) {
  // Returns false so that a case can set the message and leave in one statement.
  const auto bad = [&](const char* want) {
    *error =
        "bad value " + hostkit::Quote(value) + " for --" + LongName(id) + " (want " + want + ")";
    return false;
  };
  std::string_view head;
  std::string_view tail;
  switch (id) {
    case kDisplay: {
      pc::DisplayAnswer& display = options.config.display;
      if (value == "none") {
        display = {false, 0x00, 0x00};
        return true;
      }
      // Starts afresh, so a repeated --display keeps nothing of the one before. Without a comma
      // the alternate code stays 0; with one, it must be given: "08," is refused.
      display = {true, 0x00, 0x00};
      const size_t comma = value.find(',');
      if (!ParseHexByte(value.substr(0, comma), display.active) ||
          (comma != std::string_view::npos &&
           !ParseHexByte(value.substr(comma + 1), display.alternate)))
        return bad("hex codes ACTIVE[,ALTERNATE], or none");
      return true;
    }
    case kKey: {
      pc::KeyEvent key{};
      if (!SplitColon(value, head, tail) || !ParseMs(head, key.at) || !ParseHexByte(tail, key.code))
        return bad("MS:CODE, CODE a hex scan code");
      // Kept in the order given, not sorted by time.
      options.config.keys.push_back(key);
      return true;
    }
    case kBreak: {
      pc::Nanoseconds at = 0;
      if (!ParseMs(value, at))
        return bad("a virtual millisecond");
      options.config.breaks.push_back(at);
      return true;
    }
    case kFailOutput: {
      pc::OutputFault fault;
      long long line = 0;
      long long code = 0;
      std::string_view rest;
      bool ok = SplitColon(value, head, rest) && ParseDecimal(head, 1'000'000, line) && line >= 1;
      // "critical:" is nine characters; a shorter rest merely compares unequal. "3:critical:0" is
      // critical error 0 on write 3, while "3:28" is OS error 28.
      if (ok && rest.substr(0, 9) == "critical:") {
        ok = ParseDecimal(rest.substr(9), 15, code);
        fault.failure.kind = pc::WriteOutcome::Kind::kCritical;
      } else if (ok) {
        // Zero is refused here but allowed as a critical error's code.
        ok = ParseDecimal(rest, 255, code) && code >= 1;
        fault.failure.kind = pc::WriteOutcome::Kind::kOsError;
      }
      if (!ok)
        return bad("N:ERR with ERR 1-255, or N:critical:K with K 0-15");
      fault.line = static_cast<int>(line);
      fault.failure.code = static_cast<uint8_t>(code);
      options.config.output_faults.push_back(fault);
      return true;
    }
    case kPng:
    case kPng4x3: {
      pc::Nanoseconds at = 0;
      if (!SplitColon(value, head, tail) || !ParseMs(head, at) || tail.empty())
        return bad("MS:FILE");
      (id == kPng ? options.pngs : options.pngs_4x3).emplace_back(at, std::string(tail));
      return true;
    }
    case kCast:
      if (value.empty())
        return bad("a file name");
      options.cast_path = std::string(value);
      return true;
    case kCastSize: {
      long long columns = 0;
      long long rows = 0;
      // Splits at the first x, so in "80x25x2" the rows would be "25x2", which ParseDecimal
      // refuses.
      const size_t x = value.find('x');
      if (x == std::string_view::npos || !ParseDecimal(value.substr(0, x), 1000, columns) ||
          !ParseDecimal(value.substr(x + 1), 1000, rows) || columns < 1 || rows < 1)
        return bad("COLSxROWS, each 1-1000");
      options.cast_columns = static_cast<int>(columns);
      options.cast_rows = static_cast<int>(rows);
      // Tells a size that was given from the default, even where both are the same.
      options.cast_size_given = true;
      return true;
    }
    case kVideo:
      // The ending is only checked here; the path alone is kept.
      if (!VideoFormatOf(value))
        return bad("a file name ending in .mkv, .mp4 or .webm");
      options.video_paths.emplace_back(value);
      return true;
    case kGifLoop:
      options.gif_loop = true;
      return true;
    // A repeated option replaces the earlier name, unlike --png and --video, which gather theirs.
    case kTrace:
    case kGif:
      if (value.empty())
        return bad("a file name");
      (id == kGif ? options.gif_path : options.trace_path) = std::string(value);
      return true;
    // Reached by an id that has a row in kLongOptions but no case here or in ParseOptions.
    default:
      *error = "unknown option";
      return false;
  }
}

}  // namespace

std::vector<std::string> LongOptionNames() {
  return hostkit::LongOptionNames(kLongOptions);
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error) {
  using hostkit::OptionTaken;
  const auto take = [&options](int id, std::string_view value, std::string* why) {
    switch (id) {
      case kHelp:
        options.help = true;
        return OptionTaken::kStop;
      case kVersion:
        options.version = true;
        return OptionTaken::kStop;
      case kStdoutRedirected:
        options.config.stdout_on_console = false;
        return OptionTaken::kNext;
      default:
        return TakeValue(id, value, options, why) ? OptionTaken::kNext : OptionTaken::kError;
    }
  };
  if (!hostkit::ReadOptions("farewell-record", args, kLongOptions, "h", take, error))
    return false;
  // Checked after the reading because the options may come in either order. An empty path can
  // stand for "not given" since TakeValue refuses empty names for --cast and --gif.
  if (options.cast_size_given && options.cast_path.empty()) {
    *error = "option '--cast-size' needs --cast (there is no cast to size)";
    return false;
  }
  if (options.gif_loop && options.gif_path.empty()) {
    *error = "option '--gif-loop' needs --gif (there is no GIF to loop)";
    return false;
  }
  return true;
}

}  // namespace record
