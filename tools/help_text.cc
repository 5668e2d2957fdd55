// Help texts.
#include "tools/help_text.h"

#include <algorithm>

// The build passes the project's version; a build without it must not pass for one.
#ifndef ORVANE_VERSION
#error "ORVANE_VERSION must be defined by the build"
#endif

namespace orvane::ctl {

// Builds the version, help and usage-hint texts as strings and leaves printing to the caller.
// ToolHelp places one row per entry of Subcommands() between two fixed blocks, while CommandHelp
// takes its text from the one Subcommand it is given. TryHelp needs just a name, so it also serves
// errors that belong to no command.
std::string VersionText() { return std::string("orvanectl ") + ORVANE_VERSION + "\n"; }

std::string ToolHelp() {
  std::string out =
      "usage: orvanectl [-H HOST] [-p PORT] [--timeout SECONDS] COMMAND [ARGS]\n"
      "       orvanectl --help | --version\n"
      "\n"
      "Administers an Orvane agent over its TCP port.\n"
      "\n"
      "commands:\n";
  std::size_t width = 0;
  // A first pass finds the widest synopsis, because the padding of the first row already depends
  // on all the rows.
  for (const Subcommand& command : Subcommands()) width = std::max(width, command.synopsis.size());
  for (const Subcommand& command : Subcommands()) {
    out += "  ";
    out += command.synopsis;
    // Summaries start two blanks after the widest synopsis: with a width of 10, a synopsis of 4
    // bytes gets 8 blanks. The unsigned subtraction cannot wrap, as width is at least as large as
    // each size.
    out.append(width + 2 - command.synopsis.size(), ' ');
    out += command.summary;
    out += '\n';
  }
  out +=
      "\n"
      "options:\n"
      "  -H, --host HOST      agent address or name, IPv4 or IPv6 (::1, or [::1]:PORT\n"
      "                       with its port); default 127.0.0.1\n"
      "  -p, --port PORT      agent port (default 4532)\n"
      "  --timeout SECONDS    limit for connecting and for each wait on the agent\n"
      "                       (default 5 to connect, 30 for an answer)\n"
      "  -h, --help           this text; 'orvanectl COMMAND --help' for one command\n"
      "  --version            the version of orvanectl\n"
      "These may also follow the command, except -h; a flag of the command's own\n"
      "wins (mkdir -p), and '--' leaves every word after it to the command.\n"
      "\n"
      "exit status: 0 done; 1 the agent reported a failure; 2 no connection, the\n"
      "connection closed, no answer in time, a malformed answer, an ls PATH that\n"
      "cannot be examined, a directory ls cannot read or an ls -R walk that left\n"
      "out a directory; 64 bad usage.\n"
      "\n"
      "security: the agent serves a peer on its own host only when the peer's\n"
      "socket belongs to root or to a user listed in the agent's ORVANE_LOCAL_USERS:\n"
      "run orvanectl as root on the agent's host, or have the admin's user listed.\n"
      "Other hosts need the agent's ORVANE_ALLOW. A client the agent refuses sees\n"
      "its connection closed unanswered, and orvanectl says so.\n";
  return out;
}

std::string CommandHelp(const Subcommand& command) {
  std::string out = "usage: orvanectl [global options] ";
  out += command.synopsis;
  out += "\n\n";
  // Nothing is added after the details, so they must bring their own final newline.
  out += command.details;
  return out;
}

std::string TryHelp(std::string_view command) {
  std::string out = "Try 'orvanectl ";
  // The blank goes in together with the name, so an empty command leaves a single blank before
  // "--help".
  if (!command.empty()) {
    out += command;
    out += ' ';
  }
  return out + "--help'.\n";
}

}  // namespace orvane::ctl
