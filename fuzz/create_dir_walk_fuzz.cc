// Fuzz target: CreateDir's chain walk (WalkDirectoryChain) and share-prefix rule
// (CheckSharePrefix) against a recursive model written from the rule, both run on
// their own copy of the same simulated file system. The walk must make the same
// stat and mkdir calls in the same order and return the same error number, and
// hand every path over terminated in place; after a successful walk the path must
// be a directory.
//
// Input: a path (up to 300 bytes, so the model's recursion stays shallow), the
// directories and files that exist at start (prefixes of the path), and which
// mkdir call fails with which error.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/create_dir_walk.h"

namespace {

using orvane::DirectoryOps;

// Paths resolve component by component like the kernel's: empty components
// vanish, "." and ".." are plain names here (both sides see the same answers).
class SimulatedFs final : public DirectoryOps {
 public:
  struct Call {
    char op;  // 's' stat, 'm' mkdir
    std::string path;
    bool operator==(const Call&) const = default;
  };

  int StatDirectory(std::string_view path) override {
    Record('s', path);
    return Stat(path);
  }

  int MakeDirectory(std::string_view path) override {
    Record('m', path);
    const Resolved r = Resolve(path);
    if (r.error != 0) return r.error;
    if (r.key == "/" || dirs.count(r.key) || files.count(r.key)) return EEXIST;
    if (++mkdirs == fail_mkdir_at) return fail_errno;
    dirs.insert(r.key);
    return 0;
  }

  // The answer StatDirectory gives, without logging a call.
  int Stat(std::string_view path) const {
    const Resolved r = Resolve(path);
    if (r.error != 0) return r.error;
    if (r.key == "/" || dirs.count(r.key)) return 0;
    if (files.count(r.key)) return r.trailing_slash ? ENOTDIR : kNotDirectory;
    return ENOENT;
  }

  void AddDir(std::string_view path) { Add(path, false); }
  void AddFile(std::string_view path) { Add(path, true); }

  std::set<std::string> dirs;
  std::set<std::string> files;
  std::vector<Call> calls;
  // Set for the side under test: it must hand over every path terminated in place
  // (the system ops pass path.data() to the kernel as it is).
  bool paths_terminated = false;
  int mkdirs = 0;
  int fail_mkdir_at = -1;
  int fail_errno = 0;

 private:
  void Record(char op, std::string_view path) {
    if (paths_terminated && path.data()[path.size()] != '\0') {
      std::fprintf(stderr, "a path of %zu bytes handed over unterminated\n", path.size());
      std::abort();
    }
    calls.push_back({op, std::string(path)});
  }

  struct Resolved {
    int error = 0;  // ENOENT / ENOTDIR for the parent chain
    std::string key;
    bool trailing_slash = false;
  };

  static std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
      const std::size_t next = std::min(path.find('/', at), path.size());
      if (next > at) parts.emplace_back(path.substr(at, next - at));
      at = next + 1;
    }
    return parts;
  }

  Resolved Resolve(std::string_view raw) const {
    const std::string_view path = raw.substr(0, raw.find('\0'));  // what the system sees
    Resolved r;
    if (path.empty()) {
      r.error = ENOENT;
      return r;
    }
    r.trailing_slash = path.back() == '/';
    std::string key = path.front() == '/' ? "/" : "";
    const auto parts = Components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!key.empty() && key != "/") key += '/';
      key += parts[i];
      if (i + 1 == parts.size()) break;
      if (files.count(key)) r.error = ENOTDIR;
      else if (!dirs.count(key)) r.error = ENOENT;
      if (r.error != 0) return r;
    }
    r.key = key;
    return r;
  }

  void Add(std::string_view raw, bool file) {
    const std::string_view path = raw.substr(0, raw.find('\0'));
    if (path.empty()) return;
    std::string key = path.front() == '/' ? "/" : "";
    const auto parts = Components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!key.empty() && key != "/") key += '/';
      key += parts[i];
      if (files.count(key)) return;  // nothing lives below a file
      const bool last = i + 1 == parts.size();
      if (last && file && !dirs.count(key)) files.insert(key);
      if (!last || !file) dirs.insert(key);
    }
  }
};

// The walk as the rule states it: drop one trailing '/', stop at an empty path
// or an existing directory, give up when the parent is the path itself, else
// make the parent chain and then this level.
int ModelWalk(std::string_view d, DirectoryOps& ops) {
  std::string_view a = d;
  if (!a.empty() && a.back() == '/') a.remove_suffix(1);
  if (a.empty()) return 0;
  const int looked = ops.StatDirectory(a);
  if (looked == 0) return 0;
  const std::size_t slash = a.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : a.substr(0, slash + 1);
  // stat has failed here (a name with a trailing '/' that exists is a directory
  // or ENOTDIR); the walk reports that stat's error.
  if (parent == a) return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
  if (const int failed = ModelWalk(parent, ops); failed != 0) return failed;
  return ops.MakeDirectory(a);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The share-prefix rule with 1-based positions, as written.
int ModelShareCheck(std::string_view p, const SimulatedFs& fs) {
  const std::size_t n = p.size();
  if (n < 2 || !IsSeparator(p[0]) || !IsSeparator(p[1])) return 0;
  std::size_t i = 2;
  while (i < n && !IsSeparator(p[i])) ++i;  // p[i] is byte i+1
  ++i;
  while (i < n && !IsSeparator(p[i])) ++i;
  const std::string_view prefix = p.substr(0, i);
  const int looked = fs.Stat(prefix);
  if (looked == 0) return 0;
  if (prefix.size() > 2 && prefix.starts_with("//")) return 0;
  return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
}

[[noreturn]] void Mismatch(const char* what, std::string_view path) {
  std::fprintf(stderr, "%s for a path of %zu bytes\n", what, path.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string path = input.ConsumeRandomLengthString(300);
  SimulatedFs start;
  const int dirs = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < dirs; ++i) {
    start.AddDir(std::string_view(path).substr(0, input.ConsumeIntegralInRange<std::size_t>(0, path.size())));
  }
  const int files = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < files; ++i) {
    start.AddFile(std::string_view(path).substr(0, input.ConsumeIntegralInRange<std::size_t>(0, path.size())));
  }
  static constexpr int kErrors[] = {EACCES, ENOSPC, EROFS, ENAMETOOLONG};
  start.fail_mkdir_at = input.ConsumeIntegralInRange(0, 12);
  start.fail_errno = kErrors[input.ConsumeIntegralInRange(0, 3)];

  // CreateDir turns backslashes into '/' before walking; the walk sees only '/'.
  std::string walked = path;
  for (char& c : walked) if (c == '\\') c = '/';

  SimulatedFs impl = start;
  impl.paths_terminated = true;
  SimulatedFs model = start;
  const int got = orvane::WalkDirectoryChain(walked, impl);
  const int want = ModelWalk(walked, model);
  if (impl.calls != model.calls) Mismatch("stat/mkdir calls differ", walked);
  if (got != want) Mismatch("error numbers differ", walked);
  if (got == 0) {
    std::string_view a = walked;
    if (!a.empty() && a.back() == '/') a.remove_suffix(1);
    if (!a.empty() && impl.Stat(a) != 0) Mismatch("walk succeeded but no directory", walked);
  }

  SimulatedFs share = start;
  share.paths_terminated = true;
  if (orvane::CheckSharePrefix(path, share) != ModelShareCheck(path, start)) {
    Mismatch("share-prefix checks differ", path);
  }
  return 0;
}
