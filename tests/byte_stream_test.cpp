/*
 * Tests the console's file streams on real files, folders and /dev/full. Input is checked for
 * telling its end from a failed read. Output is checked through its order of calls: open_whole,
 * begin, writes, close, give_name, with the old file under the name left alone until the last
 * step. The final tests pass both streams through source_of and sink_of to copy_segment, where
 * direct calls and the core's copies share one position.
 */
#include "console/byte_stream.hpp"

#include "core/data_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

// Sizes below are built from the input's block, so that reads and copies have to cross its edges.
constexpr std::size_t block = input_block_size;

// Makes an owned copy, since a span has no comparison of its own.
bytes as_bytes(std::span<const std::uint8_t> view) {
  return bytes(view.begin(), view.end());
}

// The range must lie inside the bytes given; nothing here checks it.
bytes slice(const bytes& whole, std::size_t from, std::size_t count) {
  return bytes(whole.begin() + static_cast<std::ptrdiff_t>(from),
               whole.begin() + static_cast<std::ptrdiff_t>(from + count));
}

using InputStream = temporary_folder_test;

// A file that could not be opened is told by is_open and error; failed stays false, as no read
// went wrong.
TEST_F(InputStream, MissingFileIsNotOpenAndReadsAsEmpty) {
  input_stream stream = input_stream::open((folder / "missing").string());
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(stream.error(), ENOENT);
  EXPECT_FALSE(stream.failed());
  EXPECT_FALSE(stream.peek());
  EXPECT_TRUE(stream.read_some(10).empty());
}

// POSIX lets a folder be opened for reading, and only the read fails, with EISDIR. An empty peek
// therefore means either the end or a failure, and failed tells which.
TEST_F(InputStream, FolderOpensButFailsToRead) {
  input_stream stream = input_stream::open(folder.string());
  EXPECT_TRUE(stream.is_open());
  EXPECT_FALSE(stream.peek());
  EXPECT_TRUE(stream.failed());
  EXPECT_EQ(stream.error(), EISDIR);
}

// 0xFF would pass for the end if a byte were mixed up with a signed -1, and 0x1A ends a file in
// some systems' text mode. Both must come through as data.
TEST_F(InputStream, PeekLeavesTheByteAndFFIsAByte) {
  write_file(folder / "in", {0xFF, 0x00, 0x1A});
  input_stream stream = input_stream::open((folder / "in").string());
  EXPECT_EQ(stream.peek(), 0xFF);
  EXPECT_EQ(stream.peek(), 0xFF);
  EXPECT_EQ(as_bytes(stream.read_some(1)), bytes{0xFF});
  // Ten are asked for and the two that remain are given: a short read is no failure.
  EXPECT_EQ(as_bytes(stream.read_some(10)), (bytes{0x00, 0x1A}));
  EXPECT_FALSE(stream.peek());
  EXPECT_FALSE(stream.failed());
}

TEST_F(InputStream, AsASourceReportsAShortFileAndAFailedRead) {
  write_file(folder / "in", {1, 2, 3});
  input_stream stream = input_stream::open((folder / "in").string());
  byte_source source = source_of(stream);
  bytes four(4);
  // Three bytes cannot fill four, which is input that ended; the folder below gives input that
  // failed and passes its error on.
  EXPECT_EQ(read_exactly(source, four), transfer::input_ended);

  input_stream folder_as_file = input_stream::open(folder.string());
  byte_source failing = source_of(folder_as_file);
  EXPECT_EQ(read_exactly(failing, four), transfer::input_failed);
  EXPECT_EQ(failing.error(), EISDIR);
}

using OutputStream = temporary_folder_test;

// The output under `name`, begun: a device is written straight, a file through
// a file of the run's own that takes the name when whole.
output_stream begun(const std::string& name) {
  output_stream stream = output_stream::open_whole(name);
  // An EXPECT, because an ASSERT cannot stand in a function that returns a value. The stream is
  // handed back even when begin fails.
  EXPECT_TRUE(stream.begin("interrupted")) << name;
  return stream;
}

// Closes the output and gives it its name.
bool finished(output_stream& stream) {
  // The order matters: close may still have pending bytes to write, and if it fails the name is
  // not given.
  return stream.close() && stream.give_name();
}

TEST_F(OutputStream, NameWithAZeroByteIsRefused) {
  // The zero byte is added as a counted string, since a literal would end there. Cut off at that
  // byte, as a C string is, the path would name "out", so the test also looks that no such file
  // was made.
  const std::string name = (folder / "out").string() + std::string(1, '\0') + "more";
  output_stream stream = output_stream::open_whole(name);
  EXPECT_EQ(stream.error(), EINVAL);
  EXPECT_FALSE(stream.begin("interrupted"));
  EXPECT_FALSE(std::filesystem::exists(folder / "out"));
}

