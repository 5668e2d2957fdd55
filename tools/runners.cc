// Subcommand bodies. Each opens its own connection, so the connect timeout covers
// every command alike.
#include "tools/runners.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "client/commands.h"
#include "client/failure_text.h"
#include "client/json_text.h"
#include "client/time_text.h"
#include "protocol/attributes.h"
#include "tools/cli_errors.h"
#include "tools/ls_format.h"
#include "tools/ls_walk.h"
#include "tools/messages.h"

namespace orvane::ctl {

namespace {

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A mutating command's answer: nothing on success, the explained failure otherwise.
int Finish(const CommandLine& line, const std::string& reply) {
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: " + line.label + ": " + client::ExplainFailure(reply) + "\n");
  return kExitFailed;
}

bool HasFlag(const CommandLine& line, const char* short_form, const char* long_form) {
  return line.flags.contains(short_form) || line.flags.contains(long_form);
}

// Escaped on a terminal, where a name's bytes could otherwise act on it or forge
// lines; raw into pipes and files, where scripts want the bytes.
NameStyle ChooseNameStyle(const CommandLine& line, const std::string& command) {
  const bool escape = HasFlag(line, "-b", "--escape");
  const bool literal = HasFlag(line, "-N", "--literal");
  if (escape && literal) throw UsageError(command + ": -b and -N exclude each other", command);
  if (line.flags.contains("--json") && (escape || literal)) {
    throw UsageError(command + ": --json takes neither -b nor -N", command);
  }
  if (escape) return NameStyle::kShellEscape;
  if (literal) return NameStyle::kRaw;
  return ::isatty(STDOUT_FILENO) == 1 ? NameStyle::kShellEscape : NameStyle::kRaw;
}

void RefuseEmpty(const std::string& command, const std::string& operand) {
  if (operand.empty()) throw UsageError(command + ": empty PATH", command);
}

}  // namespace

namespace {

// One listing to print under a "DIR:" heading: a directory operand's "DIR/*", or
// a pattern operand as it was given.
struct ListingGroup {
  std::string heading;
  std::string pattern;
};

bool IsPattern(std::string_view operand) {
  const std::size_t slash = operand.rfind('/');
  const std::string_view last = operand.substr(slash == std::string_view::npos ? 0 : slash + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

// As GNU ls: a directory operand is entered, a link to one too unless -l shows
// the link itself; -d shows every operand as an entry.
bool Enters(const client::ListingRecord& record, const CommandLine& line) {
  if (line.flags.contains("-d") || (record.attr & AttrDirectory) == 0) return false;
  return (record.attr & AttrSymLink) == 0 || !line.flags.contains("-l");
}

}  // namespace

int RunLs(const client::ClientOptions& options, const CommandLine& given) {
  // As GNU ls, no operand is ".": here the agent's working directory, which every
  // relative operand names too. Messages then read as those of "ls .".
  CommandLine line = given;
  if (line.operands.empty()) {
    line.operands.push_back(".");
    line.label += " .";
  }
  const bool json = line.flags.contains("--json");
  if (json && line.flags.contains("-l")) {
    throw UsageError("ls: -l and --json exclude each other", "ls");
  }
  if (json && line.flags.contains("-R")) {
    throw UsageError("ls: -R and --json exclude each other", "ls");
  }
  if (json && line.operands.size() > 1) throw UsageError("ls: --json takes one operand", "ls");
  if (line.flags.contains("-d") && line.flags.contains("-R")) {
    throw UsageError("ls: -d and -R exclude each other", "ls");
  }
  LsShape shape;
  shape.style = ChooseNameStyle(line, "ls");
  shape.long_form = line.flags.contains("-l");
  shape.agent_order = line.flags.contains("-U");
  shape.recursive = line.flags.contains("-R");
  client::OrvaneClient agent(options);

  // Each operand that is no pattern is examined first: it is either an entry
  // shown under the name given, or a directory whose content is listed.
  int status = kExitOk;
  std::vector<client::ListingRecord> entries;
  std::vector<ListingGroup> groups;
  for (const std::string& operand : line.operands) {
    if (IsPattern(operand)) {
      groups.push_back({operand, operand});
      continue;
    }
    std::vector<client::ListingRecord> found =
        operand.empty() ? std::vector<client::ListingRecord>{} : client::ListDir(agent, operand);
    if (found.size() != 1) {
      Print(stderr, "orvanectl: ls: cannot access " + QuoteOperand(operand) +
                        ": no such entry, or it cannot be examined\n");
      status = kExitNoAnswer;
    } else if (Enters(found[0], line)) {
      groups.push_back({operand, operand + (operand.ends_with('/') ? "*" : "/*")});
    } else {
      found[0].name = operand;
      entries.push_back(std::move(found[0]));
    }
  }
  if (json) {
    Print(stdout, client::ListingToJson(groups.empty() ? entries
                                                       : client::ListDir(agent, groups[0].pattern)));
    return status;
  }
  if (!shape.agent_order) {
    SortByName(entries);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ListingGroup& a, const ListingGroup& b) { return a.heading < b.heading; });
  }
  std::string text = shape.long_form ? FormatLong(entries, shape.style)
                                     : FormatNames(entries, shape.style);
  bool printed = !entries.empty();
  Print(stdout, text);
  const bool headings = line.operands.size() > 1;
  for (const ListingGroup& group : groups) {
    if (printed) Print(stdout, "\n");
    printed = true;
    // ls -R prints each directory's heading itself.
    if (headings && !shape.recursive) Print(stdout, ShowName(group.heading, shape.style) + ":\n");
    status = std::max(status, ListTo(stdout, stderr, line.label, agent, group.pattern, shape));
  }
  return status;
}

int RunStat(const client::ClientOptions& options, const CommandLine& line) {
  const std::string& path = line.operands[0];
  // With '*' or '?' the agent would search a directory instead of examining PATH.
  if (path.find_first_of("*?") != std::string::npos) {
    throw UsageError("stat: PATH holds '*' or '?'; use ls for patterns", "stat");
  }
  RefuseEmpty("stat", path);
  const NameStyle style = ChooseNameStyle(line, "stat");
  client::OrvaneClient agent(options);
  const auto records = client::ListDir(agent, path);
  if (records.size() != 1) {
    Print(stderr, "orvanectl: " + line.label + ": no such entry, or it cannot be examined\n");
    return kExitFailed;
  }
  if (line.flags.contains("--json")) {
    Print(stdout, client::RecordToJson(records[0]) + "\n");
  } else {
    Print(stdout, FormatStat(records[0], style));
  }
  return kExitOk;
}

// -p is accepted for habit's sake: the agent always makes the parents.
int RunMkdir(const client::ClientOptions& options, const CommandLine& line) {
  RefuseEmpty("mkdir", line.operands[0]);
  client::OrvaneClient agent(options);
  return Finish(line, client::CreateDir(agent, line.operands[0]));
}

int RunRmdir(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  return Finish(line, client::RemoveDir(agent, line.operands[0]));
}

int RunRm(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  const std::string reply = client::RemoveFile(agent, line.operands[0]);
  // As rm -f: an entry already gone is what was asked for.
  if (line.flags.contains("-f") && client::FailureErrno(reply) == ENOENT) return kExitOk;
  return Finish(line, reply);
}

int RunLn(const client::ClientOptions& options, const CommandLine& line) {
  if (!line.flags.contains("-s")) {
    throw UsageError("ln: only symbolic links can be made; use ln -s", "ln");
  }
  const std::string& path = line.operands[1];
  client::OrvaneClient agent(options);
  // The agent replaces whatever is at PATH, so without -f the entry is looked
  // for first. A listing is a pattern when the last part holds '*' or '?', and
  // then it also matches the name itself: only an equal name counts.
  if (!line.flags.contains("-f")) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const bool pattern = name.find_first_of("*?") != std::string_view::npos;
    bool exists = false;
    for (const client::ListingRecord& record : client::ListDir(agent, path)) {
      exists = exists || !pattern || record.name == name;
    }
    if (exists) {
      Print(stderr, "orvanectl: ln: failed to create symbolic link " + QuoteOperand(path) +
                        ": File exists\n");
      return kExitFailed;
    }
  }
  const std::string reply = client::MakeSymLink(agent, path, line.operands[0]);
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: ln: failed to create symbolic link " + QuoteOperand(path) + ": " +
                    FailureReason(reply) + "\n");
  return kExitFailed;
}

