// POSIX systems, and the web page's in-memory file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#include "platform.hpp"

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

namespace {

std::optional<file_identity> regular_file_identity(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return identity_in(status);
}

}  // namespace

standard_files standard_stream_files() {
  return {.input = regular_file_identity(STDIN_FILENO),
          .output = regular_file_identity(STDOUT_FILENO),
          .error = regular_file_identity(STDERR_FILENO)};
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
