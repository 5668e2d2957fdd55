// Per-subcommand argument split.
#include "tools/cli_errors.h"
#include "tools/subcommand.h"

namespace orvane::ctl {

namespace {

// Sorts the words given to a subcommand into flags and operands, and builds the label texts along
// the way. ParseCommandLine goes through the words once, asking Accepts for a whole-word hit in
// the command's blank-separated flag list and Unbundle for joined letters. TakesFlag combines the
// same two checks, so a caller can learn beforehand whether the command claims a word. Operand
// counts are checked after the loop, once flags and operands have been told apart.
bool Accepts(std::string_view flags, std::string_view flag) {
  while (!flags.empty()) {
    const std::size_t blank = flags.find(' ');
    if (flags.substr(0, blank) == flag) return true;
    if (blank == std::string_view::npos) break;
    flags.remove_prefix(blank + 1);
  }
  return false;
}

// A lone "-" and negative numbers such as "-5" are operands.
bool LooksLikeFlag(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// "-lR" as "-l" "-R", when every letter is a flag the command takes alone.
std::vector<std::string> Unbundle(std::string_view flags, std::string_view word) {
  std::vector<std::string> letters;
  if (word.size() < 3 || word[1] == '-') return letters;
  for (const char letter : word.substr(1)) {
    const std::string single = {'-', letter};
    // One unknown letter rejects the whole word, so no part of it takes effect.
    if (!Accepts(flags, single)) return {};
    letters.push_back(single);
  }
  return letters;
}

}  // namespace

std::string OperandLabel(const CommandLine& line, std::string_view operand) {
  std::string label = line.command_and_flags;
  label += ' ';
  label += operand;
  return label;
}

bool TakesFlag(const Subcommand& command, std::string_view word) {
  return Accepts(command.flags, word) || !Unbundle(command.flags, word).empty();
}

CommandLine ParseCommandLine(const Subcommand& command, const std::vector<std::string>& args) {
  CommandLine line;
  line.label = std::string(command.name);
  line.command_and_flags = line.label;
  bool flags_done = false;
  for (const std::string& word : args) {
    if (!flags_done && word == "--") {
      flags_done = true;
      continue;
    }
    line.label += ' ';
    line.label += word;
    // The command's own flags are asked first, so a digit flag such as "-1" would still count as a
    // flag.
    if (flags_done || (!TakesFlag(command, word) && !LooksLikeFlag(word))) {
      line.operands.push_back(word);
      continue;
    }
    if (Accepts(command.flags, word)) {
      line.flags.insert(word);
    } else if (const auto letters = Unbundle(command.flags, word); !letters.empty()) {
      line.flags.insert(letters.begin(), letters.end());
    } else if (word == "--help" || word == "-h") {
      line.help = true;
    } else {
      throw UsageError(std::string(command.name) + ": unknown option '" + word + "'",
                       std::string(command.name));
    }
    line.command_and_flags += ' ';
    line.command_and_flags += word;
  }
  // A request for help skips the operand counts, so it works without operands.
  if (line.help) return line;
  const std::size_t count = line.operands.size();
  if (count < command.min_operands) {
    throw UsageError(std::string(command.name) + ": missing operand", std::string(command.name));
  }
  if (count > command.max_operands) {
    throw UsageError(std::string(command.name) + ": too many operands", std::string(command.name));
  }
  return line;
}

}  // namespace orvane::ctl