int RunSettime(const client::ClientOptions& options, const CommandLine& line) {
  const auto seconds = client::ParseTimeArgument(line.operands[1]);
  if (!seconds) {
    throw UsageError("settime: bad TIME '" + line.operands[1] +
                         "': expected Unix seconds or YYYY-MM-DDTHH:MM:SSZ, from "
                         "1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z",
                     "settime");
  }
  client::OrvaneClient agent(options);
  return Finish(line, client::SetAge(agent, line.operands[0], *seconds));
}

int RunMv(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  const std::string& from = line.operands[0];
  const std::string& to = line.operands[1];
  // The agent words a failed rename as a failed link: the message says what was tried.
  const std::string reply = client::RenameEntry(agent, from, to);
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: mv: cannot move " + QuoteOperand(from) + " to " + QuoteOperand(to) +
                    ": " + FailureReason(reply) + "\n");
  return kExitFailed;
}

int RunPing(const client::ClientOptions& options, const CommandLine&) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  client::OrvaneClient agent(options);
  const auto connected = Clock::now();
  // An empty ListDir touches nothing on the agent and always answers.
  client::ListDir(agent, "");
  const auto answered = Clock::now();
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  char times[96];
  std::snprintf(times, sizeof times, " answered in %.3f ms (connect %.3f ms)\n",
                ms(answered - connected), ms(connected - start));
  Print(stdout, options.host + ":" + std::to_string(options.port) + times);
  return kExitOk;
}

}  // namespace orvane::ctl
