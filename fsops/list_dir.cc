// ListDir: one listing record per entry the search reports, built straight into
// the connection's reply buffer. It never answers with a failure text:
// what cannot be read is absent. Only running out of memory leaves it by exception.
// A listing of "DIR/*" tells the connection's read-ahead what it found and how long
// it took; the reply itself never depends on the read-ahead.
#include <charconv>
#include <cstring>

#include "fsops/dir_search.h"
#include "fsops/handlers.h"
#include "fsops/read_ahead.h"

namespace orvane {

namespace {

// Five decimal fields at most: time (11), size (20), attribute word (10), plus the
// five 0x00 bytes, with room to spare.
constexpr std::size_t kNumberRoom = 64;

char* Put(char* at, std::string_view bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  at += bytes.size();
  *at++ = '\0';
  return at;
}

template <typename Number>
char* PutNumber(char* at, Number value) {
  at = std::to_chars(at, at + 24, value).ptr;
  *at++ = '\0';
  return at;
}

void AppendRecord(ReplyBuffer& out, const SearchEntry& entry) {
  char* at = out.Reserve(entry.Name.size() + entry.Target.size() + kNumberRoom);
  at = Put(at, entry.Name);
  at = PutNumber(at, entry.Time);
  at = PutNumber(at, entry.Size);
  at = PutNumber(at, entry.Attr);
  at = Put(at, entry.Target);
  out.Commit(at);
}

}  // namespace

Outcome ListDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply) {
  reply.clear();
  ListingWatch watch(context.read_ahead, payload);
  DirSearchPtr search = StartSearch(payload, context);
  if (!search) {
    watch.Done(-1);
    return kDone;
  }
  do {
    const SearchEntry& entry = CurrentEntry(*search);
    AppendRecord(reply, entry);
    watch.Saw(entry.Name, entry.Attr);
  } while (NextEntry(*search));
  watch.Done(ListedDirectory(*search));
  search.reset();  // the directory closes before the listing returns
  return kDone;
}

}  // namespace orvane
