// Start-up lift of the open-files limit. The service holds one descriptor per
// connection and sets no connection limit, so the soft RLIMIT_NOFILE is raised to
// the hard limit. A refusal leaves the limit as it was; nothing is reported.
#pragma once

namespace orvane {

void RaiseOpenFilesLimit();

}  // namespace orvane
