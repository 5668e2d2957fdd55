// Text shapes of listings for a terminal. Names and targets go out either as the
// raw bytes the agent sent or quoted as GNU ls's shell-escape style quotes them
// (use --json for a lossless, machine-readable form); every line ends with a newline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/listing.h"

namespace orvane::ctl {

enum class NameStyle { kRaw, kShellEscape };

std::string ShowName(std::string_view bytes, NameStyle style);

// By the bytes of the names, as `LC_ALL=C ls` sorts; equal names keep their order.
void SortByName(std::vector<client::ListingRecord>& records);

// One name a line.
std::string FormatNames(const std::vector<client::ListingRecord>& records, NameStyle style);

// "dlhrs SIZE TIME NAME[ -> TARGET]", sizes right-aligned to the widest one.
std::string FormatLong(const std::vector<client::ListingRecord>& records, NameStyle style);

// One entry as "key: value" lines; the target line only for links.
std::string FormatStat(const client::ListingRecord& record, NameStyle style);

}  // namespace orvane::ctl
