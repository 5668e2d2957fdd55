// The part of the command line before the subcommand: where the agent is, how
// long to wait for it, or a request for help or the version. Throws UsageError for anything it cannot read.
#pragma once

#include <string>
#include <vector>

#include "client/orvane_client.h"

namespace orvane::ctl {

struct Invocation {
  client::ClientOptions options;
  bool help = false;              // --help came before any subcommand
  bool version = false;           // --version came before any subcommand
  std::string command;            // empty when none was given
  std::vector<std::string> args;  // everything after the subcommand, untouched
};

// Defaults: 127.0.0.1:4532, 5 s to connect, 30 s for each wait on a reply;
// --timeout sets both waits.
Invocation ParseInvocation(int argc, char** argv);

}  // namespace orvane::ctl
