#include "hosts/common/command_line.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hosts/common/quote.h"
#include "hosts/common/signals.h"
#include "platform/machine.h"

namespace hostkit {
namespace {

// Whether `word` is a long option ("--key=1:01"; "--" alone ends the
// options), and the name it spells out ("key").
bool IsLongOptionWord(std::string_view word) {
  return word.size() > 2 && word.substr(0, 2) == "--";
}

std::string_view WrittenLongName(std::string_view word) {
  word.remove_prefix(2);
  return word.substr(0, word.find('='));
}

bool IsLongOption(const option* long_options, std::string_view name) {
  for (const option* o = long_options; o->name != nullptr; ++o) {
    if (name == o->name)
      return true;
  }
  return false;
}

}  // namespace

bool ReadOptions(std::string_view program, const std::vector<std::string>& args,
                 const option* long_options, std::string_view short_options, const TakeOption& take,
                 std::string* error) {
  // getopt_long works on a C argument vector, which it may reorder; it gets
  // a copy of its own.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  // '+': stop at the first operand instead of moving it to the end; ':':
  // report a missing value apart from an unknown option.
  const std::string letters = "+:" + std::string(short_options);

  // 0: start afresh, whatever an earlier call left behind.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The word getopt_long is about to read: with '+' and no clusters of
    // short options with values, the word at optind.
    const int at = optind == 0 ? 1 : optind;
    const std::string_view word = at < argc ? std::string_view(argv[static_cast<size_t>(at)]) : "";
    int index = -1;
    const int id = ::getopt_long(argc, argv.data(), letters.c_str(), long_options, &index);
    if (id == -1)
      break;
    // getopt_long takes any unambiguous abbreviation of a long option;
    // these programs take none.
    const bool long_word = IsLongOptionWord(word);
    const std::string_view name = long_word ? WrittenLongName(word) : std::string_view();
    if (long_word && !IsLongOption(long_options, name)) {
      *error = "unknown option " + Quote(word.substr(0, word.find('=')));
      return false;
    }
    if (id == '?') {
      *error = long_word ? "option '--" + std::string(name) + "' takes no value"
                         : "unknown option " + Quote(std::string("-") + static_cast<char>(optopt));
      return false;
    }
    if (id == ':') {
      *error =
          "option '" +
          (long_word ? "--" + std::string(name) : std::string("-") + static_cast<char>(optopt)) +
          "' needs a value";
      return false;
    }
    switch (take(id, optarg != nullptr ? optarg : "", error)) {
      case OptionTaken::kNext:
        break;
      case OptionTaken::kStop:
        return true;
      case OptionTaken::kError:
        return false;
    }
  }
  if (optind < argc) {
    *error = "unexpected argument " + Quote(argv[static_cast<size_t>(optind)]) +
             " (only options are taken)";
    return false;
  }
  return true;
}

int PrintInformation(std::string_view program, std::string_view text) {
  hostkit::IgnoreWriteSignals();
  const int error = pc::WriteAll(STDOUT_FILENO, text.data(), text.size());
  if (error == 0)
    return 0;
  const std::string line =
      std::string(program) + ": cannot write to standard output: " + std::strerror(error) + "\n";
  std::fputs(line.c_str(), stderr);
  return std::min(error, 255);
}

std::vector<std::string> LongOptionNames(const option* long_options) {
  std::vector<std::string> names;
  for (const option* o = long_options; o->name != nullptr; ++o)
    names.emplace_back(o->name);
  return names;
}

}  // namespace hostkit
