// The subcommands of orvanectl as one table: name, synopsis, help text, the flags
// each accepts, how many operands it takes and the function that runs it. A
// runner returns the exit status; it throws ClientError when no usable answer came.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/orvane_client.h"

namespace orvane::ctl {

// One subcommand's words after option parsing.
struct CommandLine {
  std::set<std::string> flags;         // as written: "-l", "--json", "-s"
  std::vector<std::string> operands;   // paths, patterns, times
  std::string label;                   // "rm /x": how messages name this call
  std::string command_and_flags;       // "rm -f": the label without the operands
  bool help = false;
};

// How messages name the part of a call that acts on one of several operands, as
// coreutils names the operand a message is about: "rm -f /x".
std::string OperandLabel(const CommandLine& line, std::string_view operand);

using Runner = int (*)(const client::ClientOptions& options, const CommandLine& line);

struct Subcommand {
  std::string_view name;
  std::string_view synopsis;  // after "orvanectl "
  std::string_view summary;   // one line for the tool's help
  std::string_view details;   // the command's own --help, after the synopsis
  std::string_view flags;     // accepted flags, blank-separated
  std::size_t min_operands;
  std::size_t max_operands;
  Runner run;
};

std::span<const Subcommand> Subcommands();
const Subcommand* FindSubcommand(std::string_view name);

// Whether word is one of the command's flags, or a bundle of its letters ("-lR").
bool TakesFlag(const Subcommand& command, std::string_view word);

// Splits args into flags and operands. "--" ends the flags; a word like "-5" is
// an operand unless the command takes it as a flag (ls -1). -h is the command's
// help unless the command has a -h of its own (ls -h). Throws UsageError for an
// unknown flag or a wrong number of operands, unless --help was given.
CommandLine ParseCommandLine(const Subcommand& command, const std::vector<std::string>& args);

}  // namespace orvane::ctl
