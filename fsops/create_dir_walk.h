// The directory-chain walk of CreateDir and its share-prefix rule, written against
// a two-operation interface so the exact order of stat and mkdir calls can be
// checked against a model. The walk is iterative and keeps no list of levels: its
// depth costs neither stack nor heap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Roots;

// The two file-system operations the walk makes. Paths are the walk's byte
// strings; the system sees each only up to its first 0x00 byte. Every path
// handed over is followed in memory by a 0x00 byte, so path.data() can go to the
// system as it is, without a copy per level.
class DirectoryOps {
 public:
  // StatDirectory's answer when stat succeeds on something that is not a directory.
  static constexpr int kNotDirectory = -1;

  virtual ~DirectoryOps() = default;
  // stat (following links): 0 for a directory, kNotDirectory, or the errno of stat.
  virtual int StatDirectory(std::string_view path) = 0;
  // mkdir with mode 0777: 0 or the errno of mkdir.
  virtual int MakeDirectory(std::string_view path) = 0;
};

// The ops backed by stat(2) and mkdir(2).
DirectoryOps& SystemDirectoryOps();

// The ops for a confined agent: each path is resolved beneath the roots (a path
// outside them answers EACCES), mkdir acts relative to the directory that holds
// the new level.
class ConfinedDirectoryOps final : public DirectoryOps {
 public:
  explicit ConfinedDirectoryOps(const Roots& roots) : roots_(roots) {}
  int StatDirectory(std::string_view path) override;
  int MakeDirectory(std::string_view path) override;

 private:
  const Roots& roots_;
};

// Creates path with every missing ancestor ('/' is the only separator here).
// stat runs from the full path up to the first directory, then mkdir from the
// outermost missing level down; the first failing mkdir ends it and nothing is
// undone. An ancestor that exists but is no directory counts as missing.
// The walk takes path over and hands each level over as a prefix of it,
// terminated in place, so its time grows with the path's length, not its square,
// and the memory it holds beyond path stays the same whatever the depth.
// Returns 0, or the errno to report.
int WalkDirectoryChain(std::string path, DirectoryOps& ops);

// When payload starts with two separators ('/' or '\\'), the leading part that
// names a share: the separators, one component, a separator and one more
// component (//host/share of //host/share/dir), or the whole payload if shorter.
// Nothing when the payload does not start that way.
std::optional<std::string_view> SharePrefix(std::string_view payload);

// 0 when the share prefix of payload (if any) allows creation to go on, else the
// errno to report: that of the failed stat, or ENOTDIR for an entry that exists
// but is no directory. A prefix longer than "//" that starts with "//" always passes.
int CheckSharePrefix(std::string_view payload, DirectoryOps& ops);

}  // namespace orvane
