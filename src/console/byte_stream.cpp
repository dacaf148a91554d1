/*
 * Moves bytes between files and their callers through one page-aligned block per stream, and keeps
 * unfinished output away from its final name. Input goes from fill_buffer() to peek() and
 * read_some(), which lend out spans of the block. Output needs the order open_whole(), begin(),
 * writes, close(), give_name(): begin() allocates the block and may switch to a file of the run's
 * own, close() syncs that file and give_name() names it. An error stays in error_ and stops
 * further reads or writes. The functions at the end compare open files and wrap streams in
 * callbacks.
 */
#include "console/byte_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.hpp"

namespace brevanta {

namespace {

// Gives the descriptor, or -1 with the error number in `error`. A path with a
// zero byte in it is refused: it would open a file under a shorter name.
int open_checked(const std::string& path, int (*open_file)(const std::string&), int& error) {
  if (path.find('\0') != std::string::npos) {
    error = EINVAL;
    return -1;
  }
  const int descriptor = open_file(path);
  // errno means something only after a failure, so success stores an explicit 0 that callers can
  // test.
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

// Rounds the address up to the next multiple of 4096. An allocation at 4112 is 16 past a boundary
// and moves up 4080 to 8192; one already on a boundary gives 4096 % 4096 and stays put. The shift
// is at most 4095, which the extra page in allocate() covers.
std::uint8_t* block_buffer::data() const {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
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
  // A file that may not be read is open, and fails at its first read.
  stream.error_ = platform::check_readable(stream.descriptor_);
  // open_failed_ stays false here, so failed() is true and readers see a failure, not an empty
  // file. exhausted_ keeps fill_buffer() away from the block, which was not allocated.
  if (stream.error_ != 0) {
    stream.exhausted_ = true;
    return stream;
  }
  stream.buffer_ = block_buffer::allocate(input_block_size);
  return stream;
}

// The members hold their defaults by now, so the close() inside the assignment finds no descriptor
// to close.
input_stream::input_stream(input_stream&& other) noexcept {
  *this = std::move(other);
}

// begin_ and end_ are offsets into a heap block that changes owner without moving, so unread bytes
// carry over. The other stream's descriptor becomes -1, or its destructor would close the file
// taken here.
input_stream& input_stream::operator=(input_stream&& other) noexcept {
  if (this != &other) {
    close();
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

// Overwrites the block from its start, so it may run only when buffered() is 0; spans lent out
// earlier then show other bytes. One system read may fill just part of the block. A count of 0 is
// the end and leaves error_ alone.
bool input_stream::fill_buffer() {
  if (exhausted_ || descriptor_ < 0) {
    return false;
  }
  const long count = platform::read_some(descriptor_, buffer_.data(), input_block_size);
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

// May return less than `limit` before the end: with 100 bytes buffered and a limit of 4096 it
// gives 100, and the next call refills. A limit of 0 also gives an empty span, so only a nonzero
// limit makes empty mean end or failure.
std::span<const std::uint8_t> input_stream::read_some(std::size_t limit) {
  if (limit == 0 || (buffered() == 0 && !fill_buffer())) {
    return {};
  }
  const std::size_t count = std::min(limit, buffered());
  const std::span<const std::uint8_t> bytes(buffer_.data() + begin_, count);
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

output_stream output_stream::open_whole(const std::string& name) {
  output_stream stream;
  stream.name_ = name;
  int error = 0;
  // With ENOENT cleared, a descriptor of -1 and an error_ of 0 together mean that the name is
  // free, and begin() goes on to create the file.
  stream.descriptor_ = open_checked(name, platform::open_existing_for_writing, error);
  // No file of that name yet is no failure.
  stream.error_ = error == ENOENT ? 0 : error;
  return stream;
}

bool output_stream::begin(const std::string& interrupted_line) {
  if (error_ != 0) {
    return false;
  }
  // Before the file of the run's own is made, so that a lack of memory leaves nothing.
  buffer_ = block_buffer::allocate(output_block_size);
  if (descriptor_ < 0 || platform::is_disk_file(descriptor_)) {
    const std::string name = platform::replaced_name(name_);
    // The old file's descriptor is passed along, so it must stay open until this call is done; it
    // is closed only after success.
    const int created = platform::create_beside(name, descriptor_, interrupted_line);
    if (created < 0) {
      error_ = errno;
      folder_refused_ = error_ == EACCES || error_ == EPERM || error_ == EROFS;
      // Shown without its last separator, unless that is all it is ("/", "C:\\").
      folder_ = platform::folder_of(name);
      // "C:\" keeps its separator because a colon stands before it, and "/" because its size is 1.
      // The last test compares the folder of the shortened text and keeps the separator if that is
      // still the same folder.
      if (folder_.size() > 1 && folder_[folder_.size() - 2] != ':' &&
          platform::folder_of(folder_.substr(0, folder_.size() - 1)) != folder_) {
        folder_.pop_back();
      }
      return false;
    }
    if (descriptor_ >= 0) {
      platform::close_file(descriptor_);
    }
    descriptor_ = created;
    own_file_ = true;
    name_ = name;
  }
  return true;
}

// Output written straight to a device or pipe has no name to take, so only its error state is
// reported.
bool output_stream::give_name() {
  if (!own_file_) {
    return error_ == 0;
  }
  if (error_ != 0 || descriptor_ < 0) {
    if (error_ == 0) {
      error_ = EBADF;
    }
    discard();
    return false;
  }
  // The result has three cases: 0 is success, -1 means the name was not taken, and anything else
  // means it was taken but a later step failed. In each case the descriptor and own_file_ are
  // given up, so a later discard() does nothing.
  const int result = platform::give_name(descriptor_);
  const int error = errno;
  descriptor_ = -1;
  own_file_ = false;
  named_ = result != -1;
  if (result != 0) {
    error_ = error;
    return false;
  }
  return true;
}

void output_stream::discard() {
  if (!own_file_) {
    return;
  }
  platform::remove_created(descriptor_);
  descriptor_ = -1;
  own_file_ = false;
}

output_stream::output_stream(output_stream&& other) noexcept {
  *this = std::move(other);
}

output_stream& output_stream::operator=(output_stream&& other) noexcept {
  if (this != &other) {
    // Finishes and then removes this stream's own unnamed file before taking over the other's.
    // Clearing own_file_ in the source below stops its destructor from removing the file that now
    // belongs here.
    close();
    discard();
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_ = other.error_;
    buffer_ = std::move(other.buffer_);
    filled_ = std::exchange(other.filled_, 0);
    name_ = std::move(other.name_);
    own_file_ = std::exchange(other.own_file_, false);
    named_ = other.named_;
    folder_refused_ = other.folder_refused_;
    folder_ = std::move(other.folder_);
  }
  return *this;
}

// close() leaves a file of the run's own open, so discard() must follow: a stream destroyed before
// give_name() leaves no such file behind.
output_stream::~output_stream() {
  close();
  discard();
}

bool output_stream::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const long count = platform::write_some(descriptor_, bytes.data(), bytes.size());
    if (count <= 0) {
      // A write that moves nothing without an error would loop forever; call it a full device.
      error_ = count < 0 ? errno : ENOSPC;
      return false;
    }
    // The system may accept only part of the bytes, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

bool output_stream::flush() {
  if (descriptor_ < 0 || error_ != 0) {
    return false;
  }
  const std::span<const std::uint8_t> pending(buffer_.data(), filled_);
  // Emptied before the write, so a failed write drops these bytes; error_ then blocks later
  // writes, and no gap is followed by more data.
  filled_ = 0;
  return write_through(pending);
}

bool output_stream::write(std::span<const std::uint8_t> bytes) {
  if (descriptor_ < 0 || error_ != 0) {
    return false;
  }
  // Pending bytes go out first, which keeps the order. With 60000 bytes pending, 10000 more would
  // make 70000, over 65536, so the block is flushed and the new bytes start at offset 0.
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
    // Fills the room left, then whole blocks. With 65000 pending and a count of 100000, the runs
    // are 536, 65536 and 33928, with a flush before the second and the third.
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
  // A flush() that fails here has set error_, so the returns below can rely on error_ alone, and a
  // later close error does not replace the first one.
  bool written = error_ == 0 && flush();
  if (own_file_) {
    // A DOL on an SD card pulled out right after it has its name must be whole.
    if (written && platform::sync_file(descriptor_) != 0) {
      error_ = errno;
    }
    return error_ == 0;
  }
  // Some systems report a failed write only here (a network drive, a quota).
  if (platform::close_file(descriptor_) != 0 && written) {
    error_ = errno;
  }
  descriptor_ = -1;
  return error_ == 0;
}

// ---- identity ----

std::optional<platform::file_identity> identity_of(const input_stream& input) {
  if (!input.is_open()) {
    return std::nullopt;
  }
  return platform::identity_of(input.descriptor_);
}

std::optional<platform::file_identity> identity_of(const output_stream& output) {
  if (!output.is_open()) {
    return std::nullopt;
  }
  return platform::identity_of(output.descriptor_);
}

namespace {

// Whether the two files hold the same `size` bytes.
bool same_bytes(int first, int second, std::uint64_t size) {
  constexpr std::size_t block = 64 * 1024;
  const block_buffer first_block = block_buffer::allocate(block);
  const block_buffer second_block = block_buffer::allocate(block);
  // A size of 150000 is compared as 65536, 65536 and 18928 bytes. The second file must deliver
  // exactly as many bytes as the first did; a short or failed read counts as different.
  for (std::uint64_t offset = 0; offset < size;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - offset));
    const long count = platform::read_at(first, offset, first_block.data(), wanted);
    if (count <= 0 ||
        platform::read_at(second, offset, second_block.data(), static_cast<std::size_t>(count)) !=
            count ||
        std::memcmp(first_block.data(), second_block.data(), static_cast<std::size_t>(count)) !=
            0) {
      return false;
    }
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

}  // namespace

// Of use between open_whole() and begin(): once begin() has switched to a file of the run's own,
// the output's identity is that new file's.
bool is_same_file(const input_stream& input, const output_stream& output) {
  const auto input_identity = identity_of(input);
  const auto output_identity = identity_of(output);
  if (!input_identity || !output_identity) {
    return false;
  }
  if (platform::same_file(*input_identity, *output_identity)) {
    return true;
  }
  // One file under two spellings, on a volume that tells files by name: the
  // same bytes mean that replacing the one may destroy the other.
  return platform::may_be_one_file(*input_identity, *output_identity) &&
         same_bytes(input.descriptor_, output.descriptor_, input_identity->size);
}

// ---- as the core sees them ----

byte_source source_of(input_stream& stream) {
  // The callbacks hold a reference, so the stream must outlive them and not be moved away. A
  // failed open reports 0 here, as failed() leaves it out.
  return {.read = [&stream](std::size_t limit) { return stream.read_some(limit); },
          .has_more = [&stream] { return stream.peek().has_value(); },
          .error = [&stream] { return stream.failed() ? stream.error() : 0; }};
}

dol_sink sink_of(output_stream& stream) {
  return {.write = [&stream](dol_piece,
                             std::span<const std::uint8_t> bytes) { return stream.write(bytes); },
          .fill = [&stream](dol_piece, std::uint8_t value,
                            std::uint64_t count) { return stream.write_repeated(value, count); },
          .error = [&stream] { return stream.error(); }};
}

std::optional<archive_source> random_access_of(const input_stream& input) {
  const int descriptor = input.descriptor_;
  const std::optional<std::uint64_t> size =
      input.is_open() && !input.failed() ? platform::size_of(descriptor) : std::nullopt;
  if (!size) {
    return std::nullopt;
  }
  // Holds the bare descriptor, so it works only while the file stays open. Short reads are
  // repeated; a result below the requested size means that the end or an error came first.
  return archive_source{*size, [descriptor](std::uint64_t offset, std::span<std::uint8_t> into) {
                          std::size_t done = 0;
                          while (done < into.size()) {
                            const long got = platform::read_at(
                                descriptor, offset + done, into.data() + done, into.size() - done);
                            if (got <= 0) {
                              break;
                            }
                            done += static_cast<std::size_t>(got);
                          }
                          return done;
                        }};
}

}  // namespace brevanta
