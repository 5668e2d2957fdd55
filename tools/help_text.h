// The help and usage texts of orvanectl, built from the subcommand table so that
// a new row shows up in them without further edits.
#pragma once

#include <string>
#include <string_view>

#include "tools/subcommand.h"

namespace orvane::ctl {

// The whole tool: synopsis, subcommands, options, exit statuses.
std::string ToolHelp();

// "orvanectl VERSION", the version of the project it was built from.
std::string VersionText();

// One subcommand: its synopsis line and details.
std::string CommandHelp(const Subcommand& command);

// The line after a usage error, saying where to read more: "Try 'orvanectl
// --help'.", or "Try 'orvanectl ls --help'." for a command's own error.
std::string TryHelp(std::string_view command);

}  // namespace orvane::ctl
