// Whether a descriptor is the journal's stream: systemd names the stream it connected
// standard output and error to in JOURNAL_STREAM ("DEVICE:INODE", decimal). Reads the
// environment, so app/ only; never fails (anything unclear answers false).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

bool IsJournalStream(int fd);

// The failed-start line: "<3>orvane-proxy: <message>" for the journal, where the
// priority marks it an error, else the bare message as the console shows it.
std::string StartFailureLine(std::string_view message, bool journal);

}  // namespace orvane
