// What each subcommand does once its command line is parsed: one connection, its
// requests (ls examines each operand first; ln -s without -f, plain mkdir and mv
// without -T look at the paths first), output on stdout, a failure on stderr with
// status 1 (ls: 2 for an operand it cannot examine or a directory it cannot
// read). Several operands are done in order, each failure reported, and the
// status is the worst. help opens no connection. Connection trouble leaves as
// ClientError for main to report.
#pragma once

#include "tools/subcommand.h"

namespace orvane::ctl {

int RunLs(const client::ClientOptions& options, const CommandLine& line);
int RunStat(const client::ClientOptions& options, const CommandLine& line);
int RunMkdir(const client::ClientOptions& options, const CommandLine& line);
int RunRmdir(const client::ClientOptions& options, const CommandLine& line);
int RunRm(const client::ClientOptions& options, const CommandLine& line);
int RunLn(const client::ClientOptions& options, const CommandLine& line);
int RunSettime(const client::ClientOptions& options, const CommandLine& line);
int RunMv(const client::ClientOptions& options, const CommandLine& line);
int RunPing(const client::ClientOptions& options, const CommandLine& line);
int RunHelp(const client::ClientOptions& options, const CommandLine& line);

}  // namespace orvane::ctl
