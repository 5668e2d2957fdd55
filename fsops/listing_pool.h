// The process-wide helper pool that large listings spread their per-entry system
// calls over: at most one worker per core beyond the caller, started on first use
// and kept for the life of the process, so concurrent listings share the same few
// threads instead of multiplying them. RunShared returns only when every task ran.
#pragma once

#include <cstddef>
#include <functional>

namespace orvane {

// Runs task(0) .. task(count - 1), each exactly once, on the calling thread and on
// whichever pool workers are free; the order between tasks is unspecified. The
// first exception a task throws is rethrown here after every task has finished.
void RunShared(std::size_t count, const std::function<void(std::size_t)>& task);

// Workers the pool has (0 on a single core, where RunShared is a plain loop).
std::size_t SharedWorkers();

}  // namespace orvane
