// quote.h -- user input repeated in a message, made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace hostkit {

// `text` between single quotes, as a message names a value the user gave:
// control characters (C0, DEL and the C1 range), bytes that are not UTF-8,
// the backslash and the quote itself as C escapes (\n, \t, \e, \\, \',
// \xHH), so that the message is one line, cannot move the cursor or set a
// window title, and says exactly which bytes came.
std::string Quote(std::string_view text);

// `text` with its control characters and bytes that are not UTF-8 as C
// escapes, for a whole message line made elsewhere (an error that names a
// path). Backslashes stay as they are, so that text made by Quote goes
// through unchanged.
std::string Printable(std::string_view text);

}  // namespace hostkit
