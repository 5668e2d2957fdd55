// The seven command handlers: payload in, Outcome out (done or the failure's error
// number; a listing's record count), using only what HandlerContext hands in; any
// thread. CreateDir throws RequestRefused for the empty path; any may throw bad_alloc.
#pragma once

#include <cstddef>
#include <string_view>

#include "protocol/reply_buffer.h"

namespace orvane {

class HelperPool;
class ListingScratch;
class ReadAheadQueue;
class Roots;

// Only ListDir writes into the reply (replacing what was there). Some failures
// involve no failed call: SetAge on an unreadable time text (EINVAL), CreateDir on a
// share prefix that is no directory (ENOTDIR), and with roots a path outside them or
// a rename that would move a root (EACCES); nothing is done then.
struct HandlerContext {
  HelperPool* pool = nullptr;         // null: a listing examines on its caller alone
  ListingScratch* scratch = nullptr;  // the connection's listing buffers; null: fresh ones
  const Roots* roots = nullptr;       // null: unconfined
  ReadAheadQueue* read_ahead = nullptr;  // the connection's read-ahead; null: none
};

// What a handler did: 0 (kDone) when the command did its work, else the error number
// its failure reply names; and, for a listing, how many records it wrote. Converts
// to and from the error number, which is what most handlers return.
struct Outcome {
  int error = 0;
  std::size_t records = 0;
  constexpr Outcome(int error_number = 0) : error(error_number) {}  // NOLINT: implicit
  constexpr operator int() const { return error; }                  // NOLINT: implicit
};
inline constexpr Outcome kDone{0};

using Handler = Outcome (*)(const HandlerContext& context, std::string_view payload,
                            ReplyBuffer& reply);

Outcome ListDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 1
Outcome MakeSymLink(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 2
Outcome RemoveDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 3
Outcome CreateDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 4
Outcome SetAge(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 5
Outcome RemoveFile(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 6
Outcome RenameEntry(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply);  // 7

// The roots a context confines to: an unconfined set when it names none.
const Roots& RootsOf(const HandlerContext& context);

}  // namespace orvane
