// ls and ls -R over one agent connection: the listing of PATTERN and, for -R,
// of every directory below it, one ListDir "DIR/*" per directory, each printed
// under a "DIR:" header as ls -R prints them. The walk trusts the agent's answers
// only as far as a real directory tree could give them: see ls_walk.cc. An empty
// "DIR/*" listing is a directory the agent could not read (a readable one holds
// "." and ".."), reported as ls reports one it cannot open. Connection trouble,
// and a directory listed twice, leave as ClientError; what has been printed by
// then stays printed.
#pragma once

#include <cstdio>
#include <string_view>

#include "client/orvane_client.h"
#include "tools/ls_format.h"

namespace orvane::ctl {

struct LsShape {
  bool long_form = false;    // -l
  bool human_sizes = false;  // -h: sizes of -l as 1.3K, 4.0M
  bool agent_order = false;  // -U: as the agent found them, not sorted by name
  bool recursive = false;    // -R
  NameStyle style = NameStyle::kRaw;
};

// Listings go to out, the first after a blank line when `printed` says that
// something was printed before (it is true once this prints), and under
// "HEADING:" when heading is not empty (-R prints its own headers). A warning for
// each directory the walk does not enter, or cannot open, goes to err. Returns the
// exit status: kExitOk, or kExitNoAnswer when a directory could not be read or
// the walk left out one it was shown.
int ListTo(std::FILE* out, std::FILE* err, std::string_view label, client::OrvaneClient& agent,
           std::string_view pattern, std::string_view heading, const LsShape& shape,
           bool& printed);

// Whether pattern is "DIR/*" (or "*"), whose listing is empty only when the
// agent could not read DIR.
bool ListsAWholeDirectory(std::string_view pattern);

// "orvanectl: ls: cannot open directory 'DIR': ..." on err for pattern's DIR;
// returns kExitNoAnswer.
int ReportUnreadable(std::FILE* err, std::string_view pattern);

}  // namespace orvane::ctl
