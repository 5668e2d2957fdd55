// waiting_fs: a read-only FUSE view of a source tree whose every metadata call (lookup
// and getattr, readdir, readlink) waits a set number of microseconds first, as a
// network file system or a busy disk array does. It serves many calls at once.
// With --hang PATH, opening the directory at PATH within it ("/" for its root) never
// answers (for tests of a
// file system that stops answering); with --log FILE, each directory opened is noted
// there, one path a line. It stays in the foreground until unmounted.
//
// usage: waiting_fs SOURCE MOUNTPOINT [--delay-us N] [--hang PATH] [--log FILE]
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string source;
  std::chrono::microseconds delay{300};
  std::string hang;
  FILE* log = nullptr;
};

const Options& Settings() { return *static_cast<const Options*>(fuse_get_context()->private_data); }

std::string Source(const char* path) { return Settings().source + path; }

void Wait() { std::this_thread::sleep_for(Settings().delay); }

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  Wait();
  return ::lstat(Source(path).c_str(), st) == 0 ? 0 : -errno;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  Wait();
  const ssize_t n = ::readlink(Source(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int OpenDir(const char* path, fuse_file_info*) {
  if (FILE* log = Settings().log) {
    std::fprintf(log, "%s\n", path);
    std::fflush(log);
  }
  if (!Settings().hang.empty() && path == Settings().hang) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // never answers
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  Wait();
  DIR* dir = ::opendir(Source(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::open(Source(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const ssize_t n = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // Answers stay cached, as a network file system's attribute cache keeps them.
  config->entry_timeout = 600;
  config->attr_timeout = 600;
  config->negative_timeout = 600;
  config->use_ino = 1;
  return fuse_get_context()->private_data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: waiting_fs SOURCE MOUNTPOINT [--delay-us N] [--hang PATH] [--log FILE]\n");
    return 64;
  }
  Options options;
  options.source = argv[1];
  while (options.source.size() > 1 && options.source.back() == '/') options.source.pop_back();
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--delay-us") {
      options.delay = std::chrono::microseconds(std::strtoll(argv[i + 1], nullptr, 10));
    } else if (flag == "--hang") {
      options.hang = argv[i + 1];
    } else if (flag == "--log") {
      options.log = std::fopen(argv[i + 1], "ae");
      if (options.log == nullptr) {
        std::perror(argv[i + 1]);
        return 66;
      }
    } else {
      std::fprintf(stderr, "waiting_fs: unknown option %s\n", argv[i]);
      return 64;
    }
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.init = Init;
  std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                             const_cast<char*>("ro,default_permissions,max_threads=64,fsname=waiting_fs")};
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, &options);
}
