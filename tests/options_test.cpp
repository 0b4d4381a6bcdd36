// farewell-record's command line as GNU tools read theirs, the quoting of
// user input in its messages, and the manual page and help that describe
// them.
#include "hosts/record/options.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/quote.h"
#include "tests/harness.h"

namespace {

using testing_support::Ms;
using testing_support::ParseTrace;
using testing_support::RunShow;

// Everything a parse gave, in one comparable line.
std::string Summary(const record::Options& o) {
  // Two parses compare equal when the fields written here do. An option that sets some other field
  // leaves this line unchanged, so a case for it in the test of joined and separate values needs
  // its field added here first.
  std::ostringstream s;
  const pc::MachineConfig& c = o.config;
  // The int{} conversions print codes as numbers; a byte-wide value would go into the stream as a
  // character.
  s << "display " << c.display.supported << " " << int{c.display.active} << " "
    << int{c.display.alternate};
  for (const pc::KeyEvent& k : c.keys)
    s << " key " << k.at << " " << int{k.code};
  for (const pc::Nanoseconds b : c.breaks)
    s << " break " << b;
  for (const pc::OutputFault& f : c.output_faults)
    s << " fail " << f.line << " " << static_cast<int>(f.failure.kind) << " "
      << int{f.failure.code};
  for (const auto& [at, path] : o.pngs)
    s << " png " << at << " " << path;
  // The quotes make an empty path visible, as ''.
  s << " trace '" << o.trace_path << "' gif '" << o.gif_path << "' help " << o.help << " version "
    << o.version;
  return s.str();
}

// Returns the Summary, or an empty string when the parse fails. The two cannot be confused, since
// a Summary always starts with "display".
std::string Parse(const std::vector<std::string>& args, std::string* error) {
  record::Options options;
  // Cleared first, so that one string can serve several calls without a message left over from the
  // last.
  error->clear();
  if (!record::ParseOptions(args, options, error))
    return "";
  return Summary(options);
}

TEST(Options, ValueAfterAnEqualsSignOrAsTheNextWordIsTheSame) {
  // Each case holds the same options twice: joined by an equals sign, then as separate words. Only
  // the first equals sign divides name from value, as "10:a=b.png" shows.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--display=07,08"}, {"--display", "07,08"}},
      {{"--display=none"}, {"--display", "none"}},
      {{"--key=100:01", "--key=250:81"}, {"--key", "100:01", "--key", "250:81"}},
      {{"--break=30"}, {"--break", "30"}},
      {{"--fail-output=2:28", "--fail-output=1:critical:2"},
       {"--fail-output", "2:28", "--fail-output", "1:critical:2"}},
      {{"--png=10:a=b.png"}, {"--png", "10:a=b.png"}},
      // A value may look like an option: it is still the value.
      {{"--trace=--gif"}, {"--trace", "--gif"}},
      {{"--gif=-"}, {"--gif", "-"}},
  };
  for (const auto& [joined, separate] : cases) {
    std::string error;
    const std::string a = Parse(joined, &error);
    EXPECT_EQ(error, "") << joined[0];
    const std::string b = Parse(separate, &error);
    EXPECT_EQ(error, "") << separate[0];
    EXPECT_EQ(a, b) << joined[0];
    // Without this, an option ignored in both forms would pass, since both summaries would be the
    // defaults.
    EXPECT_NE(a, Parse({}, &error)) << joined[0];
  }
  std::string error;
  // One summary in full, to pin the values themselves. Milliseconds become nanoseconds, so 1500
  // gives 1500000000, and the code is read as hex. The display was not given, so "1 8 0" is its
  // default.
  EXPECT_EQ(Parse({"--key=1500:01", "--png", "20:x.png", "--trace=t.txt"}, &error),
            "display 1 8 0 key 1500000000 1 png 20000000 x.png trace 't.txt' gif '' help 0 "
            "version 0");
}

TEST(Options, DoubleDashEndsTheOptionsAndNothingMayFollowIt) {
  std::string error;
  EXPECT_EQ(Parse({"--key=1:01", "--"}, &error), Parse({"--key=1:01"}, &error));
  EXPECT_EQ(error, "");
  // The same word that sets a key before the double dash is a plain argument after it, and plain
  // arguments are refused.
  Parse({"--", "--key=1:01"}, &error);
  EXPECT_EQ(error, "unexpected argument '--key=1:01' (only options are taken)");
  // Only the first double dash ends the options; a second one is an ordinary word.
  Parse({"--", "--"}, &error);
  EXPECT_EQ(error, "unexpected argument '--' (only options are taken)");
}

