#include "hosts/terminal/colours.h"

#include <algorithm>
#include <cstdint>

// terminfo's headers define a macro for every capability name (columns,
// lines, ...): they are kept to this file.
#include <curses.h>
#include <term.h>

namespace terminal {

std::optional<TerminfoColours> ReadTerminfo(const char* term) {
  if (term == nullptr || *term == '\0')
    return std::nullopt;
  TERMINAL* const previous = cur_term;
  int error = 0;
  // No descriptor: only the database is read, no terminal asked.
  if (setupterm(term, -1, &error) != OK)
    return std::nullopt;
  TerminfoColours entry;
  entry.colours = std::max(-1, tigetnum(const_cast<char*>("colors")));
  // RGB is a flag in most entries, a number or a string in a few;
  // tigetstr answers (char*)-1 for a name that is no string.
  const char* rgb_string = tigetstr(const_cast<char*>("RGB"));
  entry.direct = tigetflag(const_cast<char*>("RGB")) > 0 ||
                 tigetnum(const_cast<char*>("RGB")) > 0 ||
                 (rgb_string != nullptr && reinterpret_cast<intptr_t>(rgb_string) != -1);
  const auto has_string = [](const char* name) {
    const char* value = tigetstr(const_cast<char*>(name));
    return value != nullptr && reinterpret_cast<intptr_t>(value) != -1;
  };
  entry.cells.erase_in_colour = tigetflag(const_cast<char*>("bce")) > 0;
  entry.cells.erase_characters = has_string("ech");
  entry.cells.repeat = has_string("rep");
  del_curterm(cur_term);
  set_curterm(previous);
  return entry;
}

ColourDepth ChooseDepth(std::string_view colorterm, const std::optional<TerminfoColours>& entry) {
  if (colorterm == "truecolor" || colorterm == "24bit")
    return ColourDepth::kTrue;
  if (!entry)
    return ColourDepth::k256;
  if (entry->direct || entry->colours >= (1 << 24))
    return ColourDepth::kTrue;
  if (entry->colours >= 256)
    return ColourDepth::k256;
  return ColourDepth::k16;
}

}  // namespace terminal
