// A cold cache for the benchmarks: the page cache, dentries and inodes dropped
// through /proc/sys/vm/drop_caches, after a sync so that dirty pages can go too.
// Only root may write there; without that right nothing is dropped and the callers
// leave their cold figures out.
#pragma once

namespace orvane::bench {

// Whether this process may drop the caches.
bool CanDropCaches();

// Syncs and drops the caches; false when the write was refused.
bool DropCaches();

}  // namespace orvane::bench
