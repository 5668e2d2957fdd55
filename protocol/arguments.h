// Argument and reply-text rules of every command: the two-argument split at the
// first 0x00 byte, and failure texts made of the command's prefix and errno in decimal.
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
void SetFailure(ReplyBuffer& reply, std::string_view prefix, int error);

}  // namespace orvane
