// WalkOrder: where one connection's backup server walks a tree, and which directory to
// read ahead next. It keeps the directories listed or read ahead as a tree, ordered as a
// depth-first walk asks for them (a directory's subdirectories last first, as a
// stack-driven walk takes them, until the walk shows that it starts with the first). A
// request for a directory in that tree passes everything the walk put behind it; one
// elsewhere starts afresh. No system call, no clock, no thread: one owner uses it.
// Paths are as requested, each directory with its trailing '/'.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class WalkOrder {
 public:
  // Directories known ahead of the walk within which one is handed out.
  static constexpr std::size_t kAheadLimit = 64;
  // Subdirectories of a directory read ahead that are kept at most; a larger one waits
  // for its listing.
  static constexpr std::size_t kChildrenLimit = 4096;

  struct Next {
    std::string dir;     // the subdirectory to read ahead
    std::string parent;  // the directory it lies in
    std::string name;    // its name there
  };

  WalkOrder();
  ~WalkOrder();
  WalkOrder(WalkOrder&&) noexcept;
  WalkOrder& operator=(WalkOrder&&) noexcept;

  // The backup server asks for dir. True when the walk expected it; false when it lies
  // elsewhere: everything known is dropped and dir starts the tree.
  bool Asked(std::string_view dir);
  // dir was listed: its subdirectories' names in listing order. Ignored when dir is not
  // in the tree.
  void Listed(std::string_view dir, const std::vector<std::string>& names);
  // dir was read ahead: its subdirectories (complete false: it could not be read).
  void ReadAhead(std::string_view dir, const std::vector<std::string>& names, bool complete);
  // The earliest directory in walk order not yet handed out, within kAheadLimit of
  // the walk; it counts as handed out from then on.
  std::optional<Next> TakeNext();
  // Whether dir is in the tree with subdirectories still to hand out.
  bool NeedsOpen(std::string_view dir) const;
  void Clear();
  // Directories in the tree (tests).
  std::size_t Size() const { return index_.size(); }
  bool Reverse() const { return reverse_; }

  struct Node;

 private:
  void SetChildren(Node& node, const std::vector<std::string>& names);
  void Forget(Node& node);

  std::unique_ptr<Node> anchor_;
  std::map<std::string, Node*, std::less<>> index_;
  bool reverse_ = true;
};

}  // namespace orvane
