#include "byte_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace brevanta {

// The one place that knows how this platform names, opens, reads, writes and
// closes files and talks to its console. File calls return -1 with errno set
// on failure, like POSIX.
namespace platform {

// Keeps each system call's count within what every platform accepts.
constexpr std::size_t max_call_size = std::size_t{1} << 30;

#ifdef _WIN32

// UTF-8 to UTF-16. With MB_ERR_INVALID_CHARS, bytes that are not UTF-8 give
// nothing; without it they become U+FFFD.
std::optional<std::wstring> utf16(std::string_view text, DWORD flags) {
  if (text.empty()) {
    return std::wstring();
  }
  const int text_size = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), text_size, nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), text_size, result.data(), size);
  return result;
}

// Names travel through the run as UTF-8 and reach Windows as UTF-16, so that
// a name in any script is the file the user gave. Bytes that are not UTF-8
// can name no Windows file.
std::optional<std::wstring> wide(std::string_view name) {
  return utf16(name, MB_ERR_INVALID_CHARS);
}

// A lone surrogate, which no UTF-8 can carry, becomes U+FFFD.
std::string utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int text_size = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), text_size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), text_size, result.data(), size, nullptr, nullptr);
  return result;
}

int open_wide(const std::string& path, int flags) {
  const std::optional<std::wstring> name = wide(path);
  if (!name) {
    errno = EILSEQ;
    return -1;
  }
  return _wopen(name->c_str(), flags, _S_IREAD | _S_IWRITE);
}

int open_for_reading(const std::string& path) {
  return open_wide(path, _O_RDONLY | _O_BINARY);
}

int create_for_writing(const std::string& path) {
  return open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY);
}

long read_some(int descriptor, std::uint8_t* bytes, std::size_t count) {
  return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, max_call_size)));
}

long write_some(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(std::min(count, max_call_size)));
}

int close_file(int descriptor) {
  return _close(descriptor);
}

