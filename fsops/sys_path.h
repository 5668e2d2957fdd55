// SysPath: a path as the system sees it: the bytes up to the first 0x00,
// NUL-terminated, so a 0x00 in a payload ends what a system call is given.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

class SysPath {
 public:
  explicit SysPath(std::string_view bytes) : text_(bytes.substr(0, bytes.find('\0'))) {}
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace orvane
