// The attribute word of a listed entry and the examination that produces a listing
// entry from one path. Bits carry the values of the Windows file-attribute flags;
// the word depends only on the entry's own lstat data, its reported name and, for
// a symbolic link, whether following it reaches a directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "protocol/attributes.h"

namespace orvane {

// The pure rule. leads_to_directory is only looked at for a symbolic link.
std::uint32_t AttributeWord(mode_t own_mode, std::string_view reported_name,
                            bool leads_to_directory);

// The word for the entry at dir_fd/sys_name (dir_fd may be AT_FDCWD): for a symbolic
// link it follows the link with one fstatat, whose failure only leaves out
// AttrDirectory.
std::uint32_t EntryAttributesAt(int dir_fd, const char* sys_name, std::string_view reported_name,
                                const struct stat& own);

// The same for a path; its ReportedName is the reported name and the system sees it
// up to its first 0x00 byte.
std::uint32_t EntryAttributes(std::string_view path, const struct stat& own);

// The modification time as the listing reports it: its low 32 bits, signed.
inline std::int32_t ListedTime(const struct stat& own) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(own.st_mtime));
}

}  // namespace orvane
