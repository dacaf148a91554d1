// Buffered binary files: read from the first byte to the end, or written from empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/byte_io.hpp"
#include "intake/archive.hpp"
#include "platform/platform.hpp"

namespace brevanta {

// Each stream holds one buffer of a fixed size, whatever the size of its file.
// Reads fill a large block, since every segment byte passes through one; the
// output buffer only gathers the small writes, larger ones go straight out.
inline constexpr std::size_t input_block_size = 512 * 1024;
inline constexpr std::size_t output_block_size = 64 * 1024;

// One block of a stream, starting on a page boundary: the system copies
// between such a block and a file's cached pages markedly faster.
class block_buffer {
 public:
  static block_buffer allocate(std::size_t size);
  std::uint8_t* data() const;

 private:
  static constexpr std::size_t page_size = 4096;
  std::unique_ptr<std::uint8_t[]> storage_;
};

class output_stream;

class input_stream {
 public:
  input_stream() = default;  // a stream with no file: it reads as empty

  // Opens `path` for binary reading. On failure the stream is not open and
  // error() holds the system's error number. A file that the system may not
  // read (platform::check_readable) is open but failed, and is never read.
  static input_stream open(const std::string& path);

  input_stream(input_stream&& other) noexcept;
  input_stream& operator=(input_stream&& other) noexcept;
  ~input_stream();

  bool is_open() const { return descriptor_ >= 0; }
  // The system's error number of a failed open or read; 0 while none failed.
  int error() const { return error_; }
  // True once a read failed; reaching the end of the file is no failure.
  bool failed() const { return error_ != 0 && !open_failed_; }

  // The next byte without consuming it; nothing at the end or after a failure.
  std::optional<std::uint8_t> peek();
  // Consumes and returns up to `limit` bytes, at least one unless the file has
  // ended or a read failed. The bytes stay valid until the next call.
  std::span<const std::uint8_t> read_some(std::size_t limit);

  void close();

 private:
  bool fill_buffer();
  std::size_t buffered() const { return end_ - begin_; }
  friend std::optional<platform::file_identity> identity_of(const input_stream& input);
  friend std::optional<archive_source> random_access_of(const input_stream& input);
  friend bool is_same_file(const input_stream& input, const output_stream& output);

  int descriptor_ = -1;
  int error_ = 0;
  bool open_failed_ = false;
  bool exhausted_ = false;  // the end was found or a read failed: nothing more is read
  block_buffer buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class output_stream {
 public:
  output_stream() = default;  // a stream with no file: every write fails

  // Opens the output under `name`, which it takes only once whole. A file
  // that has the name now is opened for writing without a byte of it
  // changing, so that identity_of tells which file it is (none when no file
  // has the name); begin() then starts the writing. On failure error() holds
  // the system's error number.
  static output_stream open_whole(const std::string& name);

  output_stream(output_stream&& other) noexcept;
  output_stream& operator=(output_stream&& other) noexcept;
  ~output_stream();

  bool is_open() const { return descriptor_ >= 0; }
  int error() const { return error_; }

  // Each returns false once the stream has failed; nothing is written after that.
  bool write(std::span<const std::uint8_t> bytes);
  bool write_repeated(std::uint8_t value, std::uint64_t count);
  bool flush();

  // After open_whole: a device or a pipe of that name is written straight;
  // for any other name the bytes go into a file of the run's own in its
  // folder, which an interrupt removes, printing `interrupted_line`
  // (platform::create_beside). False, with error(), when that file could not
  // be made; folder_refused() then tells whether the folder is to blame.
  bool begin(const std::string& interrupted_line);
  // After a begin() that failed: whether the folder may not be written (no
  // permission, a read-only disk), and its name as given, empty for the
  // working directory.
  bool folder_refused() const { return folder_refused_; }
  const std::string& folder() const { return folder_; }

  // Writes out what is pending, then closes; false if that write or the
  // close failed. A file of the run's own is put on its disk instead, and
  // stays open for give_name().
  bool close();

  // After a close() that wrote every byte: gives the file of the run's own
  // its name, replacing a file that had it. False, with error(), when it
  // could not; has_name() then tells whether it took the name all the same
  // (the folder could not be put on the disk), or was removed.
  bool give_name();
  bool has_name() const { return named_; }
  // Removes the file of the run's own unless it was given its name: a file
  // that had the name keeps its bytes.
  void discard();

 private:
  bool write_through(std::span<const std::uint8_t> bytes);
  friend std::optional<platform::file_identity> identity_of(const output_stream& output);
  friend bool is_same_file(const input_stream& input, const output_stream& output);

  int descriptor_ = -1;
  int error_ = 0;
  block_buffer buffer_;
  std::size_t filled_ = 0;
  std::string name_;       // the name that open_whole's output takes when whole
  bool own_file_ = false;  // writing a file of the run's own, until it has the name or is removed
  bool named_ = false;     // the file of the run's own has taken the name
  bool folder_refused_ = false;
  std::string folder_;
};

// The streams as the core reads and writes them.
byte_source source_of(input_stream& stream);
dol_sink sink_of(output_stream& stream);

// The stream's file read at any offset, the stream's own reads left where
// they are: for a ROM in an archive, or a dump whose middle tells its
// layout. None when it is no file on a disk (a device, a pipe).
std::optional<archive_source> random_access_of(const input_stream& input);

// The file that the stream has open; none when it has none or the system cannot say.
std::optional<platform::file_identity> identity_of(const input_stream& input);
std::optional<platform::file_identity> identity_of(const output_stream& output);

// Whether the two streams have one file open, under whatever names, links,
// drives or letter cases they were opened by; false when either has none.
bool is_same_file(const input_stream& input, const output_stream& output);

}  // namespace brevanta
