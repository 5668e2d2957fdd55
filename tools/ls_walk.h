// ls and ls -R over one agent connection: the listing of PATTERN and, for -R,
// of every directory below it, one ListDir "DIR/*" per directory, each printed
// under a "DIR:" header as ls -R prints them. Connection trouble leaves as
// ClientError; what has been printed by then stays printed.
#pragma once

#include <cstdio>
#include <string_view>

#include "client/orvane_client.h"
#include "tools/ls_format.h"

namespace orvane::ctl {

struct LsShape {
  bool long_form = false;    // -l
  bool agent_order = false;  // -U: as the agent found them, not sorted by name
  bool recursive = false;    // -R
  NameStyle style = NameStyle::kRaw;
};

void ListTo(std::FILE* out, client::OrvaneClient& agent, std::string_view pattern,
            const LsShape& shape);

}  // namespace orvane::ctl
