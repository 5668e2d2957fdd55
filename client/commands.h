// One typed call per agent command. ListDir returns decoded records, the mutating
// commands the agent's failure text (empty on success). Throws ClientError (transport,
// malformed listing) or std::invalid_argument for arguments no request can carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/listing.h"
#include "client/orvane_client.h"

namespace orvane::client {

// A pattern with '*' or '?' anywhere lists the entries of the directory before its
// last '/' that match its last component (a '*' before that is part of a name); a
// path without them describes that one entry.
std::vector<ListingRecord> ListDir(OrvaneClient& client, std::string_view pattern);

// A failure text longer than kFailureTextKept (client/failure_text.h) comes back cut.

// Replaces whatever entry is at link_path (file, link, empty directory) with a
// symbolic link holding target.
std::string MakeSymLink(OrvaneClient& client, std::string_view link_path,
                        std::string_view target);
std::string RemoveDir(OrvaneClient& client, std::string_view path);
// The agent drops the connection for an empty path, so this refuses one up front
// with std::invalid_argument.
std::string CreateDir(OrvaneClient& client, std::string_view path);
// Sets access and modification time of path (links followed) to unix_seconds.
std::string SetAge(OrvaneClient& client, std::string_view path, std::int32_t unix_seconds);
std::string RemoveFile(OrvaneClient& client, std::string_view path);
std::string RenameEntry(OrvaneClient& client, std::string_view old_path,
                        std::string_view new_path);

}  // namespace orvane::client
