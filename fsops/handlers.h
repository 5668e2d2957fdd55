// The seven command handlers. Each empties reply, does its work with plain POSIX
// calls and, when a mutating call fails, sets reply to its prefix and errno. Two
// failures involve no failed call: SetAge on a time text it cannot read (EINVAL)
// and CreateDir on a share prefix that is not a directory (ENOTDIR).
// They keep no state and take no lock; only CreateDir throws (RequestRefused, for
// the empty path), which ends the connection without a reply.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

using Handler = void (*)(std::string_view payload, std::string& reply);

void ListDir(std::string_view payload, std::string& reply);      // code 1
void MakeSymLink(std::string_view payload, std::string& reply);  // code 2
void RemoveDir(std::string_view payload, std::string& reply);    // code 3
void CreateDir(std::string_view payload, std::string& reply);    // code 4
void SetAge(std::string_view payload, std::string& reply);       // code 5
void RemoveFile(std::string_view payload, std::string& reply);   // code 6
void RenameEntry(std::string_view payload, std::string& reply);  // code 7

}  // namespace orvane
