// The walk is depth first, each directory's listing before those of its
// subdirectories, as ls -R prints it. Only real directories are entered: a link
// to a directory is shown but not followed, and "." and ".." never, so a tree
// without bind-mount loops is walked once.
#include "tools/ls_walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client/commands.h"
#include "protocol/attributes.h"

namespace orvane::ctl {

namespace {

using client::ListingRecord;

struct Directory {
  std::string shown;   // the header, without its ':'
  std::string prefix;  // what goes before an entry's name to reach it
};

void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string Render(std::vector<ListingRecord>& records, const LsShape& shape) {
  if (!shape.agent_order) SortByName(records);
  return shape.long_form ? FormatLong(records, shape.style) : FormatNames(records, shape.style);
}

bool Enters(const ListingRecord& record) {
  return (record.attr & AttrDirectory) != 0 && (record.attr & AttrSymLink) == 0 &&
         !record.name.empty() && record.name != "." && record.name != "..";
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

}  // namespace

void ListTo(std::FILE* out, client::OrvaneClient& agent, std::string_view pattern,
            const LsShape& shape) {
  std::vector<ListingRecord> records = client::ListDir(agent, pattern);
  if (!shape.recursive) {
    Print(out, Render(records, shape));
    return;
  }
  // Pending directories, the next one to list on top.
  std::vector<Directory> pending = {DirectoryOf(pattern)};
  for (bool first = true; !pending.empty(); first = false) {
    const Directory directory = std::move(pending.back());
    pending.pop_back();
    if (!first) records = client::ListDir(agent, directory.prefix + "*");
    std::string text = first ? "" : "\n";
    text += ShowName(directory.shown, shape.style) + ":\n";
    text += Render(records, shape);
    Print(out, text);
    const std::size_t below = pending.size();
    for (const ListingRecord& record : records) {
      if (!Enters(record)) continue;
      const std::string path = directory.prefix + record.name;
      pending.push_back({path, path + "/"});
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(below), pending.end());
  }
}

}  // namespace orvane::ctl
