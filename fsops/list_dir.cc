// ListDir: one listing record per entry the search reports, built straight into
// the connection's reply buffer. It never answers with a failure text:
// what cannot be read is absent. Only running out of memory leaves it by exception.
// A listing of "DIR/*" tells the connection's read-ahead what it found and how long
// it took; the reply itself never depends on the read-ahead.
#include "fsops/dir_search.h"
#include "fsops/handlers.h"
#include "fsops/read_ahead.h"
#include "protocol/listing_record.h"

namespace orvane {

Outcome ListDir(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply) {
  reply.clear();
  ListingWatch watch(context.read_ahead, payload);
  Outcome listed = kDone;
  DirSearchPtr search = StartSearch(payload, context);
  if (!search) {
    watch.Done(-1);
    return listed;
  }
  do {
    const SearchEntry& entry = CurrentEntry(*search);
    AppendListingRecord(reply, {entry.Name, entry.Time, entry.Size, entry.Attr, entry.Target});
    ++listed.records;
    watch.Saw(entry.Name, entry.Attr);
  } while (NextEntry(*search));
  watch.Done(ListedDirectory(*search));
  search.reset();  // the directory closes before the listing returns
  return listed;
}

}  // namespace orvane
