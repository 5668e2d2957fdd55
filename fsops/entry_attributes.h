// The attribute word of a listed entry and its listed time. Bits carry the values of the Windows file-attribute flags;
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

// The modification time as the listing reports it: its low 32 bits, signed.
inline std::int32_t ListedTime(const struct stat& own) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(own.st_mtime));
}

}  // namespace orvane
