// orvanectl: the admin's command-line client of the agent. main turns every
// outcome into one exit status: 0 done, 1 failure reply, 2 no usable answer,
// 64 bad usage (see tools/cli_errors.h).
#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "client/client_error.h"
#include "tools/cli_errors.h"
#include "tools/global_options.h"
#include "tools/help_text.h"
#include "tools/subcommand.h"

namespace orvane::ctl {
namespace {

// Writes by length, so the text is never read as a format string and a zero byte does not cut it
// short.
void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The message gets no label from Main, so the thrower puts the command into its own text, as in
// "ls: -d and -R exclude each other".
int ReportUsage(const UsageError& error) {
  Print(stderr, std::string("orvanectl: ") + error.what() + "\n" + TryHelp(error.command()));
  return kExitUsage;
}

int Main(int argc, char** argv) {
  // Lives outside the try so that the handlers can read it; it stays the tool's name until the
  // command line has been parsed.
  std::string label = "orvanectl";
  try {
    const Invocation invocation = ParseInvocation(argc, argv);
    if (invocation.version) {
      Print(stdout, VersionText());
      return kExitOk;
    }
    // Must come before the check for a missing command, or a bare help request would end as bad
    // usage.
    if (invocation.help && invocation.command.empty()) {
      Print(stdout, ToolHelp());
      return kExitOk;
    }
    if (invocation.command.empty()) throw UsageError("no command given");
    const Subcommand* command = FindSubcommand(invocation.command);
    if (command == nullptr) throw UsageError("unknown command '" + invocation.command + "'");
    if (invocation.help) {
      Print(stdout, CommandHelp(*command));
      return kExitOk;
    }
    const CommandLine line = ParseCommandLine(*command, invocation.args);
    // Parsing lets a wrong operand count pass when help is asked for, so this must return before a
    // runner indexes the operands.
    if (line.help) {
      Print(stdout, CommandHelp(*command));
      return kExitOk;
    }
    // Set before the run, since a runner's exceptions are reported under it.
    label = line.label;
    return command->run(invocation.options, line);
  } catch (const UsageError& error) {
    // The first matching handler wins: with std::exception placed higher, an invalid_argument
    // would exit 2 instead of 64.
    return ReportUsage(error);
  } catch (const client::ClosedUnanswered& error) {
    Print(stderr, "orvanectl: " + label + ": " + error.what() +
                      ": it refused this client; ORVANE_ALLOW and ORVANE_LOCAL_USERS on the "
                      "agent decide whom it serves\n");
    return kExitNoAnswer;
  } catch (const client::CannotConnect& error) {
    std::string text = "orvanectl: " + label + ": " + error.what();
    if (error.error() == ECONNREFUSED && error.over_ipv6()) {
      text += " (the agent listens on IPv4 only unless its ORVANE_LISTEN names an IPv6 address)";
    }
    Print(stderr, text + "\n");
    return kExitNoAnswer;
  } catch (const client::ClientError& error) {
    // A directory listed twice during ls -R also ends here, after the listings already printed.
    Print(stderr, "orvanectl: " + label + ": " + error.what() + "\n");
    return kExitNoAnswer;
  } catch (const std::invalid_argument& error) {
    Print(stderr, "orvanectl: " + label + ": " + error.what() + "\n");
    return kExitUsage;
  } catch (const std::exception& error) {
    // Whatever else derives from std::exception, such as bad_alloc, becomes status 2 instead of
    // ending the process through terminate.
    Print(stderr, "orvanectl: " + label + ": " + error.what() + "\n");
    return kExitNoAnswer;
  }
}

}  // namespace
}  // namespace orvane::ctl

int main(int argc, char** argv) { return orvane::ctl::Main(argc, argv); }
