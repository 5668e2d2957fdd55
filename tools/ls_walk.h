// ls and ls -R over one agent connection: the listing of PATTERN and, for -R,
// of every directory below it, one ListDir "DIR/*" per directory, each printed
// under a "DIR:" header as ls -R prints them. The walk trusts the agent's answers
// only as far as a real directory tree could give them: see ls_walk.cc. Connection
// trouble, and a directory listed twice, leave as ClientError; what has been
// printed by then stays printed.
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

// Listings go to out; a warning for each directory the walk does not enter goes
// to err as "orvanectl: LABEL: ...". Returns the exit status: kExitOk, or
// kExitNoAnswer when the walk left out a directory it was shown.
int ListTo(std::FILE* out, std::FILE* err, std::string_view label, client::OrvaneClient& agent,
           std::string_view pattern, const LsShape& shape);

}  // namespace orvane::ctl
