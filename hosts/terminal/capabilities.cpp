// capabilities.cpp -- what the terminal can do.
#include "hosts/terminal/capabilities.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "hosts/terminal/colours.h"

namespace terminal {
namespace {

constexpr std::string_view kKeyboardQuery = "\x1B[?u";
constexpr std::string_view kKittyGraphicsQuery = "\x1B_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1B\\";
constexpr std::string_view kSizeQueries = "\x1B[16t\x1B[14t";
constexpr std::string_view kAttributesQuery = "\x1B[c";
// The colour of palette entry 255, which a terminal has only with 256
// colours.
constexpr std::string_view kColour255Query = "\x1B]4;255;?\x1B\\";

// tmux and screen pass neither image protocol on.
bool InMultiplexer() {
  const char* term = std::getenv("TERM");
  const std::string_view kind = term != nullptr ? term : "";
  return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr ||
         kind.rfind("screen", 0) == 0 || kind.rfind("tmux", 0) == 0;
}

// The Linux console prints a control string it does not know.
bool IgnoresControlStrings() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term).rfind("linux", 0) != 0;
}

}  // namespace

TerminalOptions OptionsFromEnvironment(const char* picture) {
  TerminalOptions options;
  const char* colorterm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  const auto entry = ReadTerminfo(term);
  options.depth = ChooseDepth(colorterm != nullptr ? colorterm : "", entry);
  // The Linux console's 16 colours are the VGA's, with 8 backgrounds.
  if (options.depth == ColourDepth::k16 && term != nullptr &&
      std::string_view(term).rfind("linux", 0) == 0)
    options.depth = ColourDepth::kConsole16;
  // A kind the database does not know is taken to do none of it.
  options.cells = entry ? entry->cells : CellAbilities{};
  options.picture = ParsePictureSetting(picture).value_or(PictureSetting{});
  options.multiplexer = InMultiplexer();
  options.apc = IgnoresControlStrings();
  return options;
}

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

std::string StartQueries(const TerminalOptions& options, bool size_known) {
  const bool pixels =
      options.picture.forced ? options.picture.kind != PictureKind::kBlocks : !options.multiplexer;
  std::string queries;
  // A terminal whose terminfo entry promises 16 colours at most may have
  // 256 all the same (Debian's xterm). Not the Linux console's, which has
  // 16 and no such query.
  if (options.depth == ColourDepth::k16)
    queries += kColour255Query;
  if (pixels) {
    const bool kitty =
        options.picture.forced ? options.picture.kind == PictureKind::kKitty : options.apc;
    if (kitty)
      queries += kKittyGraphicsQuery;
    if (!size_known)
      queries += kSizeQueries;
  }
  queries += kKeyboardQuery;
  queries += kAttributesQuery;
  return queries;
}

ColourDepth LearnDepth(ColourDepth depth, const TerminalAnswers& answers) {
  return depth == ColourDepth::k16 && answers.colour_255 ? ColourDepth::k256 : depth;
}

// Each way of telling is taken only where it gives at least a pixel a
// cell; a size that gives less (a bogus pixel size) tells nothing, and the
// next way is asked.
void LearnCellSize(const TtySize& size, const TerminalAnswers& answers, int& width, int& height) {
  if (size.width_px >= size.columns && size.height_px >= size.rows) {
    width = size.width_px / size.columns;
    height = size.height_px / size.rows;
  } else if (answers.cell_width > 0 && answers.cell_height > 0) {
    width = answers.cell_width;
    height = answers.cell_height;
  } else if (answers.text_width >= size.columns && answers.text_height >= size.rows) {
    width = answers.text_width / size.columns;
    height = answers.text_height / size.rows;
  }
}

}  // namespace terminal
