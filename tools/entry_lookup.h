// What orvanectl learns about one path before it changes something there, as the
// coreutils it imitates look first: whether an entry is at PATH (ln, mkdir), and
// whether NEW is a directory (mv). One ListDir each; connection trouble leaves as
// ClientError. Pure helpers on path bytes besides.
#pragma once

#include <optional>
#include <string_view>

#include "client/listing.h"
#include "client/orvane_client.h"

namespace orvane::ctl {

// The entry at path itself (a link not followed), or nothing when there is none
// or the agent cannot examine it. A last part holding '*' or '?' is looked for
// by its exact name, not taken as a pattern.
std::optional<client::ListingRecord> LookUp(client::OrvaneClient& agent, std::string_view path);

// What follows the last '/' once trailing '/'s are set aside: "c" for "a/b/c/",
// "" for "/".
std::string_view LastPart(std::string_view path);

// The directory that holds path's last part, without trailing '/'s: "a/b" for
// "a/b/c/", "/" for "/a"; empty for a path of one part ("a") or for "/".
std::string_view ParentOf(std::string_view path);

}  // namespace orvane::ctl
