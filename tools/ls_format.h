// Text shapes of listings for a terminal. Names and targets are written as the raw
// bytes the agent sent (use --json for a lossless, escaped form); every line ends
// with a newline.
#pragma once

#include <string>
#include <vector>

#include "client/listing.h"

namespace orvane::ctl {

// One name a line.
std::string FormatNames(const std::vector<client::ListingRecord>& records);

// "dlhrs SIZE TIME NAME[ -> TARGET]", sizes right-aligned to the widest one.
std::string FormatLong(const std::vector<client::ListingRecord>& records);

// One entry as "key: value" lines; the target line only for links.
std::string FormatStat(const client::ListingRecord& record);

}  // namespace orvane::ctl
