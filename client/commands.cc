// Typed calls: argument layout per command, then one Call.
#include "client/commands.h"

#include <stdexcept>

#include "client/failure_text.h"
#include "client/request.h"
#include "protocol/commands.h"

namespace orvane::client {

namespace {

// The reply of a mutating command is empty or a failure text, so only the first
// kFailureTextKept bytes of it are kept.
std::string Send(OrvaneClient& client, const CommandFacts& command, std::string_view payload) {
  return client.CallShort(command.code, payload, kFailureTextKept);
}

// The agent splits at the first 0x00 byte, so one inside the first argument would
// move bytes into the second without a word.
std::string Join(std::string_view first, std::string_view second) {
  if (first.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("a path holding a 0x00 byte cannot lead a two-argument request");
  }
  return JoinArguments(first, second);
}

}  // namespace

std::vector<ListingRecord> ListDir(OrvaneClient& client, std::string_view pattern) {
  return DecodeListing(client.Call(kListDirCommand.code, pattern));
}

std::string MakeSymLink(OrvaneClient& client, std::string_view link_path,
                        std::string_view target) {
  return Send(client, kMakeSymLinkCommand, Join(link_path, target));
}

std::string RemoveDir(OrvaneClient& client, std::string_view path) {
  return Send(client, kRemoveDirCommand, path);
}

std::string CreateDir(OrvaneClient& client, std::string_view path) {
  if (path.empty()) throw std::invalid_argument("CreateDir needs a non-empty path");
  return Send(client, kCreateDirCommand, path);
}

std::string SetAge(OrvaneClient& client, std::string_view path, std::int32_t unix_seconds) {
  return Send(client, kSetAgeCommand, Join(path, std::to_string(unix_seconds)));
}

std::string RemoveFile(OrvaneClient& client, std::string_view path) {
  return Send(client, kRemoveFileCommand, path);
}

std::string RenameEntry(OrvaneClient& client, std::string_view old_path,
                        std::string_view new_path) {
  return Send(client, kRenameEntryCommand, Join(old_path, new_path));
}

}  // namespace orvane::client
