// The help and usage texts of orvanectl, built from the subcommand table so that
// a new row shows up in them without further edits.
#pragma once

#include <string>

#include "tools/subcommand.h"

namespace orvane::ctl {

// The whole tool: synopsis, subcommands, options, exit statuses.
std::string ToolHelp();

// "orvanectl VERSION", the version of the project it was built from.
std::string VersionText();

// One subcommand: its synopsis line and details.
std::string CommandHelp(const Subcommand& command);

// The short form for a usage error: the synopsis and where to find more.
std::string CommandUsage(const Subcommand& command);

}  // namespace orvane::ctl
