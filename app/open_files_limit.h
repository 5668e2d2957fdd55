// Start-up lift of the soft RLIMIT_NOFILE to the hard limit (to fs.nr_open when the
// hard limit is unlimited): every connection and every listing holds descriptors.
// A refusal leaves the limit as it was; nothing is reported.
#pragma once

namespace orvane {

void RaiseOpenFilesLimit();

}  // namespace orvane
