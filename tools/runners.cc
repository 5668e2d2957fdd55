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
#include "tools/entry_lookup.h"
#include "tools/help_text.h"
#include "tools/ls_format.h"
#include "tools/ls_walk.h"
#include "tools/messages.h"

namespace orvane::ctl {

namespace {

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A mutating command's answer: nothing on success, otherwise the explained
// failure under the label of the call it answers ("rm -f /x").
int Finish(const std::string& label, const std::string& reply) {
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: " + label + ": " + client::ExplainFailure(reply) + "\n");
  return kExitFailed;
}

// Why TIME is no time. A bare number is neither: it may mean seconds or a year,
// so seconds are written after '@', as date and touch take them.
std::string BadTime(const std::string& time) {
  const std::string digits = time.starts_with('-') ? time.substr(1) : time;
  const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    return "bad TIME '" + time + "': a bare number is no time; write Unix seconds as '@" + time +
           "', a date as YYYY-MM-DD";
  }
  return "bad TIME '" + time +
         "': expected YYYY-MM-DDTHH:MM:SSZ or @SECONDS (Unix seconds), from "
         "1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z";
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
  // -a and -1 change nothing: every listing has all entries, one name a line.
  shape.long_form = line.flags.contains("-l");
  shape.human_sizes = line.flags.contains("-h");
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
  if (json && !groups.empty()) {
    const std::vector<client::ListingRecord> listing = client::ListDir(agent, groups[0].pattern);
    if (listing.empty() && ListsAWholeDirectory(groups[0].pattern)) {
      return ReportUnreadable(stderr, groups[0].pattern);
    }
    Print(stdout, client::ListingToJson(listing));
    return status;
  }
  if (json) {
    Print(stdout, client::ListingToJson(entries));
    return status;
  }
  if (!shape.agent_order) {
    SortByName(entries);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ListingGroup& a, const ListingGroup& b) { return a.heading < b.heading; });
  }
  Print(stdout, shape.long_form ? FormatLong(entries, shape.style, shape.human_sizes)
                                : FormatNames(entries, shape.style));
  bool printed = !entries.empty();
  const bool headings = line.operands.size() > 1;
  for (const ListingGroup& group : groups) {
    const std::string_view heading = headings ? std::string_view(group.heading) : "";
    status = std::max(status, ListTo(stdout, stderr, line.label, agent, group.pattern, heading,
                                     shape, printed));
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

namespace {

// What plain mkdir refuses at path, as mkdir words it, or nothing. The agent makes
// missing parents and takes an existing directory as done, so both are looked
// for first.
const char* MkdirRefusal(client::OrvaneClient& agent, std::string_view path) {
  if (LookUp(agent, path)) return "File exists";
  const std::string_view parent = ParentOf(path);
  if (parent.empty()) return nullptr;
  const auto holder = LookUp(agent, parent);
  if (!holder) return "No such file or directory";
  if ((holder->attr & AttrDirectory) == 0) return "Not a directory";
  return nullptr;
}

}  // namespace

int RunMkdir(const client::ClientOptions& options, const CommandLine& line) {
  for (const std::string& path : line.operands) RefuseEmpty("mkdir", path);
  client::OrvaneClient agent(options);
  int status = kExitOk;
  for (const std::string& path : line.operands) {
    const char* refusal = line.flags.contains("-p") ? nullptr : MkdirRefusal(agent, path);
    if (refusal == nullptr) {
      status = std::max(status, Finish(OperandLabel(line, path), client::CreateDir(agent, path)));
      continue;
    }
    Print(stderr, "orvanectl: mkdir: cannot create directory " + QuoteOperand(path) + ": " +
                      refusal + "\n");
    status = std::max(status, kExitFailed);
  }
  return status;
}

int RunRmdir(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  return Finish(line.label, client::RemoveDir(agent, line.operands[0]));
}

int RunRm(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  int status = kExitOk;
  for (const std::string& path : line.operands) {
    const std::string reply = client::RemoveFile(agent, path);
    // As rm -f: an entry already gone is what was asked for.
    if (line.flags.contains("-f") && client::FailureErrno(reply) == ENOENT) continue;
    status = std::max(status, Finish(OperandLabel(line, path), reply));
  }
  return status;
}

int RunLn(const client::ClientOptions& options, const CommandLine& line) {
  if (!line.flags.contains("-s")) {
    throw UsageError("ln: only symbolic links can be made; use ln -s", "ln");
  }
  const std::string& path = line.operands[1];
  client::OrvaneClient agent(options);
  // The agent replaces whatever is at PATH, so without -f the entry is looked
  // for first.
  if (!line.flags.contains("-f") && LookUp(agent, path)) {
    Print(stderr, "orvanectl: ln: failed to create symbolic link " + QuoteOperand(path) +
                      ": File exists\n");
    return kExitFailed;
  }
  const std::string reply = client::MakeSymLink(agent, path, line.operands[0]);
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: ln: failed to create symbolic link " + QuoteOperand(path) + ": " +
                    FailureReason(reply) + "\n");
  return kExitFailed;
}

int RunSettime(const client::ClientOptions& options, const CommandLine& line) {
  const std::string& time = line.operands.back();
  const auto seconds = client::ParseTimeArgument(time);
  if (!seconds) throw UsageError("settime: " + BadTime(time), "settime");
  client::OrvaneClient agent(options);
  int status = kExitOk;
  for (std::size_t i = 0; i + 1 < line.operands.size(); ++i) {
    const std::string& path = line.operands[i];
    const std::string label = OperandLabel(line, path) + ' ' + time;
    status = std::max(status, Finish(label, client::SetAge(agent, path, *seconds)));
  }
  return status;
}

int RunMv(const client::ClientOptions& options, const CommandLine& line) {
  client::OrvaneClient agent(options);
  const std::string& from = line.operands[0];
  std::string to = line.operands[1];
  // As mv: an existing directory at NEW (or a link to one) takes OLD inside it.
  if (!line.flags.contains("-T")) {
    const auto there = LookUp(agent, to);
    if (there && (there->attr & AttrDirectory) != 0) {
      if (!to.ends_with('/')) to += '/';
      to += LastPart(from);
    }
  }
  // The agent words a failed rename as a failed link: the message says what was tried.
  const std::string reply = client::RenameEntry(agent, from, to);
  if (reply.empty()) return kExitOk;
  Print(stderr, "orvanectl: mv: cannot move " + QuoteOperand(from) + " to " + QuoteOperand(to) +
                    ": " + FailureReason(reply) + "\n");
  return kExitFailed;
}

int RunHelp(const client::ClientOptions&, const CommandLine& line) {
  if (line.operands.empty()) {
    Print(stdout, ToolHelp());
    return kExitOk;
  }
  const Subcommand* topic = FindSubcommand(line.operands[0]);
  if (topic == nullptr) throw UsageError("unknown command '" + line.operands[0] + "'");
  Print(stdout, CommandHelp(*topic));
  return kExitOk;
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
