// Argument and reply-text rules shared by every handler: the two-argument split at
// the first 0x00 byte, and failure texts made of a fixed prefix and errno in decimal.
#pragma once

#include <string_view>

#include "protocol/reply_buffer.h"

namespace orvane {

struct TwoArguments {
  std::string_view first;   // never holds a 0x00 byte
  std::string_view second;  // may hold further 0x00 bytes
};

// Splits at the first 0x00 byte. Without one, first is empty and second is the
// whole payload.
TwoArguments SplitArguments(std::string_view payload);

// Sets reply to prefix followed by error in decimal ("RemoveFile failed: 2").
// Callers pass errno read right after the failing call.
void SetFailure(ReplyBuffer& reply, std::string_view prefix, int error);

// Failure-text prefixes, as peers match on them.
inline constexpr std::string_view kSymLinkFailed = "SymLink creation failed: ";
inline constexpr std::string_view kRemoveDirFailed = "RemoveDir failed: ";
inline constexpr std::string_view kCreateDirFailed = "CreateDir failed: ";
inline constexpr std::string_view kSetAgeFailed = "SetAge failed: ";
inline constexpr std::string_view kRemoveFileFailed = "RemoveFile failed: ";
// Renames answer under the link prefix: peers already match on that text for code 7.
inline constexpr std::string_view kRenameEntryFailed = kSymLinkFailed;

}  // namespace orvane
