// Parsing of the local-users setting and the uid test.
#include "server/local_users.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "base/start_error.h"
#include "server/allow_list.h"

namespace orvane {

namespace {

constexpr std::string_view kEveryoneWord = "any";

[[noreturn]] void RejectEntry(std::string_view entry) {
  throw StartError("Invalid " + std::string(LocalUsers::kVariable) +
                   " entry: " + std::string(entry));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only (the caller checked): no sign, no base prefix. (uid_t)-1 is
// the "no user" value of the system calls, never a real owner.
std::optional<uid_t> ParseUid(std::string_view entry) {
  uid_t uid = 0;
  const char* end = entry.data() + entry.size();
  const auto [stop, error] = std::from_chars(entry.data(), end, uid);
  if (error != std::errc() || stop != end || uid == static_cast<uid_t>(-1)) return std::nullopt;
  return uid;
}

std::optional<uid_t> LookUpName(std::string_view entry) {
  const std::string name(entry);
  passwd record{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  for (;;) {
    const int error = ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return found->pw_uid;
  }
}

}  // namespace

LocalUsers LocalUsers::Parse(std::string_view setting) {
  const std::vector<std::string_view> entries = SplitEntries(setting);
  LocalUsers users;
  if (entries.size() == 1 && entries.front() == kEveryoneWord) {
    users.everyone_ = true;
    return users;
  }
  for (std::string_view entry : entries) {
    if (entry == kEveryoneWord) RejectEntry(entry);
    // An entry of digits is a uid and nothing else (as chown reads it), so a typo
    // such as a uid beyond range cannot end up naming some other user.
    const bool numeric = std::all_of(entry.begin(), entry.end(), IsDigit);
    const auto uid = numeric ? ParseUid(entry) : LookUpName(entry);
    if (!uid) RejectEntry(entry);
    users.listed_.push_back(*uid);
  }
  return users;
}

bool LocalUsers::Admits(uid_t uid) const {
  if (uid == 0 || everyone_) return true;
  return std::find(listed_.begin(), listed_.end(), uid) != listed_.end();
}

}  // namespace orvane
