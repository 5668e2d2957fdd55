// A fresh directory under /tmp for one test, removed with everything in it.
#pragma once

#include <string>
#include <string_view>

namespace orvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Small file-system helpers for fixtures; each fails the calling test loudly.
void WriteFile(const std::string& path, std::string_view content);
bool Exists(const std::string& path);  // lstat succeeds

}  // namespace orvane::testing
