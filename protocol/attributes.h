// Bits of the attribute word in a listing record. Their values are those of the
// Windows file-attribute flags, as the backup server reads them.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr std::uint32_t AttrReadOnly = 0x01;
inline constexpr std::uint32_t AttrHidden = 0x02;
inline constexpr std::uint32_t AttrSystem = 0x04;
inline constexpr std::uint32_t AttrDirectory = 0x10;
inline constexpr std::uint32_t AttrArchive = 0x20;
inline constexpr std::uint32_t AttrSymLink = 0x400;

}  // namespace orvane