TEST(Options, HelpAndVersionEndTheReadingWhereTheyStand) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool version;
    std::string error;
  };
  // Position decides. Reading stops at the first --help or --version, so a bad option after it
  // goes unnoticed while one before it is still an error, and of the two flags only the first is
  // set.
  const Case cases[] = {
      {{"--help"}, true, false, ""},
      {{"-h"}, true, false, ""},
      {{"--version"}, false, true, ""},
      {{"--help", "--frobnicate", "extra"}, true, false, ""},
      {{"--version", "--help"}, false, true, ""},
      {{"--key=1:01", "--help"}, true, false, ""},
      {{"--frobnicate", "--help"}, false, false, "unknown option '--frobnicate'"},
      {{"--key=x", "--version"},
       false,
       false,
       "bad value 'x' for --key (want MS:CODE, CODE a hex scan code)"},
  };
  for (const Case& c : cases) {
    record::Options options;
    std::string error;
    // Success and an empty message must go together: a request for help is a successful parse, not
    // a failed one.
    EXPECT_EQ(record::ParseOptions(c.args, options, &error), c.error.empty()) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
    EXPECT_EQ(options.help, c.help) << c.args[0];
    EXPECT_EQ(options.version, c.version) << c.args[0];
  }
}

TEST(Options, BadUseIsOneLineThatNamesTheProblem) {
  // Messages are compared whole, so a change of wording in the parser has to be made here too. An
  // empty value and a missing one are different errors: "--key=" is a bad value '', "--key" needs
  // a value. For "-xh" only the first letter is named. An option that depends on another, such as
  // --gif-loop on --gif, is refused when the other is absent.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // No abbreviations, however unambiguous.
      {{"--dis=08"}, "unknown option '--dis'"},
      {{"--he"}, "unknown option '--he'"},
      {{"--vers"}, "unknown option '--vers'"},
      {{"--fail", "1:5"}, "unknown option '--fail'"},
      {{"--tr", "t.txt"}, "unknown option '--tr'"},
      // Ambiguous ones are no better.
      {{"--g"}, "unknown option '--g'"},
      {{"--frobnicate=1"}, "unknown option '--frobnicate'"},
      {{"--=08"}, "unknown option '--'"},
      {{"--Key=1:01"}, "unknown option '--Key'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-xh"}, "unknown option '-x'"},
      {{"-k", "1:01"}, "unknown option '-k'"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--version="}, "option '--version' takes no value"},
      {{"--key"}, "option '--key' needs a value"},
      {{"--png=1:a.png", "--gif"}, "option '--gif' needs a value"},
      {{"extra"}, "unexpected argument 'extra' (only options are taken)"},
      {{"-"}, "unexpected argument '-' (only options are taken)"},
      {{"--key=1:01", "x", "--key=2:81"}, "unexpected argument 'x' (only options are taken)"},
      {{"--key=100"}, "bad value '100' for --key (want MS:CODE, CODE a hex scan code)"},
      {{"--key="}, "bad value '' for --key (want MS:CODE, CODE a hex scan code)"},
      {{"--break", "soon"}, "bad value 'soon' for --break (want a virtual millisecond)"},
      {{"--display=vga"},
       "bad value 'vga' for --display (want hex codes ACTIVE[,ALTERNATE], or none)"},
      {{"--fail-output=1:0"},
       "bad value '1:0' for --fail-output (want N:ERR with ERR 1-255, or N:critical:K with K "
       "0-15)"},
      {{"--png=100"}, "bad value '100' for --png (want MS:FILE)"},
      {{"--trace="}, "bad value '' for --trace (want a file name)"},
      {{"--gif", ""}, "bad value '' for --gif (want a file name)"},
      {{"--gif-loop"}, "option '--gif-loop' needs --gif (there is no GIF to loop)"},
      {{"--gif-loop=yes", "--gif=a.gif"}, "option '--gif-loop' takes no value"},
      {{"--cast-size=100x38"}, "option '--cast-size' needs --cast (there is no cast to size)"},
      {{"--cast=a.cast", "--cast-size=100"},
       "bad value '100' for --cast-size (want COLSxROWS, each 1-1000)"},
      {{"--cast=a.cast", "--cast-size=0x25"},
       "bad value '0x25' for --cast-size (want COLSxROWS, each 1-1000)"},
      {{"--cast", ""}, "bad value '' for --cast (want a file name)"},
      {{"--video=show.avi"},
       "bad value 'show.avi' for --video (want a file name ending in .mkv, .mp4 or .webm)"},
      {{"--video", "-"},
       "bad value '-' for --video (want a file name ending in .mkv, .mp4 or .webm)"},
      // User input is quoted with its control characters escaped: it can
      // neither split the line nor reach the terminal as a command.
      {{"--key", "\x1b]0;TITLE\a"},
       "bad value '\\e]0;TITLE\\a' for --key (want MS:CODE, CODE a hex scan code)"},
      {{"--break=1\n2"}, "bad value '1\\n2' for --break (want a virtual millisecond)"},
      {{"--\x1b[2J"}, "unknown option '--\\e[2J'"},
      {{"-\x7f"}, "unknown option '-\\x7f'"},
      {{"it's\\"}, "unexpected argument 'it\\'s\\\\' (only options are taken)"},
  };
  for (const auto& [args, message] : cases) {
    // Fresh options for each case, so nothing set before an error carries over into the next.
    record::Options options;
    std::string error;
    EXPECT_FALSE(record::ParseOptions(args, options, &error)) << args[0];
    EXPECT_EQ(error, message);
  }
}

