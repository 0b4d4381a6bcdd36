// farewell's own options, as the process shows them: the help and the
// version, bad use, and the options winning over the environment
// variables; and the manual page, the guide, the help and the completion
// that describe them.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/farewell/options.h"
#include "tests/process.h"

namespace {

using testing_support::RunProcess;

const std::string kTryHelp = "Try 'farewell --help' for more information.\n";
const std::string kRefusal = "*** VGA Video Card not detected !\r\n";

std::vector<std::string> Farewell(std::vector<std::string> args) {
  args.insert(args.begin(), FAREWELL_BIN);
  return args;
}

// The child has no display server and no controlling terminal: whatever
// display it is asked for, it has none, and says which it looked for.
void NoDisplayAtAll() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("FAREWELL_DISPLAY");
  ::unsetenv("FAREWELL_TERMINAL_PICTURE");
  ::setsid();
}

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(FAREWELL_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the manual page's roff makes of a name: each '-' as "\-".
std::string Roff(const std::string& name) {
  std::string out;
  for (const char c : name)
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The help and the version on standard output with status 0, bad use as
// exactly two lines on standard error with status 2, nothing run.
TEST(ProgramOptions, HelpVersionAndBadUseAreAsTheManualPageSays) {
  struct Case {
    std::vector<std::string> args;
    std::string out_starts;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: farewell [OPTION]...\n", "", 0},
      {{"-h"}, "Usage: farewell [OPTION]...\n", "", 0},
      {{"--help", "--no-such-option"}, "Usage: farewell [OPTION]...\n", "", 0},
      {{"--window", "--version"}, std::string("farewell ") + FAREWELL_VERSION + "\n", "", 0},
      {{"--frobnicate"}, "", "farewell: unknown option '--frobnicate'\n" + kTryHelp, 2},
      // Long options are written out in full: no abbreviations.
      {{"--wind"}, "", "farewell: unknown option '--wind'\n" + kTryHelp, 2},
      {{"--pic=blocks"}, "", "farewell: unknown option '--pic'\n" + kTryHelp, 2},
      {{"-x"}, "", "farewell: unknown option '-x'\n" + kTryHelp, 2},
      {{"--window=yes"}, "", "farewell: option '--window' takes no value\n" + kTryHelp, 2},
      {{"--picture"}, "", "farewell: option '--picture' needs a value\n" + kTryHelp, 2},
      {{"--picture=sixels"},
       "",
       "farewell: bad value 'sixels' for --picture (want kitty, sixel or blocks)\n" + kTryHelp,
       2},
      {{"--picture", ""},
       "",
       "farewell: bad value '' for --picture (want kitty, sixel or blocks)\n" + kTryHelp,
       2},
      {{"--picture=\x1b]0;TITLE\a"},
       "",
       "farewell: bad value '\\e]0;TITLE\\a' for --picture (want kitty, sixel or blocks)\n" +
           kTryHelp,
       2},
      {{"--window", "--terminal"},
       "",
       "farewell: options '--window' and '--terminal' ask for two displays: give one\n" + kTryHelp,
       2},
      // The emulated program takes no arguments, and the host none but
      // options.
      {{"readme.txt"},
       "",
       "farewell: unexpected argument 'readme.txt' (only options are taken)\n" + kTryHelp,
       2},
      {{"--", "--window"},
       "",
       "farewell: unexpected argument '--window' (only options are taken)\n" + kTryHelp,
       2},
  };
  for (const Case& c : cases) {
    const auto r =
        RunProcess(Farewell(c.args), testing_support::StdoutTo::kPipe, {}, NoDisplayAtAll);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  const std::string version = RunProcess(Farewell({"--version"})).out;
  EXPECT_NE(version.find("\nLicense MIT"), std::string::npos) << version;
  // Help that cannot be written ends with the OS error, as the show's lines.
  const auto full = RunProcess(Farewell({"--help"}), testing_support::StdoutTo::kDevFull);
  EXPECT_EQ(full.status, 28);
  EXPECT_EQ(full.err, "farewell: cannot write to standard output: No space left on device\n");
}

// Each option wins over its environment variable, and the variables still
// work alone. Without any display, the line on standard error says which
// display the program looked for.
TEST(ProgramOptions, OptionsWinOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err_starts;  // "": nothing on standard error
    int status;
  };
  const Case cases[] = {
      {{"--window"}, {"FAREWELL_DISPLAY=terminal"}, "farewell: no window: ", 1},
      {{"--terminal"}, {"FAREWELL_DISPLAY=window"}, "farewell: no terminal: ", 1},
      {{"--window"}, {"FAREWELL_DISPLAY=bogus"}, "farewell: no window: ", 1},
      {{}, {"FAREWELL_DISPLAY=terminal"}, "farewell: no terminal: ", 1},
      {{}, {"FAREWELL_DISPLAY=none"}, "", 1},
      {{}, {"FAREWELL_DISPLAY=bogus"}, "farewell: FAREWELL_DISPLAY='bogus' names no display", 2},
      // A bad picture setting is refused, but not once an option names one.
      {{}, {"FAREWELL_TERMINAL_PICTURE=bogus"}, "farewell: FAREWELL_TERMINAL_PICTURE='bogus'", 2},
      {{"--picture=blocks"}, {"FAREWELL_TERMINAL_PICTURE=bogus", "FAREWELL_DISPLAY=none"}, "", 1},
      {{"--fullscreen", "--picture", "kitty"}, {"FAREWELL_DISPLAY=none"}, "", 1},
  };
  for (const Case& c : cases) {
    const auto r = RunProcess(Farewell(c.args), testing_support::StdoutTo::kPipe, {}, [&c] {
      NoDisplayAtAll();
      for (const std::string& e : c.env)
        ::putenv(const_cast<char*>(e.c_str()));
    });
    const std::string what = (c.args.empty() ? "" : c.args[0]) + " " + c.env[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.status == 1 ? kRefusal : "") << what;
    if (c.err_starts.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// The help, the manual page, the guide and the bash completion name every
// option; the version is the one the manual page carries.
TEST(ProgramOptions, HelpManualPageGuideAndCompletionNameEveryOption) {
  const std::string page = ReadSource("man/farewell.6");
  const std::string guide = ReadSource("docs/program.md");
  const std::string completion = ReadSource("packaging/farewell.bash");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(completion.empty());
  const std::string help = app::kHelpText;
  for (const std::string& name : app::LongOptionNames()) {
    EXPECT_NE(help.find(" --" + name), std::string::npos) << name;
    const std::string written = "\\-\\-" + Roff(name);
    std::istringstream lines(page);
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(written);
      const size_t after = at + written.size();
      listed |= line.rfind(".B", 0) == 0 && at != std::string::npos &&
                (after == line.size() || line[after] == ' ' || line[after] == '=');
    }
    EXPECT_TRUE(listed) << name << " is not an entry of the manual page";
    EXPECT_NE(guide.find("`--" + name), std::string::npos) << name << " is not in the guide";
    EXPECT_NE(completion.find("--" + name), std::string::npos) << name << " is not completed";
  }
  const std::string version = app::VersionText();
  EXPECT_EQ(version.substr(0, version.find('\n')), std::string("farewell ") + FAREWELL_VERSION);
}

}  // namespace
