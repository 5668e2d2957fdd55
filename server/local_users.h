// Which users of this host may use the service besides root: a peer on this host is
// served only if the socket it connects from belongs to root or to a user named
// here, because whoever reaches the service acts with root's reach on files.
// Building the set from a malformed setting throws StartError naming the bad entry.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace orvane {

class LocalUsers {
 public:
  static constexpr const char* kVariable = "ORVANE_LOCAL_USERS";

  // Root only.
  LocalUsers() = default;

  // "any" (every user), or user names and decimal uids separated by commas and/or
  // blanks; a setting with no entry at all is root only. Names are resolved once,
  // here. Throws StartError "Invalid ORVANE_LOCAL_USERS entry: <entry>" for the
  // first entry that is neither a known name nor a uid, and for "any" written next
  // to other entries.
  static LocalUsers Parse(std::string_view setting);

  bool Admits(uid_t uid) const;
  // "any": no owner needs looking up.
  bool AdmitsEveryone() const { return everyone_; }

 private:
  bool everyone_ = false;
  std::vector<uid_t> listed_;
};

}  // namespace orvane
