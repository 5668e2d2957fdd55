// The seven command handlers. Each empties reply, does its work with plain POSIX
// calls and, when a mutating call fails, sets reply to its prefix and errno. Two
// failures involve no failed call: SetAge on a time text it cannot read (EINVAL)
// and CreateDir on a share prefix that is not a directory (ENOTDIR); with roots, a
// path outside them answers EACCES and nothing is done.
// They keep no state and take no lock: what they need beyond the payload comes in
// the HandlerContext the server hands them. Only CreateDir throws (RequestRefused,
// for the empty path), which ends the connection without a reply.
#pragma once

#include <string_view>

#include "protocol/reply_buffer.h"

namespace orvane {

class ListingPool;
class ListingScratch;
class ReadAheadQueue;
class Roots;

struct HandlerContext {
  ListingPool* pool = nullptr;        // null: a listing examines on its caller alone
  ListingScratch* scratch = nullptr;  // the connection's listing buffers; null: fresh ones
  const Roots* roots = nullptr;       // null: unconfined
  ReadAheadQueue* read_ahead = nullptr;  // the connection's read-ahead; null: none
};

using Handler = void (*)(const HandlerContext& context, std::string_view payload,
                         ReplyBuffer& reply);

void ListDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);      // 1
void MakeSymLink(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 2
void RemoveDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);    // 3
void CreateDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);    // 4
void SetAge(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);       // 5
void RemoveFile(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);   // 6
void RenameEntry(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 7

// The roots a context confines to: an unconfined set when it names none.
const Roots& RootsOf(const HandlerContext& context);

}  // namespace orvane
