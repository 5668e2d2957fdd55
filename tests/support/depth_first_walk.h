// A backup server's walk for tests: one ListDir "DIR/*" per directory, depth first,
// last child first, following no link; every reply by its directory.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/listing.h"
#include "protocol/attributes.h"

namespace orvane::testing {

// The child directories a reply names, as a backup server would descend into them.
inline std::vector<std::string> Children(const std::string& dir, const std::string& reply) {
  std::vector<std::string> children;
  for (const auto& record : client::DecodeListing(reply)) {
    if ((record.attr & AttrDirectory) == 0 || (record.attr & AttrSymLink) != 0 ||
        record.name == "." || record.name == "..") {
      continue;
    }
    children.push_back(dir + "/" + record.name);
  }
  return children;
}

// Walks root with list(payload) -> reply, leaving out the directories named in skip.
template <typename ListFn>
std::map<std::string, std::string> DepthFirstWalk(const std::string& root, ListFn list,
                                                  const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> replies;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string dir = stack.back();
    stack.pop_back();
    if (std::find(skip.begin(), skip.end(), dir) != skip.end()) continue;
    const std::string reply = list(dir + "/*");
    replies[dir] = reply;
    for (auto& child : Children(dir, reply)) stack.push_back(std::move(child));
  }
  return replies;
}

}  // namespace orvane::testing
