// POSIX systems, and the web page's in-memory file system.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

#include "platform/platform.hpp"

namespace brevanta::platform {

// PATH_MAX counts the zero byte that ends a path.
const std::size_t longest_name = PATH_MAX - 1;

// A name here is any string of bytes but the zero byte.
int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int check_readable(int) {
  return 0;
}

int open_existing_for_writing(const std::string& path) {
  // Read access too, where the file allows it, so that its bytes can be
  // compared with an input's; a file this user may not read is no input.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor >= 0 || errno != EACCES) {
    return descriptor;
  }
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

bool is_disk_file(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string replaced_name(const std::string& path) {
  // Each link's target in turn, a dangling one's included, as many as the
  // system itself follows.
  constexpr int most_links = 40;
  std::string name = path;
  std::array<char, PATH_MAX> target{};
  for (int i = 0; i < most_links; ++i) {
    const ssize_t size = ::readlink(name.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) == target.size()) {
      return name;
    }
    const std::string_view leads_to(target.data(), static_cast<std::size_t>(size));
    name =
        leads_to.starts_with('/') ? std::string(leads_to) : folder_of(name) + std::string(leads_to);
  }
  return path;
}

namespace {

// ---- the file of the run's own, and what an interrupt does with it ----

// Every signal whose default ends a process and that can be caught. Only
// SIGKILL (and a power cut) can end the run without the handler; a file
// without a name is gone even then. SIGXFSZ is ignored while the DOL is
// written, so that a file-size limit fails the write as "File too large".
constexpr std::array listed_interrupts = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// Signals are numbered below this on every system the tool is built for.
constexpr int signal_count = 65;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : listed_interrupts) {
    sigaddset(&set, signal);
  }
#if defined(SIGRTMIN)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && signal < signal_count; ++signal) {
    sigaddset(&set, signal);
  }
#endif
  return set;
}

// What the handler finds; set while interrupts are held.
int folder_descriptor = -1;
std::array<char, PATH_MAX> created_name{};  // in the folder; empty for a file without a name
std::string replaced;                       // the name, in the folder, that the file takes
std::string interrupted_text;
volatile std::sig_atomic_t armed = 0;
std::array<struct sigaction, signal_count> earlier_actions{};
std::array<bool, signal_count> handled{};
struct sigaction earlier_size_limit {};

// Holds interrupts back while the run changes what they find.
class interrupts_held {
 public:
  interrupts_held() {
    const sigset_t set = interrupt_set();
    ::sigprocmask(SIG_BLOCK, &set, &before_);
  }
  interrupts_held(const interrupts_held&) = delete;
  interrupts_held& operator=(const interrupts_held&) = delete;
  ~interrupts_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Only calls that are safe in a signal handler.
extern "C" void end_interrupted(int signal) {
  if (armed != 0) {
    if (created_name[0] != '\0') {
      ::unlinkat(folder_descriptor, created_name.data(), 0);
    }
    const char* text = interrupted_text.data();
    std::size_t left = interrupted_text.size();
    while (left > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, text, left);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        break;
      }
      text += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  // Ended by the signal itself, so that the shell shows 128 plus its number
  // (130 for Ctrl+C) and a script's loop stops as it does for any program.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Called with interrupts held.
void arm(const std::string& interrupted_line) {
  interrupted_text = interrupted_line + "\n";
#if defined(__linux__)
  // A stack of its own for the handler, so that an overflow of the run's
  // stack (SIGSEGV) still removes the file.
  alignas(16) static std::array<char, 64 * 1024> handler_stack{};
  stack_t stack{};
  stack.ss_sp = handler_stack.data();
  stack.ss_size = handler_stack.size();
  ::sigaltstack(&stack, nullptr);
#endif
  const sigset_t set = interrupt_set();
  for (int signal = 1; signal < signal_count; ++signal) {
    if (sigismember(&set, signal) != 1) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = end_interrupted;
    action.sa_mask = set;
    action.sa_flags = SA_ONSTACK;
    ::sigaction(signal, nullptr, &earlier_actions[signal]);
    // An interrupt ignored by whoever started the run (nohup, a script's
    // background job) stays ignored.
    handled[signal] = earlier_actions[signal].sa_handler != SIG_IGN;
    if (handled[signal]) {
      ::sigaction(signal, &action, nullptr);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &earlier_size_limit);
  armed = 1;
}

// Called with interrupts held: one that came meanwhile finds the earlier action.
void disarm() {
  if (armed == 0) {
    return;
  }
  armed = 0;
  for (int signal = 1; signal < signal_count; ++signal) {
    if (handled[signal]) {
      ::sigaction(signal, &earlier_actions[signal], nullptr);
      handled[signal] = false;
    }
  }
  ::sigaction(SIGXFSZ, &earlier_size_limit, nullptr);
}

// An interrupt that came while the DOL took its name came too late to stop
// it: the run ends as made, and says so.
void drop_held_interrupts() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) {
    return;
  }
  const sigset_t interrupts = interrupt_set();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal = 1; signal < signal_count; ++signal) {
    if (sigismember(&pending, signal) != 1 || sigismember(&interrupts, signal) != 1) {
      continue;
    }
    struct sigaction earlier {};
    ::sigaction(signal, &ignore, &earlier);  // discards it
    ::sigaction(signal, &earlier, nullptr);
  }
}

