// The global options of the command line: where the agent is, how long to wait
// for it, or a request for help or the version. They stand before the subcommand
// or anywhere after it (but after "--"), where a flag of the subcommand's own
// with the same name wins. Throws UsageError for anything it cannot read.
#pragma once

#include <string>
#include <vector>

#include "client/orvane_client.h"

namespace orvane::ctl {

struct Invocation {
  client::ClientOptions options;
  bool help = false;              // --help came before any subcommand
  bool version = false;           // --version came anywhere
  std::string command;            // empty when none was given
  std::vector<std::string> args;  // the words after the subcommand but the global options
};

// Defaults: 127.0.0.1:4532, 5 s to connect, 30 s for each wait on a reply;
// --timeout sets both waits.
Invocation ParseInvocation(int argc, char** argv);

}  // namespace orvane::ctl
