// JSON rendering of listing records. Names and targets are raw bytes: valid UTF-8
// goes out as it is, anything else as text with the escape \ufffd for each bad byte
// plus an extra "name_hex" / "target_hex" field holding the exact bytes, so nothing
// is lost. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "client/listing.h"

namespace orvane::client {

// {"name":..,"time":..,"time_utc":..,"size":..,"attr":..,"attributes":[..],"target":..}
// on one line, without a newline.
std::string RecordToJson(const ListingRecord& record);

// A JSON array, one record per line; "[]" when there is none. Ends with a newline.
std::string ListingToJson(const std::vector<ListingRecord>& records);

}  // namespace orvane::client
