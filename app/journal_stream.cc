// JOURNAL_STREAM against fstat of the descriptor.
#include "app/journal_stream.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace orvane {

bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Both numbers are written in decimal and joined by a colon, so device 8 and inode 1234 match
  // only the exact text "8:1234"; an added blank or zero gives false.
  return named == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string StartFailureLine(std::string_view message, bool journal) {
  if (!journal) return std::string(message);
  return "<3>orvane-proxy: " + std::string(message);
}

}  // namespace orvane