TEST_F(OutputStream, RepeatedBytesSpanBlocks) {
  output_stream stream = begun((folder / "out").string());
  ASSERT_TRUE(stream.write(bytes{1, 2}));
  ASSERT_TRUE(stream.write_repeated(0xFF, 2 * block + 3));  // several output blocks
  ASSERT_TRUE(stream.write(pattern(block + 1, 2)));
  ASSERT_TRUE(finished(stream));
  EXPECT_EQ(read_file(folder / "out"),
            join({{1, 2}, bytes(2 * block + 3, 0xFF), pattern(block + 1, 2)}));
}

// Writes to /dev/full fail with ENOSPC. One byte only reaches the buffer, so the error first shows
// at flush, and after that the stream takes no more.
TEST_F(OutputStream, FullDeviceFailsAndStaysFailed) {
  output_stream stream = begun("/dev/full");
  EXPECT_TRUE(stream.write(bytes{1}));  // still in the buffer
  EXPECT_FALSE(stream.flush());
  EXPECT_EQ(stream.error(), ENOSPC);
  EXPECT_FALSE(stream.write(bytes{2}));
  EXPECT_FALSE(stream.close());
}

// Without a flush, close is the last chance to report the lost byte, so its result must not be
// ignored.
TEST_F(OutputStream, CloseReportsAFailedWriteOfWhatIsPending) {
  output_stream stream = begun("/dev/full");
  ASSERT_TRUE(stream.write(bytes{1}));  // still in the buffer
  EXPECT_FALSE(stream.close());
  EXPECT_EQ(stream.error(), ENOSPC);
}

// The names in the folder, in order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is walked in no set order, so sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

using WholeOutput = temporary_folder_test;

TEST_F(WholeOutput, FileOfTheNameKeepsItsBytesUntilTheWholeOutputTakesTheName) {
  const std::string name = (folder / "out").string();
  write_file(name, pattern(5000, 1));
  // Opened before the output begins, this stream stays on the old file and can be compared with
  // the output at both stages.
  const input_stream existing = input_stream::open(name);
  output_stream stream = output_stream::open_whole(name);
  EXPECT_TRUE(is_same_file(existing, stream)) << "the file that has the name now";
  ASSERT_TRUE(stream.begin("interrupted"));
  EXPECT_FALSE(is_same_file(existing, stream)) << "the run's own file";
  ASSERT_TRUE(stream.write(bytes{1, 2, 3}));
  ASSERT_TRUE(stream.close());
  // Even after close the name still leads to the old 5000 bytes; only give_name changes that.
  EXPECT_EQ(read_file(name), pattern(5000, 1));
  // The run's own file: one without a name where the file system has them,
  // or one named .brevanta-dol-*.
  const std::vector<std::filesystem::path> own = own_files(folder, ::getpid());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(read_file(own[0]), (bytes{1, 2, 3}));
  const std::vector<std::string> while_written = names_in(folder);
  // A named file of the run's own stands in the folder beside "out", which makes two names. One
  // without a name is found elsewhere and leaves one.
  EXPECT_EQ(while_written.size(), own[0].parent_path() == folder ? 2u : 1u);
  ASSERT_TRUE(stream.give_name());
  EXPECT_EQ(read_file(name), (bytes{1, 2, 3}));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"out"});
}

