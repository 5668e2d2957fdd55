// The walk is depth first, each directory's listing before those of its
// subdirectories, as ls -R prints it. Only real directories are entered: a link
// to a directory is shown but not followed, and "." and ".." never.
//
// An agent may lie, so each step is bounded by what a real tree allows:
// - A name that no directory can hold (empty, or holding '/') is not entered, with
//   a warning: it would climb out of the walk or say a path twice.
// - No directory whose request "DIR/*" passes the system's path length is entered,
//   with a warning: no agent could open it, and an agent that invents a deeper
//   level for every request ends there.
// - With names free of '/', "." and "..", every path of the walk is its
//   directory's path plus one name, so a path can come back only when one listing
//   names the same directory twice. That ends the walk with MalformedReply:
//   following both would list every level below twice, and so on down.
// - An empty listing of a directory below is one the agent could not read: it is
//   reported as ls reports a directory it cannot open, and the walk goes on.
// Memory follows the depth: one path string, and for each level the names still
// to enter.
#include "tools/ls_walk.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "client/commands.h"
#include "client/shell_quoting.h"
#include "protocol/attributes.h"
#include "tools/cli_errors.h"
#include "tools/messages.h"

namespace orvane::ctl {

namespace {

using client::ListingRecord;
using client::ShellEscape;

// Bytes of a path the system takes, its terminating 0x00 included.
constexpr std::size_t kPathMax = PATH_MAX;

struct Directory {
  std::string shown;   // the header, without its ':'
  std::string prefix;  // what goes before an entry's name to reach it
};

// One directory being walked: where its "DIR/" ends in the walk's path, and the
// subdirectories still to enter, in printing order.
struct Level {
  std::size_t prefix_length;
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string Render(std::vector<ListingRecord>& records, const LsShape& shape) {
  if (!shape.agent_order) SortByName(records);
  return shape.long_form ? FormatLong(records, shape.style, shape.human_sizes)
                         : FormatNames(records, shape.style);
}

bool IsRealDirectory(const ListingRecord& record) {
  return (record.attr & AttrDirectory) != 0 && (record.attr & AttrSymLink) == 0;
}

// The agent splits a pattern at its last '/' alone; the directory it searches is
// what comes before, "." when nothing does.
Directory DirectoryOf(std::string_view pattern) {
  const std::size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos) return {".", "./"};
  std::string prefix(pattern.substr(0, slash + 1));
  std::string shown = prefix;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return {shown, prefix};
}

class Walk {
 public:
  Walk(std::FILE* out, std::FILE* err, std::string_view label, const LsShape& shape)
      : out_(out), err_(err), label_(label), shape_(shape) {}

  // Prints one directory's listing under its header and returns the names to
  // enter; prefix is what goes before a name to reach it ("DIR/").
  std::vector<std::string> Show(std::string_view shown, std::string_view prefix,
                                std::vector<ListingRecord>& records, bool first) {
    std::string text = first ? "" : "\n";
    text += ShowName(shown, shape_.style) + ":\n";
    text += Render(records, shape_);
    Print(out_, text);
    std::vector<std::string> enter;
    for (const ListingRecord& record : records) {
      if (!IsRealDirectory(record) || record.name == "." || record.name == "..") continue;
      if (record.name.empty() || record.name.find('/') != std::string::npos) {
        Warn("skipped " + ShellEscape(record.name) + " in " + ShellEscape(shown) +
             ": no directory can hold that name");
      } else if (prefix.size() + record.name.size() + std::string_view("/*").size() >= kPathMax) {
        Warn("not entering " + ShellEscape(std::string(prefix) + record.name) +
             ": its listing would pass the system's path length of " +
             std::to_string(kPathMax) + " bytes");
      } else {
        enter.push_back(record.name);
      }
    }
    RefuseRepeats(prefix, enter);
    return enter;
  }

  // The listing of a directory below came back empty.
  void Unreadable(std::string_view pattern) {
    std::fflush(out_);
    ReportUnreadable(err_, pattern);
    skipped_ = true;
  }

  bool skipped() const { return skipped_; }

 private:
  void Warn(const std::string& message) {
    std::fflush(out_);  // the warning after the listing it is about
    Print(err_, "orvanectl: " + std::string(label_) + ": " + message + "\n");
    skipped_ = true;
  }

  static void RefuseRepeats(std::string_view prefix, const std::vector<std::string>& names) {
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice == sorted.end()) return;
    throw client::MalformedReply(ShellEscape(std::string(prefix) + std::string(*twice)) +
                                 " is listed twice in one listing: the walk stops here");
  }

  std::FILE* out_;
  std::FILE* err_;
  std::string_view label_;
  const LsShape& shape_;
  bool skipped_ = false;
};

}  // namespace

bool ListsAWholeDirectory(std::string_view pattern) {
  return pattern == "*" || pattern.ends_with("/*");
}

int ReportUnreadable(std::FILE* err, std::string_view pattern) {
  Print(err, "orvanectl: ls: cannot open directory " + QuoteOperand(DirectoryOf(pattern).shown) +
                 ": the agent could not read it\n");
  return kExitNoAnswer;
}

int ListTo(std::FILE* out, std::FILE* err, std::string_view label, client::OrvaneClient& agent,
           std::string_view pattern, std::string_view heading, const LsShape& shape,
           bool& printed) {
  std::vector<ListingRecord> records = client::ListDir(agent, pattern);
  if (records.empty() && ListsAWholeDirectory(pattern)) {
    std::fflush(out);
    return ReportUnreadable(err, pattern);
  }
  const bool first = !printed;
  printed = true;
  if (!shape.recursive) {
    std::string text = first ? "" : "\n";
    if (!heading.empty()) text += ShowName(heading, shape.style) + ":\n";
    Print(out, text);
    Print(out, Render(records, shape));
    return kExitOk;
  }
  Walk walk(out, err, label, shape);
  const Directory start = DirectoryOf(pattern);
  std::string path = start.prefix;
  std::vector<Level> levels;
  levels.push_back({path.size(), walk.Show(start.shown, path, records, first)});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subdirectories.size()) {
      levels.pop_back();
      continue;
    }
    path.resize(level.prefix_length);
    path += level.subdirectories[level.next++];
    path += '/';
    records = client::ListDir(agent, path + "*");
    if (records.empty()) {
      walk.Unreadable(path + "*");
      continue;
    }
    const std::string_view shown = std::string_view(path).substr(0, path.size() - 1);
    std::vector<std::string> below = walk.Show(shown, path, records, false);
    levels.push_back({path.size(), std::move(below)});
  }
  return walk.skipped() ? kExitNoAnswer : kExitOk;
}

}  // namespace orvane::ctl
