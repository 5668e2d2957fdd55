// Deliberately plain: no helpers from the service, so the floor is independent of it.
#include "bench/support/listing_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::bench {

namespace {

// Reads a directory with raw getdents64 calls and turns each entry into one record: name,
// modification time, size, attribute number and link target, each ended by a 0x00. ExamineAt
// gathers the facts and Format writes them. AppendFloorListing does both entry by entry through
// the caller's buffer, and FloorListing wraps it with a buffer of its own. FloorListingInodeOrder
// separates the two steps, so the order of examination can differ from the order of output.
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kLinkBufferSize = 2048;

// One object may serve many entries in turn. own counts when found is true, while to_dir and
// target have meaning for links alone; to_dir can keep an older link's value, which Format ignores
// for other types.
struct Examined {
  struct stat own;
  bool found = false;
  bool to_dir = false;
  std::string target;
};

// What follows the last '/' or '\'; a directory entry holds no '/', so only '\' cuts.
std::string_view Reported(const char* name) {
  const std::string_view whole(name);
  const auto cut = whole.find_last_of('\\');
  return cut == std::string_view::npos ? whole : whole.substr(cut + 1);
}

// Everything comes from the entry itself, its link target included, as the service
// reads it: a name holding '\' is only reported by its last part.
void ExamineAt(int dir, const char* name, std::string_view, Examined& e) {
  // Without this, a link whose readlinkat fails would be reported with the previous link's target.
  e.target.clear();
  e.found = ::fstatat(dir, name, &e.own, AT_SYMLINK_NOFOLLOW) == 0;
  if (!e.found || !S_ISLNK(e.own.st_mode)) return;
  struct stat followed;
  // This second call follows the link; a dangling one fails here and leaves to_dir false.
  e.to_dir = ::fstatat(dir, name, &followed, 0) == 0 && S_ISDIR(followed.st_mode);
  char buffer[kLinkBufferSize];
  // readlinkat adds no terminating 0x00, so the length comes from n. A target longer than the
  // buffer is cut at 2048 bytes.
  const ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
  if (n > 0) e.target.assign(buffer, static_cast<std::size_t>(n));
}

void Format(std::string_view name, const Examined& e, std::string& out) {
  const mode_t type = e.own.st_mode & S_IFMT;
  std::uint32_t attr = 0x20;
  if (type == S_IFDIR) attr |= 0x10;
  // ".profile" is hidden; "." is too short and ".." has a second dot, so neither is, and nor is a
  // name such as "..x".
  if (name.size() >= 2 && name[0] == '.' && name[1] != '.') attr |= 0x02;
  if ((e.own.st_mode & S_IWUSR) == 0) attr |= 0x01;
  if (type == S_IFSOCK || type == S_IFBLK || type == S_IFCHR || type == S_IFIFO) attr |= 0x04;
  // A writable, unhidden link to a directory gives 0x20 + 0x400 + 0x10 = 0x430, written as "1072".
  if (type == S_IFLNK) attr |= 0x400 | (e.to_dir ? 0x10 : 0);
  char numbers[72];  // room past the bound given to to_chars for each 0x00
  char* at = numbers;
  // The time is cut to its low 32 bits and read as signed: 2147483648 is written as "-2147483648".
  at = std::to_chars(at, numbers + 64, static_cast<std::int32_t>(static_cast<std::uint32_t>(e.own.st_mtime))).ptr;
  *at++ = '\0';
  at = std::to_chars(at, numbers + 64, static_cast<std::int64_t>(e.own.st_size)).ptr;
  *at++ = '\0';
  at = std::to_chars(at, numbers + 64, attr).ptr;
  *at++ = '\0';
  out.append(name);
  out.push_back('\0');
  out.append(numbers, static_cast<std::size_t>(at - numbers));
  if (type == S_IFLNK) out.append(e.target);
  out.push_back('\0');
}

}  // namespace

void AppendFloorListing(const char* path, std::string& out, char* read_buffer, std::size_t size) {
  const UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  Examined e;
  for (;;) {
    const ssize_t n = ::getdents64(dir.get(), read_buffer, size);
    // 0 is the end of the directory and a negative value an error; either way the records gathered
    // so far stay in out.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(read_buffer + at);
      // Records differ in length, so d_reclen is the one way to reach the next.
      at += record->d_reclen;
      const std::string_view reported = Reported(record->d_name);
      ExamineAt(dir.get(), record->d_name, reported, e);
      // An entry removed between the directory read and the fstatat is left out.
      if (e.found) Format(reported, e, out);
    }
  }
}

void FloorListing(const std::string& path, std::string& out) {
  out.clear();
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  AppendFloorListing(path.c_str(), out, buffer.get(), kReadSize);
}

void FloorListingInodeOrder(const std::string& path, std::string& out) {
  out.clear();
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  std::vector<std::pair<ino64_t, std::size_t>> order;
  std::vector<std::string> names;
  for (;;) {
    const ssize_t n = ::getdents64(dir.get(), buffer.get(), kReadSize);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += record->d_reclen;
      // names.size() is taken before the name is added, so it is that name's own index.
      order.emplace_back(record->d_ino, names.size());
      names.emplace_back(record->d_name);
    }
  }
  std::sort(order.begin(), order.end());
  // Results are stored by read index: with inodes 30, 10, 20 the entries are examined as 1, 2, 0
  // but still formatted as 0, 1, 2.
  std::vector<Examined> examined(names.size());
  for (const auto& [inode, index] : order) {
    ExamineAt(dir.get(), names[index].c_str(), Reported(names[index].c_str()), examined[index]);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (examined[i].found) Format(Reported(names[i].c_str()), examined[i], out);
  }
}

}  // namespace orvane::bench