void close_folder() {
  if (folder_descriptor >= 0) {
    ::close(folder_descriptor);
    folder_descriptor = -1;
  }
}

// The seed of this process's names of its own.
std::uint64_t name_seed() {
  static const std::uint64_t seed =
      static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

// Opens the folder that the name is in, to work in it by its descriptor, so
// that a folder moved or renamed meanwhile strands nothing. A folder that
// may not be read is still worked in, but cannot be put on the disk.
int open_folder(const std::string& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  const int descriptor = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
  if (descriptor < 0 && errno == EACCES) {
    return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
#endif
  return descriptor;
}

// A file without a name, in the folder, where its file system has them and
// the system can give it a name later; -1 otherwise.
int create_unnamed(int folder) {
#if defined(__linux__) && defined(O_TMPFILE)
  const int descriptor = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return -1;
  }
  // Its name is given through /proc, which a few machines lack.
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  if (::faccessat(AT_FDCWD, link.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
#else
  (void)folder;
  return -1;
#endif
}

// What belongs to the replaced file, as far as this user may give it: owner
// and group, extended attributes (the ACLs among them), and the mode last,
// since a change of owner clears the set-user-ID bits.
void take_over(int descriptor, int like) {
  struct stat status {};
  if (like < 0 || ::fstat(like, &status) != 0) {
    return;
  }
  if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
    // Another user's file: at least its group, where this user is in it.
    [[maybe_unused]] const int ignored =
        ::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid);
  }
#if defined(__linux__)
  // The system's largest list and value, whatever the file holds.
  constexpr std::size_t most_bytes = 64 * 1024;
  const auto names = std::make_unique<char[]>(most_bytes);
  const auto value = std::make_unique<char[]>(most_bytes);
  const ssize_t listed = ::flistxattr(like, names.get(), most_bytes);
  for (ssize_t at = 0; at < listed;) {
    const char* name = names.get() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const ssize_t size = ::fgetxattr(like, name, value.get(), most_bytes);
    if (size >= 0) {
      ::fsetxattr(descriptor, name, value.get(), static_cast<std::size_t>(size), 0);
    }
  }
#endif
  ::fchmod(descriptor, status.st_mode & 07777);
}

}  // namespace

int create_beside(const std::string& path, int like, const std::string& interrupted_line) {
  const interrupts_held held;
  close_folder();
  folder_descriptor = open_folder(folder_of(path));
  if (folder_descriptor < 0) {
    return -1;
  }
  replaced = path.substr(folder_of(path).size());
  int descriptor = create_unnamed(folder_descriptor);
  created_name[0] = '\0';
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; descriptor < 0 && attempt < attempts; ++attempt) {
    const std::string name = ".brevanta-dol-" + unique_name_part(name_seed(), attempt) + ".tmp";
    // The permissions of any new file: the umask decides.
    descriptor =
        ::openat(folder_descriptor, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      std::memcpy(created_name.data(), name.c_str(), name.size() + 1);
    } else if (errno != EEXIST) {
      const int error = errno;
      close_folder();
      errno = error;
      return -1;
    }
  }
  if (descriptor < 0) {
    close_folder();
    errno = EEXIST;
    return -1;
  }
  take_over(descriptor, like);
  arm(interrupted_line);
  return descriptor;
}

