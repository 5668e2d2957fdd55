// waiting_fs: a read-only FUSE view of a source tree whose every metadata call (lookup
// and getattr, readdir, readlink) waits a set number of microseconds first, as a
// network file system or a busy disk array does. It serves many calls at once.
// With --hang PATH, opening the directory at PATH within it ("/" for its root) never
// answers (for tests of a file system that stops answering); with --log FILE, each
// directory opened is noted there, one path a line; with --peak FILE, each new peak of
// calls waiting at once is added there, one number a line. It mounts itself (root
// only) and stays in the foreground until unmounted.
//
// Lookups within one directory run in parallel, as on a network file system: libfuse
// 3.14 never passes the kernel's parallel directory operations on, whatever the file
// system wants, so without help the kernel would take one lookup per directory at a
// time. The reply to the kernel's INIT is amended on its way out to grant them.
// Answers stay cached in the kernel as an NFS client keeps them: attributes and names
// by their timeouts, a directory's contents once read to its end (the replies to
// OPENDIR are amended to ask for that, which libfuse's high-level API drops).
//
// usage: waiting_fs SOURCE MOUNTPOINT [--delay-us N] [--hang PATH] [--log FILE] [--peak FILE]
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

struct Options {
  std::string source;
  std::chrono::microseconds delay{300};
  std::string hang;
  FILE* log = nullptr;
  FILE* peak = nullptr;
};

std::atomic<int> waiting{0};
std::atomic<int> peak_waiting{0};

const Options& Settings() { return *static_cast<const Options*>(fuse_get_context()->private_data); }

std::string Source(const char* path) { return Settings().source + path; }

void NotePeak(int now) {
  int peak = peak_waiting.load();
  while (now > peak && !peak_waiting.compare_exchange_weak(peak, now)) {
  }
  if (now <= peak || Settings().peak == nullptr) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(Settings().peak, "%d\n", now);
  std::fflush(Settings().peak);
}

void Wait() {
  NotePeak(++waiting);
  std::this_thread::sleep_for(Settings().delay);
  --waiting;
}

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

// The kernel's INIT request, whether it offered parallel directory operations, and the
// OPENDIR requests not yet answered.
std::atomic<std::uint64_t> init_unique{0};
std::atomic<bool> parallel_offered{false};
std::mutex opendir_mutex;
std::unordered_set<std::uint64_t> opendir_uniques;

ssize_t Request(int fd, void* buffer, size_t size, void*) {
  const ssize_t n = ::read(fd, buffer, size);
  if (n >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
    const auto* header = static_cast<const fuse_in_header*>(buffer);
    if (header->opcode == FUSE_INIT && n >= static_cast<ssize_t>(sizeof(fuse_in_header) + sizeof(fuse_init_in))) {
      const auto* init = reinterpret_cast<const fuse_init_in*>(header + 1);
      parallel_offered = (init->flags & FUSE_PARALLEL_DIROPS) != 0;
      init_unique = header->unique;
    } else if (header->opcode == FUSE_OPENDIR) {
      std::lock_guard lock(opendir_mutex);
      opendir_uniques.insert(header->unique);
    }
  }
  return n;
}

ssize_t Reply(int fd, iovec* parts, int count, void*) {
  if (count >= 1 && parts[0].iov_len >= sizeof(fuse_out_header)) {
    const auto* header = static_cast<const fuse_out_header*>(parts[0].iov_base);
    const bool answered = header->error == 0 && count >= 2;
    if (answered && parallel_offered && header->unique == init_unique.load() &&
        parts[1].iov_len >= sizeof(fuse_init_out)) {
      static_cast<fuse_init_out*>(parts[1].iov_base)->flags |= FUSE_PARALLEL_DIROPS;
    }
    bool opendir = false;
    {
      std::lock_guard lock(opendir_mutex);
      opendir = opendir_uniques.erase(header->unique) != 0;
    }
    if (opendir && answered && parts[1].iov_len >= sizeof(fuse_open_out)) {
      static_cast<fuse_open_out*>(parts[1].iov_base)->open_flags |= FOPEN_CACHE_DIR | FOPEN_KEEP_CACHE;
    }
  }
  return ::writev(fd, parts, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: waiting_fs SOURCE MOUNTPOINT [--delay-us N] [--hang PATH] [--log FILE] [--peak FILE]\n");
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
    } else if (flag == "--log" || flag == "--peak") {
      FILE*& file = flag == "--log" ? options.log : options.peak;
      file = std::fopen(argv[i + 1], "ae");
      if (file == nullptr) {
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
  std::vector<char*> args = {argv[0]};
  fuse_args fuse_arguments = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
  fuse* fs = fuse_new(&fuse_arguments, &operations, sizeof operations, &options);
  if (fs == nullptr) return 1;
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    std::perror("/dev/fuse");
    return 1;
  }
  const std::string data = "fd=" + std::to_string(device) +
                           ",rootmode=40000,user_id=0,group_id=0,default_permissions,max_read=131072";
  if (::mount("waiting_fs", argv[2], "fuse.waiting_fs", MS_RDONLY | MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  fuse_session* session = fuse_get_session(fs);
  const fuse_custom_io io{.writev = Reply, .read = Request, .splice_receive = nullptr, .splice_send = nullptr};
  if (fuse_session_custom_io(session, &io, device) != 0 || fuse_set_signal_handlers(session) != 0) return 1;
  fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, 64);
  fuse_loop_cfg_set_idle_threads(loop, 64);
  const int status = fuse_loop_mt(fs, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_remove_signal_handlers(session);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