TEST_F(WholeOutput, OutputNotGivenTheNameLeavesNothing) {
  const std::string name = (folder / "out").string();
  {
    // The inner block ends the stream's life without close or give_name, so its destructor has to
    // clear away what was written.
    output_stream stream = output_stream::open_whole(name);
    EXPECT_EQ(stream.error(), 0);
    EXPECT_FALSE(identity_of(stream)) << "no file has the name";
    ASSERT_TRUE(stream.begin("interrupted"));
    ASSERT_TRUE(stream.write(pattern(3 * block, 2)));
  }
  EXPECT_TRUE(names_in(folder).empty());
  output_stream stream = output_stream::open_whole(name);
  ASSERT_TRUE(stream.begin("interrupted"));
  EXPECT_TRUE(stream.close());
  // The second way to give up: closed without an error, then discarded instead of named.
  stream.discard();
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(WholeOutput, DeviceIsWrittenStraight) {
  output_stream stream = output_stream::open_whole("/dev/full");
  ASSERT_TRUE(stream.begin("interrupted"));
  ASSERT_TRUE(stream.write(bytes{1}));
  EXPECT_FALSE(stream.close());
  EXPECT_EQ(stream.error(), ENOSPC);
}

// Opening alone reports nothing, since a name that no file has yet is normal for an output. The
// missing folder shows at begin, and give_name must then refuse as well.
TEST_F(WholeOutput, FolderThatIsMissingFailsBeforeAByteIsWritten) {
  output_stream stream = output_stream::open_whole((folder / "none" / "out").string());
  EXPECT_EQ(stream.error(), 0);
  EXPECT_FALSE(stream.begin("interrupted"));
  EXPECT_EQ(stream.error(), ENOENT);
  EXPECT_FALSE(stream.give_name());
  EXPECT_TRUE(names_in(folder).empty());
}

using SameFile = temporary_folder_test;

TEST_F(SameFile, IsFoundUnderAnyNameOrLink) {
  write_file(folder / "rom.bin", {1, 2, 3});
  // Equal bytes under another file: the comparison must go by the file's identity and not by its
  // contents.
  write_file(folder / "other.bin", {1, 2, 3});
  std::filesystem::create_hard_link(folder / "rom.bin", folder / "hard.exe");
  std::filesystem::create_symlink(folder / "rom.bin", folder / "symbolic.bat");
  std::filesystem::create_directory(folder / "sub");
  const input_stream rom = input_stream::open((folder / "rom.bin").string());
  for (const auto& [name, same] :
       {std::pair{"rom.bin", true}, std::pair{"hard.exe", true}, std::pair{"symbolic.bat", true},
        std::pair{"sub/../rom.bin", true}, std::pair{"other.bin", false}}) {
    // Opened but not begun, so the files are only looked at; the check after the loop shows that
    // rom.bin kept its bytes.
    const output_stream output = output_stream::open_whole((folder / name).string());
    EXPECT_EQ(is_same_file(rom, output), same) << name;
  }
  EXPECT_EQ(read_file(folder / "rom.bin"), (bytes{1, 2, 3}));
  // A stream with no file is the same as none.
  EXPECT_FALSE(
      is_same_file(input_stream(), output_stream::open_whole((folder / "rom.bin").string())));
}

// The streams as the core copies through them: from where each stands, in order.
using StreamsAsTheCoreSeesThem = temporary_folder_test;

TEST_F(StreamsAsTheCoreSeesThem, CopiesGoOnFromTheStreamsPositionsInOrder) {
  // The 77 bytes over three blocks leave a last part that fills no block.
  const bytes source = pattern(3 * block + 77, 3);
  write_file(folder / "in", source);
  input_stream from = input_stream::open((folder / "in").string());
  output_stream to = begun((folder / "out").string());
  byte_source input = source_of(from);
  dol_sink output = sink_of(to);
  ASSERT_EQ(from.read_some(10).size(), 10u);  // the rest of the block stays buffered
  ASSERT_TRUE(to.write(bytes{1, 2, 3}));      // and so do these

  // Starts at byte 10, where the direct read stopped, and ends at 2 * block + 15.
  EXPECT_EQ(copy_segment(input, output, 2 * block + 5, segment::tail), transfer::complete);
  ASSERT_TRUE(to.write(bytes{4}));
  // Only block + 62 bytes remain of the 2 * block asked for. They are still written before the
  // copy reports that the input ended, as the last slice below shows.
  EXPECT_EQ(copy_segment(input, output, 2 * block, segment::tail), transfer::input_ended);
  ASSERT_TRUE(finished(to));

  EXPECT_EQ(read_file(folder / "out"), join({{1, 2, 3},
                                             slice(source, 10, 2 * block + 5),
                                             {4},
                                             slice(source, 2 * block + 15, block + 62)}));
}

TEST_F(StreamsAsTheCoreSeesThem, FailedWritesAndReadsAreReported) {
  write_file(folder / "in", pattern(2 * block, 5));
  input_stream from = input_stream::open((folder / "in").string());
  output_stream full = begun("/dev/full");
  byte_source input = source_of(from);
  dol_sink output = sink_of(full);
  // The input is sound and long enough, so the fault has to be laid on the output, with its error
  // kept in the sink.
  EXPECT_EQ(copy_segment(input, output, 2 * block, segment::tail), transfer::output_failed);
  EXPECT_EQ(output.error(), ENOSPC);

  input_stream folder_as_file = input_stream::open(folder.string());
  output_stream to = begun((folder / "out").string());
  byte_source failing = source_of(folder_as_file);
  dol_sink sink = sink_of(to);
  // The reverse: a good output and an unreadable input, whose error is read from the source.
  EXPECT_EQ(copy_segment(failing, sink, 10, segment::tail), transfer::input_failed);
  EXPECT_EQ(failing.error(), EISDIR);
}

}  // namespace
}  // namespace brevanta::testing