TEST(Options, QuotingEscapesWhatCouldActOnATerminalAndKeepsTheRest) {
  // Some literals need care. The string with a NUL is given its length, 8, because it would
  // otherwise end at the NUL. "\x9b" and "2J" are written apart because a hex escape takes in
  // every hex digit that follows, and the 2 would become part of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.png", "'plain.png'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"\t\r\n\v\f\a\b", "'\\t\\r\\n\\v\\f\\a\\b'"},
      {std::string("nul\0byte", 8), "'nul\\x00byte'"},
      {"\x1b[31mred", "'\\e[31mred'"},
      {"\x7f", "'\\x7f'"},
      {"back\\slash", "'back\\\\slash'"},
      {"it's", "'it\\'s'"},
      // UTF-8 stays readable; the C1 controls it can spell do not.
      {"Gr\xc3\xbc\xc3\x9f \xe2\x96\x80 \xf0\x9f\x98\x80",
       "'Gr\xc3\xbc\xc3\x9f \xe2\x96\x80 \xf0\x9f\x98\x80'"},
      {"\xc2\x9b"
       "2J",
       "'\\xc2\\x9b2J'"},
      {"\x9b"
       "2J",
       "'\\x9b2J'"},
      // Bytes that are no UTF-8: stray continuations, overlong forms,
      // surrogates, beyond U+10FFFF, cut short at the end.
      {"\x80", "'\\x80'"},
      {"\xc0\xaf", "'\\xc0\\xaf'"},
      {"\xe0\x80\xaf", "'\\xe0\\x80\\xaf'"},
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
      {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
      {"\xe2\x96", "'\\xe2\\x96'"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(hostkit::Quote(text), quoted);
    // A whole line made elsewhere: the same escapes, backslashes and
    // quotes as they are.
    const std::string printable = hostkit::Printable(text);
    // The characters that could start a terminal sequence or break the line must be gone from
    // Printable's result as well, for each of the texts above.
    EXPECT_EQ(printable.find_first_of("\x1b\n\r\a\x7f"), std::string::npos) << printable;
  }
  EXPECT_EQ(hostkit::Printable("x: it's a\\b\n"), "x: it's a\\b\\n");
  // Printable leaves the backslashes and quotes that Quote wrote as they are, so a message with
  // quoted input in it can pass through it without being escaped twice.
  EXPECT_EQ(hostkit::Printable(hostkit::Quote("\x1b]0;T\a")), "'\\e]0;T\\a'");
}

// The path is relative to the source directory. A file that cannot be opened gives an empty
// string, not an error, so a caller has to notice that itself.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(FAREWELL_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A name as a manual page's source writes it: each dash escaped.
std::string Roff(const std::string& name) {
  // For example, gif-loop becomes gif\-loop.
  std::string out;
  for (const char c : name) {
    if (c == '-')
      out += '\\';
    out += c;
  }
  return out;
}

// Line ends are dropped and blank lines kept; a newline at the very end adds no extra line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Takes the option names from the parser's own list, so an option added there fails this test
// until the help, the manual page and the guide all mention it.
TEST(Options, HelpManualPageAndGuideDescribeEveryOption) {
  const std::string page = ReadSource("man/farewell-record.1");
  const std::string guide = ReadSource("docs/recording.md");
  ASSERT_FALSE(page.empty());
  const std::string help = record::kHelpText;
  for (const std::string& name : record::LongOptionNames()) {
    EXPECT_NE(help.find(" --" + name), std::string::npos) << name;
    const std::string written = "\\-\\-" + Roff(name);
    const std::vector<std::string> lines = Lines(page);
    // An entry is a line that starts with .B, which takes in .BR and .BI, and has the whole name
    // in it. What follows the name must be the line's end, a space or an equals sign, so the entry
    // for --gif-loop does not count for --gif. The test for npos comes before `after` is used,
    // since `after` means nothing when the name was not found.
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      const size_t at = line.find(written);
      const size_t after = at + written.size();
      return line.rfind(".B", 0) == 0 && at != std::string::npos &&
             (after == line.size() || line[after] == ' ' || line[after] == '=');
    });
    EXPECT_TRUE(listed) << name << " is not an entry of the manual page";
  }
  for (const std::string& name : record::LongOptionNames()) {
    // The guide needs a table row for each option except these two.
    if (name != "help" && name != "version") {
      EXPECT_NE(guide.find("| `--" + name), std::string::npos) << name;
    }
  }
  // The pages carry the version that --version prints.
  const std::string version = record::VersionText();
  // "farewell-record " is 16 characters long, so the number runs from there to the end of the
  // first line. The next check confirms that prefix.
  const std::string number = version.substr(16, version.find('\n') - 16);
  EXPECT_EQ(version.substr(0, 16), "farewell-record ");
  EXPECT_EQ(number, FAREWELL_VERSION);
  EXPECT_NE(guide.find("`farewell-record " + number + "`"), std::string::npos);
  for (const std::string path : {"man/farewell-record.1", "man/farewell.6"}) {
    // The version must stand in the first line of each page. For an empty or unreadable page at(0)
    // throws, which fails the test.
    EXPECT_NE(Lines(ReadSource(path)).at(0).find("\"farewell " + number + "\""), std::string::npos)
        << path;
  }
}

