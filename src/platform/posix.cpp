// POSIX systems, and the web page's in-memory file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "platform/platform.hpp"

namespace brevanta::platform {

// PATH_MAX counts the zero byte that ends a path.
const std::size_t longest_name = PATH_MAX - 1;

// A name here is any string of bytes but the zero byte.
int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

int check_readable(int) {
  return 0;
}

int open_existing_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

bool is_disk_file(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::string replaced_name(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return path;
  }
  // A link that leads nowhere is replaced itself.
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) {
    return path;
  }
  std::string result = target;
  std::free(target);
  return result;
}

namespace {

// ---- what an interrupt removes, set before any interrupt can come ----

// Every signal that ends a process by default and can be caught: Ctrl-C and
// Ctrl-\, a kill, a closed terminal, a reader of the lines gone (`| head -1`),
// timers and limits. Only SIGKILL (and a power cut) can leave the file behind.
constexpr std::array interrupts = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGPIPE,
                                   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
std::string created_file;
std::string interrupted_text;
volatile std::sig_atomic_t armed = 0;
std::array<struct sigaction, interrupts.size()> earlier_actions{};
std::array<bool, interrupts.size()> handled{};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : interrupts) {
    sigaddset(&set, signal);
  }
  return set;
}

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
    ::unlink(created_file.c_str());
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

void arm(const std::string& created, const std::string& interrupted_line) {
  created_file = created;
  interrupted_text = interrupted_line + "\n";
  armed = 1;
  for (std::size_t i = 0; i < interrupts.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = end_interrupted;
    action.sa_mask = interrupt_set();
    ::sigaction(interrupts[i], nullptr, &earlier_actions[i]);
    // An interrupt ignored by whoever started the run (nohup, a script's
    // background job) stays ignored.
    handled[i] = earlier_actions[i].sa_handler != SIG_IGN;
    if (handled[i]) {
      ::sigaction(interrupts[i], &action, nullptr);
    }
  }
}

void disarm() {
  if (armed == 0) {
    return;
  }
  armed = 0;
  for (std::size_t i = 0; i < interrupts.size(); ++i) {
    if (handled[i]) {
      ::sigaction(interrupts[i], &earlier_actions[i], nullptr);
    }
  }
}

// The seed of this process's names of its own.
std::uint64_t name_seed() {
  static const std::uint64_t seed =
      static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

}  // namespace

int create_beside(const std::string& path, int like, const std::string& interrupted_line,
                  std::string& created) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const std::string name =
        folder + ".brevanta-dol-" + unique_name_part(name_seed(), attempt) + ".tmp";
    const interrupts_held held;
    // The permissions of any new file: the umask decides.
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return -1;
    }
    struct stat status {};
    if (like >= 0 && ::fstat(like, &status) == 0) {
      ::fchmod(descriptor, status.st_mode & 0777);
    }
    created = name;
    arm(created, interrupted_line);
    return descriptor;
  }
  errno = EEXIST;
  return -1;
}

int give_name(const std::string& created, const std::string& path) {
  int result;
  {
    const interrupts_held held;
    result = ::rename(created.c_str(), path.c_str());
    if (result == 0) {
      disarm();
    }
  }
  if (result != 0) {
    return -1;
  }
  // The new name on the disk too, as far as the folder can say.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  return 0;
}

void remove_created(const std::string& created) {
  const interrupts_held held;
  ::unlink(created.c_str());
  disarm();
}

int sync_file(int descriptor) {
  return ::fsync(descriptor);
}

int empty_file(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return -1;
  }
  // A device or a pipe has no length to cut, as opening with O_TRUNC would find.
  return S_ISREG(status.st_mode) ? ::ftruncate(descriptor, 0) : 0;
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

file_identity identity_in(const struct stat& status) {
  return file_identity{.volume = static_cast<std::uint64_t>(status.st_dev),
                       .file_low = static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<file_identity> identity_of(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return std::nullopt;
  }
  return identity_in(status);
}

bool same_file(const file_identity& first, const file_identity& second) {
  return first.volume == second.volume && first.file_high == second.file_high &&
         first.file_low == second.file_low;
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

standard_files standard_stream_files() {
  return {.input = identity_of(STDIN_FILENO),
          .output = identity_of(STDOUT_FILENO),
          .error = identity_of(STDERR_FILENO)};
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