std::filesystem::path file_path(const std::string& name) {
  return wide(name).value_or(std::wstring());
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Standard output. A console window is written in UTF-16, so that names show
// in their own characters whatever its code page; a pipe or a file gets the
// UTF-8 bytes. Lines end in CR LF either way.
class console_output_buffer : public std::streambuf {
 public:
  console_output_buffer()
      : handle_(GetStdHandle(STD_OUTPUT_HANDLE)), console_(is_console(handle_)) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pending_ += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }

  int sync() override {
    std::string text;
    for (const char c : pending_) {
      text += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    }
    pending_.clear();
    // In a console window, bytes that are not UTF-8 show as U+FFFD.
    const bool written =
        console_ ? write_console(utf16(text, 0).value_or(std::wstring())) : write_file(text);
    return written ? 0 : -1;
  }

 private:
  bool write_console(std::wstring_view text) {
    while (!text.empty()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
      if (!WriteConsoleW(handle_, text.data(), count, &written, nullptr) || written == 0) {
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  }

  bool write_file(std::string_view text) {
    while (!text.empty()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min(text.size(), max_call_size));
      if (!WriteFile(handle_, text.data(), count, &written, nullptr) || written == 0) {
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  }

  HANDLE handle_;
  bool console_;
  std::string pending_;
};

// Standard input. What is typed in a console window is read in UTF-16 and
// handed on as UTF-8, as is Ctrl+Z at the start of a line ending the input;
// a pipe or a file gives its bytes, which are taken as UTF-8.
class console_input_buffer : public std::streambuf {
 public:
  console_input_buffer() : handle_(GetStdHandle(STD_INPUT_HANDLE)), console_(is_console(handle_)) {}

 protected:
  int_type underflow() override {
    if (gptr() == egptr() && !(console_ ? read_console() : read_file())) {
      return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t block_size = 4096;

  bool read_console() {
    if (ended_) {
      return false;
    }
    std::wstring text(block_size, L'\0');
    if (held_ != 0) {
      text[0] = held_;
    }
    const std::size_t start = held_ != 0 ? 1 : 0;
    DWORD count = 0;
    if (!ReadConsoleW(handle_, text.data() + start, static_cast<DWORD>(block_size - start), &count,
                      nullptr) ||
        count == 0) {
      return false;
    }
    text.resize(start + count);
    held_ = 0;
    // The first half of a character cut at the block's end waits for its second half.
    if (IS_HIGH_SURROGATE(text.back())) {
      held_ = text.back();
      text.pop_back();
    }
    const std::size_t end_of_input = text.find(L'\x1a');
    if (end_of_input != std::wstring::npos) {
      text.resize(end_of_input);
      ended_ = true;
    }
    buffer_ = utf8(text);
    return set_area() || read_console();
  }

  bool read_file() {
    buffer_.resize(block_size);
    DWORD count = 0;
    if (!ReadFile(handle_, buffer_.data(), static_cast<DWORD>(block_size), &count, nullptr) ||
        count == 0) {
      return false;
    }
    buffer_.resize(count);
    // Windows editors often begin a UTF-8 file with a byte-order mark: it marks
    // the encoding and is no part of the name.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (first_read_ && std::string_view(buffer_).starts_with(byte_order_mark)) {
      buffer_.erase(0, byte_order_mark.size());
    }
    first_read_ = false;
    return set_area() || read_file();
  }

  bool set_area() {
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return !buffer_.empty();
  }

  HANDLE handle_;
  bool console_;
  bool ended_ = false;
  bool first_read_ = true;
  wchar_t held_ = 0;
  std::string buffer_;
};

#else

int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int create_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

// A name here is any string of bytes but the zero byte.
std::filesystem::path file_path(const std::string& name) {
  return name;
}

#endif

}  // namespace platform

#ifdef _WIN32

std::vector<std::string> command_line(int argc, char* argv[]) {
  // The narrow argv went through the ANSI code page, which lacks most scripts.
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(platform::utf8(wide_arguments[i]));
  }
  LocalFree(wide_arguments);
  return arguments;
}

std::istream& console_input() {
  static platform::console_input_buffer buffer;
  static std::istream stream(&buffer);
  return stream;
}

std::ostream& console_output() {
  static platform::console_output_buffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

#else

std::vector<std::string> command_line(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

std::istream& console_input() {
  return std::cin;
}

std::ostream& console_output() {
  return std::cout;
}

#endif

bool is_same_file(const std::string& first, const std::string& second) {
  std::error_code error;
  return std::filesystem::equivalent(platform::file_path(first), platform::file_path(second),
                                     error);
}

namespace {

// Gives the descriptor, or -1 with the error number in `error`. A path with a
// zero byte in it is refused: it would open a file under a shorter name.
int open_checked(const std::string& path, int (*open_file)(const std::string&), int& error) {
  if (path.find('\0') != std::string::npos) {
    error = EINVAL;
    return -1;
  }
  const int descriptor = open_file(path);
  error = descriptor < 0 ? errno : 0;
  return descriptor;
}

}  // namespace

// ---- block_buffer ----

block_buffer block_buffer::allocate(std::size_t size) {
  block_buffer buffer;
  // Left uninitialised, as every byte is written before it is read.
  buffer.storage_.reset(new std::uint8_t[size + page_size]);
  return buffer;
}

std::uint8_t* block_buffer::data() const {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
  // The spare page from allocate leaves room to round up: an address 16 bytes past a boundary
  // moves on by 4080, and the outer remainder turns a full 4096 into 0.
  return storage_.get() + ((page_size - address % page_size) % page_size);
}

// ---- input_stream ----

input_stream input_stream::open(const std::string& path) {
  input_stream stream;
  stream.descriptor_ = open_checked(path, platform::open_for_reading, stream.error_);
  if (stream.descriptor_ < 0) {
    stream.open_failed_ = true;
    stream.exhausted_ = true;
    return stream;
  }
  stream.buffer_ = block_buffer::allocate(input_block_size);
  return stream;
}

input_stream::input_stream(input_stream&& other) noexcept {
  *this = std::move(other);
}

input_stream& input_stream::operator=(input_stream&& other) noexcept {
  if (this != &other) {
    close();
    // The duty to close moves with the descriptor: the other stream is left with -1, which its
    // destructor skips.
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_ = other.error_;
    open_failed_ = other.open_failed_;
    exhausted_ = other.exhausted_;
    buffer_ = std::move(other.buffer_);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

input_stream::~input_stream() {
  close();
}

bool input_stream::fill_buffer() {
  if (exhausted_ || descriptor_ < 0) {
    return false;
  }
  const long count = platform::read_some(descriptor_, buffer_.data(), input_block_size);
  // Zero is the end of the file and leaves error_ at 0, which is how failed() tells it from a read
  // error.
  if (count <= 0) {
    if (count < 0) {
      error_ = errno;
    }
    exhausted_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(count);
  return true;
}

std::optional<std::uint8_t> input_stream::peek() {
  if (buffered() == 0 && !fill_buffer()) {
    return std::nullopt;
  }
  return buffer_.data()[begin_];
}

std::span<const std::uint8_t> input_stream::read_some(std::size_t limit) {
  if (limit == 0 || (buffered() == 0 && !fill_buffer())) {
    return {};
  }
  const std::size_t count = std::min(limit, buffered());
  const std::span<const std::uint8_t> bytes(buffer_.data() + begin_, count);
  // Only the position moves; the returned bytes stay in the block until a later refill overwrites
  // them.
  begin_ += count;
  return bytes;
}

void input_stream::close() {
  if (descriptor_ >= 0) {
    platform::close_file(descriptor_);
    descriptor_ = -1;
  }
  exhausted_ = true;
  begin_ = end_ = 0;
}

// ---- output_stream ----

output_stream output_stream::create(const std::string& path) {
  output_stream stream;
  stream.descriptor_ = open_checked(path, platform::create_for_writing, stream.error_);
  if (stream.descriptor_ < 0) {
    return stream;
  }
  stream.buffer_ = block_buffer::allocate(output_block_size);
  return stream;
}

output_stream::output_stream(output_stream&& other) noexcept {
  *this = std::move(other);
}

output_stream& output_stream::operator=(output_stream&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_ = other.error_;
    buffer_ = std::move(other.buffer_);
    filled_ = std::exchange(other.filled_, 0);
  }
  return *this;
}

output_stream::~output_stream() {
  close();
}

bool output_stream::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const long count = platform::write_some(descriptor_, bytes.data(), bytes.size());
    if (count <= 0) {
      // A write that moves nothing without an error would loop forever; call it a full device.
      error_ = count < 0 ? errno : ENOSPC;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

bool output_stream::flush() {
  if (descriptor_ < 0 || error_ != 0) {
    return false;
  }
  const std::span<const std::uint8_t> pending(buffer_.data(), filled_);
  // Reset before the write: if that fails, the error stops the stream and the pending bytes are
  // not tried again.
  filled_ = 0;
  return write_through(pending);
}

bool output_stream::write(std::span<const std::uint8_t> bytes) {
  if (descriptor_ < 0 || error_ != 0) {
    return false;
  }
  // Pending bytes go out first to keep the order: with 60000 held, 10000 more would pass 65536, so
  // the buffer is flushed and then holds just the new ones. A whole block behind pending bytes
  // passes it too, so the direct write below starts with an empty buffer.
  if (filled_ + bytes.size() > output_block_size && !flush()) {
    return false;
  }
  // Whole blocks skip the buffer: copying them into it first would gain nothing.
  if (bytes.size() >= output_block_size) {
    return write_through(bytes);
  }
  std::memcpy(buffer_.data() + filled_, bytes.data(), bytes.size());
  filled_ += bytes.size();
  return true;
}

bool output_stream::write_repeated(std::uint8_t value, std::uint64_t count) {
  if (descriptor_ < 0 || error_ != 0) {
    return false;
  }
  while (count > 0) {
    if (filled_ == output_block_size && !flush()) {
      return false;
    }
    const auto run =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, output_block_size - filled_));
    std::memset(buffer_.data() + filled_, value, run);
    filled_ += run;
    count -= run;
  }
  return true;
}

bool output_stream::close() {
  if (descriptor_ < 0) {
    return error_ == 0;
  }
  const bool written = error_ == 0 && flush();
  platform::close_file(descriptor_);
  descriptor_ = -1;
  return written;
}

// ---- whole transfers ----

transfer read_exactly(input_stream& from, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto chunk = from.read_some(bytes.size());
    // More bytes are still wanted here, so an empty chunk means the end or a failure; what was
    // read before stays in the caller's memory.
    if (chunk.empty()) {
      return from.failed() ? transfer::input_failed : transfer::input_ended;
    }
    std::memcpy(bytes.data(), chunk.data(), chunk.size());
    bytes = bytes.subspan(chunk.size());
  }
  return transfer::complete;
}

transfer copy_bytes(input_stream& from, output_stream& to, std::uint64_t count) {
  while (count > 0) {
    // The minimum is taken in 64 bits before the cast, so a count too large for size_t is not cut
    // short.
    const auto chunk =
        from.read_some(static_cast<std::size_t>(std::min<std::uint64_t>(count, input_block_size)));
    if (chunk.empty()) {
      return from.failed() ? transfer::input_failed : transfer::input_ended;
    }
    if (!to.write(chunk)) {
      return transfer::output_failed;
    }
    count -= chunk.size();
  }
  return transfer::complete;
}

}  // namespace brevanta