// Every event a trace can hold, from runs that between them reach each way
// the program can go, is listed in the manual page's TRACE section and in
// the recorder's guide.
TEST(Options, ManualPageAndGuideListEveryTraceEvent) {
  // A set, because the runs share many events and each name needs looking up once.
  std::set<std::string> names;
  // Each run departs from the default machine in its own way: keys at 3000 and 3100 ms, a break at
  // 100 ms, another display, and a failing output with a key at the very start. Only events that
  // one of these runs reaches are checked, so a new kind of event may need a run of its own here.
  std::vector<pc::MachineConfig> configs(4);
  configs[0].keys = {{Ms(3000), 0x01}, {Ms(3100), 0x81}};
  configs[1].breaks = {Ms(100)};
  configs[2].display = {true, 0x07, 0x00};
  configs[3].keys = {{Ms(0), 0x01}};
  configs[3].output_faults = {{1, {pc::WriteOutcome::Kind::kOsError, 28}}};
  for (const pc::MachineConfig& config : configs) {
    const auto run = RunShow(config);
    for (const auto& event : ParseTrace(run->trace.text))
      names.insert(event.name);
  }
  // Guards against an empty pass: with no names gathered, the loop below would check nothing.
  ASSERT_GE(names.size(), 10u);
  const std::vector<std::string> page = Lines(ReadSource("man/farewell-record.1"));
  const std::string guide = ReadSource("docs/recording.md");
  // The search starts below this heading, so an entry of the same name earlier in the page does
  // not count.
  auto section = std::find(page.begin(), page.end(), ".SH TRACE");
  ASSERT_NE(section, page.end());
  for (const std::string& name : names) {
    const bool listed = std::any_of(section + 1, page.end(), [&](const std::string& line) {
      // An event without arguments stands alone after .B; one with arguments is a .BI line. The
      // space after the name, like the full match in the first form, keeps a longer name from
      // standing in for a shorter one.
      return line == ".B " + Roff(name) || line.rfind(".BI " + Roff(name) + " ", 0) == 0;
    });
    EXPECT_TRUE(listed) << name << " is not in the manual page's TRACE section";
    // In the guide an event is in backticks, followed by its arguments or by the closing backtick,
    // so again the whole name has to match.
    const bool in_guide = guide.find("`" + name + " ") != std::string::npos ||
                          guide.find("`" + name + "`") != std::string::npos;
    EXPECT_TRUE(in_guide) << name << " is not in docs/recording.md";
  }
}

}  // namespace
