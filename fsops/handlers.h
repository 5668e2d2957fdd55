// The seven command handlers. Each does its work with plain POSIX calls and returns
// what happened: kDone, or the error number of the call that failed, which the
// command table turns into the command's failure reply. Only ListDir writes into
// the reply buffer it is given (it replaces what was there with the listing); the
// others leave it alone. Some failures involve no failed call of the handler's own:
// SetAge on a time text it cannot read (EINVAL), CreateDir on a share prefix that
// is not a directory (ENOTDIR) and, with roots, a path outside them or a rename
// that would move a root (EACCES); nothing is done then.
// A handler keeps nothing of its own between requests: what it needs beyond the
// payload (the helper pool, the connection's scratch and read-ahead queue, the
// roots) comes in the HandlerContext the server hands it, and those take their own
// locks. CreateDir throws RequestRefused for the empty path, which ends the
// connection without a reply; std::bad_alloc may leave any handler when memory is
// exhausted, with the same end.
#pragma once

#include <string_view>

#include "protocol/reply_buffer.h"

namespace orvane {

class HelperPool;
class ListingScratch;
class ReadAheadQueue;
class Roots;

struct HandlerContext {
  HelperPool* pool = nullptr;         // null: a listing examines on its caller alone
  ListingScratch* scratch = nullptr;  // the connection's listing buffers; null: fresh ones
  const Roots* roots = nullptr;       // null: unconfined
  ReadAheadQueue* read_ahead = nullptr;  // the connection's read-ahead; null: none
};

// 0 when the command did its work, else the error number its failure reply names.
using Outcome = int;
inline constexpr Outcome kDone = 0;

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