namespace {

// Gives the file its name in the folder: a file without a name gets one
// beside it first, unless the name is free.
int name_in_folder(int descriptor) {
  if (created_name[0] == '\0') {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    if (::linkat(AT_FDCWD, link.c_str(), folder_descriptor, replaced.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return 0;
    }
    if (errno != EEXIST) {
      return -1;
    }
    for (unsigned attempt = 0; created_name[0] == '\0'; ++attempt) {
      const std::string name =
          ".brevanta-dol-" + unique_name_part(name_seed(), attempt + 1000) + ".tmp";
      if (::linkat(AT_FDCWD, link.c_str(), folder_descriptor, name.c_str(), AT_SYMLINK_FOLLOW) ==
          0) {
        std::memcpy(created_name.data(), name.c_str(), name.size() + 1);
      } else if (errno != EEXIST || attempt == 100) {
        return -1;
      }
    }
  }
  if (::renameat(folder_descriptor, created_name.data(), folder_descriptor, replaced.c_str()) !=
      0) {
    return -1;
  }
  created_name[0] = '\0';
  return 0;
}

// Whether a failed fsync of a folder only says that its file system keeps
// folders on the disk in its own way.
bool folder_sync_unsupported(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EBADF;
}

}  // namespace

int give_name(int descriptor) {
  int result = 0;
  int error = 0;
  {
    const interrupts_held held;
    result = name_in_folder(descriptor) == 0 ? 0 : -1;
    error = errno;
    if (result == 0) {
      disarm();
      // The new name on the disk too: a folder that cannot be put there
      // fails the run, which cannot promise the DOL.
      if (::fsync(folder_descriptor) != 0 && !folder_sync_unsupported(errno)) {
        result = named_but_not_on_disk;
        error = errno;
      }
      drop_held_interrupts();
    }
    ::close(descriptor);
    if (result != -1 || created_name[0] == '\0') {
      close_folder();
    }
  }
  if (result == -1) {
    remove_created(-1);
  }
  errno = error;
  return result;
}

void remove_created(int descriptor) {
  const interrupts_held held;
  if (descriptor >= 0) {
    ::close(descriptor);
  }
  if (armed != 0 && created_name[0] != '\0') {
    ::unlinkat(folder_descriptor, created_name.data(), 0);
    created_name[0] = '\0';
  }
  disarm();
  close_folder();
}

int sync_file(int descriptor) {
  return ::fsync(descriptor);
}

long read_some(int descriptor, std::uint8_t* bytes, std::size_t count) {
  ssize_t result;
  do {
    result = ::read(descriptor, bytes, std::min(count, max_call_size));
  } while (result < 0 && errno == EINTR);
  return static_cast<long>(result);
}

long read_at(int descriptor, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  ssize_t result;
  do {
    result = ::pread(descriptor, bytes, std::min(count, max_call_size), static_cast<off_t>(offset));
  } while (result < 0 && errno == EINTR);
  return static_cast<long>(result);
}

std::optional<std::uint64_t> size_of(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

long write_some(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  ssize_t result;
  do {
    result = ::write(descriptor, bytes, std::min(count, max_call_size));
  } while (result < 0 && errno == EINTR);
  return static_cast<long>(result);
}

int close_file(int descriptor) {
  return ::close(descriptor);
}

namespace {

// FUSE's magic number: a file system in user space, whose inodes may stand
// for names rather than files (exFAT and FAT drivers give each spelling of a
// name on a card an inode of its own).
constexpr long fuse_file_system = 0x65735546;

// A terminal, whatever name it was opened by (/dev/tty, /dev/pts/N): the
// device itself.
std::optional<std::uint64_t> terminal_device(int descriptor, const struct stat& status) {
#if defined(__linux__) && defined(TIOCGDEV)
  unsigned int device = 0;
  if (S_ISCHR(status.st_mode) && ::isatty(descriptor) == 1 &&
      ::ioctl(descriptor, TIOCGDEV, &device) == 0) {
    return device;
  }
#else
  (void)descriptor;
  (void)status;
#endif
  return std::nullopt;
}

}  // namespace

std::optional<file_identity> identity_of(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return std::nullopt;
  }
  file_identity identity{.volume = static_cast<std::uint64_t>(status.st_dev),
                         .file_low = static_cast<std::uint64_t>(status.st_ino)};
  if (const std::optional<std::uint64_t> terminal = terminal_device(descriptor, status)) {
    // No volume has a device number as its own: terminals stand apart.
    identity = {.volume = 0, .file_high = 1, .file_low = *terminal};
  }
  if (S_ISREG(status.st_mode)) {
    struct statfs file_system {};
    identity.by_name = ::fstatfs(descriptor, &file_system) == 0 &&
                       static_cast<long>(file_system.f_type) == fuse_file_system;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                        static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  }
  return identity;
}

bool same_file(const file_identity& first, const file_identity& second) {
  return first.volume == second.volume && first.file_high == second.file_high &&
         first.file_low == second.file_low;
}

bool may_be_one_file(const file_identity& first, const file_identity& second) {
  return (first.by_name || second.by_name) && first.volume == second.volume &&
         first.size == second.size && first.modified == second.modified;
}

void open_closed_standard_streams() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor: this one, as those before it are open.
    const int null_device = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_device >= 0 && null_device != stream) {
      ::dup2(null_device, stream);
      ::close(null_device);
    }
  }
}

void take_interrupts() {}

namespace {

// A stream into the null device keeps nothing, so the DOL may go there too.
std::optional<file_identity> stream_identity(int stream) {
  struct stat status {};
  if (::fstat(stream, &status) == 0 && S_ISCHR(status.st_mode)) {
#if defined(__linux__)
    if (status.st_rdev == makedev(1, 3)) {
      return std::nullopt;
    }
#endif
  }
  return identity_of(stream);
}

}  // namespace

standard_files standard_stream_files() {
  return {.input = stream_identity(STDIN_FILENO),
          .output = stream_identity(STDOUT_FILENO),
          .error = stream_identity(STDERR_FILENO)};
}

std::string error_text(int error) {
  return std::strerror(error);
}

std::vector<std::string> command_line(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal stays open after the run.
bool console_window_is_ours() {
  return false;
}

void wait_for_enter() {}

std::istream& console_input() {
  return std::cin;
}

std::ostream& console_output() {
  return std::cout;
}

}  // namespace brevanta::platform
