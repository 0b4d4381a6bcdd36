// command_line.h -- a program's options read as GNU tools read theirs
// (getopt_long): --name=VALUE or --name VALUE, -- ends the options, long
// options written out in full (no abbreviations), no operands.
#pragma once

#include <getopt.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hostkit {

// What the reader does after an option has been taken.
enum class OptionTaken {
  kNext,   // reads on
  kStop,   // stops reading, with success: --help and --version
  kError,  // stops reading: `error` says why
};

// Takes option `id` (a `val` of the long options, or a short option's
// letter) with its value (empty for one without), or sets `error` to one
// line naming the problem.
using TakeOption = std::function<OptionTaken(int id, std::string_view value, std::string* error)>;

// Reads `args` (the command line without the program's name) against
// `long_options` (ended by a row of zeros) and `short_options` (getopt's
// letters, without the leading "+:", which the reader adds), handing each
// option to `take`. False with `error` set to one line naming the
// problem, user input in it quoted and escaped and without the program's
// name: an unknown option, an abbreviation, a value missing or given to
// an option that takes none, an argument that is not an option, or what
// `take` refused.
bool ReadOptions(std::string_view program, const std::vector<std::string>& args,
                 const option* long_options, std::string_view short_options, const TakeOption& take,
                 std::string* error);

// The names of `long_options` (ended by a row of zeros), in their order.
std::vector<std::string> LongOptionNames(const option* long_options);

// --help and --version: `text` on standard output, status 0; when it
// cannot be written (closed, full, a reader gone), one line on standard
// error naming `program` and the OS error number as the status, as for
// the show's own lines.
int PrintInformation(std::string_view program, std::string_view text);

}  // namespace hostkit
