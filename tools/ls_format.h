// Text shapes of listings for a terminal. Names and targets go out either as the
// raw bytes the agent sent or quoted as GNU ls's shell-escape style quotes them
// (use --json for a lossless, machine-readable form); every line ends with a newline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/listing.h"

namespace orvane::ctl {

enum class NameStyle { kRaw, kShellEscape };

std::string ShowName(std::string_view bytes, NameStyle style);
// ShowName(bytes, style) appended to out.
void AppendName(std::string& out, std::string_view bytes, NameStyle style);

// A size as ls -lh shows it: bytes below 1024 as they are, then K, M, G, T, P, E
// (powers of 1024), rounded up, with one decimal below 10: "1.3K", "977K", "4.0M".
std::string HumanSize(std::int64_t size);

// By the bytes of the names, as `LC_ALL=C ls` sorts; equal names keep their order.
void SortByName(std::vector<client::ListingRecord>& records);

// One name a line.
std::string FormatNames(const std::vector<client::ListingRecord>& records, NameStyle style);

// "dlhrs SIZE TIME NAME[ -> TARGET]", sizes (in bytes, or HumanSize ones)
// right-aligned to the widest one.
std::string FormatLong(const std::vector<client::ListingRecord>& records, NameStyle style,
                       bool human_sizes = false);

// One entry as "key: value" lines; the target line only for links.
std::string FormatStat(const client::ListingRecord& record, NameStyle style);

}  // namespace orvane::ctl
