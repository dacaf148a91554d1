// The one place that knows how the system opens, reads, writes and closes
// files, tells one file from another, and hands over the command line and the
// console. Each system has a source file of its own, which the build chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanta::platform {

// Keeps each system call's count within what every system accepts.
inline constexpr std::size_t max_call_size = std::size_t{1} << 30;

// The longest name, in bytes, that the system may take as a path: a typed
// name longer than this is refused before the rest of it is read.
extern const std::size_t longest_name;

// The error of a name that opens a device where a file on a disk is needed;
// no error number of the system is this large.
inline constexpr int error_not_a_disk_file = 0x10000;

// Names are held as bytes. On Windows those bytes are UTF-8, whatever the
// code pages, so that a name in any script reaches the file system whole;
// elsewhere they pass to the system as they are.

// Six letters for the name of a file of the run's own, from a seed of this
// process and the try: new in its folder most of the time, other at each try.
inline std::string unique_name_part(std::uint64_t seed, unsigned attempt) {
  std::uint64_t state = seed + attempt * 0xBF58476D1CE4E5B9u;
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string part;
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    part += letters[(state >> 33) % letters.size()];
  }
  return part;
}

// Each of these gives a descriptor, or -1 with errno set.
int open_for_reading(const std::string& path);

// 0 when the opened file may be read, or the error that refuses it. On
// Windows a device (NUL, COM1, CONIN$, … under any extension) is refused
// before a read, which could wait on it or find nothing; elsewhere a device
// named on purpose is read.
int check_readable(int descriptor);

// Opens the file that has the name now for writing, without changing a byte
// of it: -1 with errno ENOENT when no file has it. On Windows a device is
// refused (error_not_a_disk_file), and so is a file marked read-only (EACCES).
int open_existing_for_writing(const std::string& path);

// Whether the opened file is a file on a disk, not a device or a pipe.
bool is_disk_file(int descriptor);

// The folder part of `path`, with its last separator; empty for a name in
// the working directory.
std::string folder_of(const std::string& path);

// The name under which a file written whole replaces the one that `path`
// names: `path` itself, or on POSIX the file that a symbolic link leads to,
// through any chain of links, a dangling one's included, so that the link
// keeps pointing where it did.
std::string replaced_name(const std::string& path);

// Creates the run's own file for the output `path`, in its folder, and keeps
// that folder open, so that the work is done in it even if it is moved or
// renamed. Where the file system allows it the file has no name at all
// (Linux's O_TMPFILE), so that nothing of it can stay; elsewhere it has a
// short name that no other file has, `.brevanta-dol-XXXXXX.tmp`, and on
// Windows it is removed when its handle closes, as the process ends in any
// way, until it has its name. It takes what belonged to the file open as
// `like` (-1: none) as far as the system lets this user give it: on POSIX
// owner and group, mode, extended attributes and ACLs; on Windows its
// attributes. Until it is given its name or removed, an interrupt (every
// catchable signal that ends a process by default; on Windows a console's
// Ctrl+C, Ctrl+Break or close) removes it, prints `interrupted_line` on
// standard output if it can still take it, and ends the run with the
// interrupt's own status. Gives the descriptor, or -1 with errno set.
int create_beside(const std::string& path, int like, const std::string& interrupted_line);

// What give_name gives when the file has its name but the folder could not
// be put on the disk: errno tells why.
inline constexpr int named_but_not_on_disk = 1;

// Gives the run's own file, open as `descriptor` with its bytes on the disk,
// the name that create_beside was given, replacing in one step a file that
// had it, puts the folder on the disk, and closes the descriptor. An
// interrupt that comes meanwhile waits until that is done, and is then too
// late: the run ends as made. 0, named_but_not_on_disk, or -1 with errno set
// when it could not take the name: then the file is removed.
int give_name(int descriptor);

// Closes `descriptor` (if not -1) and removes the run's own file; an
// interrupt has nothing to remove from then on.
void remove_created(int descriptor);

// Each of these gives -1 with errno set on failure.
int sync_file(int descriptor);
long read_some(int descriptor, std::uint8_t* bytes, std::size_t count);
// Reads at `offset` without moving the file's position, for a reader that
// seeks (an archive's); -1 with errno set on failure, 0 at the end.
long read_at(int descriptor, std::uint64_t offset, std::uint8_t* bytes, std::size_t count);
// The size of the open file, if it is a file on a disk.
std::optional<std::uint64_t> size_of(int descriptor);
long write_some(int descriptor, const std::uint8_t* bytes, std::size_t count);
int close_file(int descriptor);

// What tells one file from every other on the machine, under any name.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file_low = 0;
  // On Windows, where the volume has no serial number (0): the file's full
  // path, hashed, so that an ID alone is not taken for the file; 0 unknown.
  std::uint64_t path = 0;
  // Set where the file system may give one file another identity under
  // another spelling of its name (FUSE's exFAT and FAT drivers, wine on a
  // volume without a serial number): then its size, its time of change and
  // its bytes tell whether two files are one. Both 0 for what is no file on a disk.
  bool by_name = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// None when the system cannot say.
std::optional<file_identity> identity_of(int descriptor);

// Whether the two are one file.
bool same_file(const file_identity& first, const file_identity& second);

// Whether two files that same_file tells apart may still be one, since their
// volume gives a file an identity by name: only their bytes can tell then.
bool may_be_one_file(const file_identity& first, const file_identity& second);

// Opens the null device on each of the standard streams that is closed, so
// that no file the run opens takes its place. Nothing on Windows, whose
// streams are handles of their own.
void open_closed_standard_streams();

// Sets up the run's answer to an interrupt before any file is made: on
// Windows a console's Ctrl+C ends it with STATUS_CONTROL_C_EXIT, at the
// prompt as later. Nothing on POSIX, whose signals do so by default.
void take_interrupts();

// What the standard streams are: on POSIX whatever they are (a file, a pipe,
// a terminal under any of its names, a device), but for the null device,
// which keeps nothing, so that the DOL may go there too; on Windows only a
// file on a disk, the one kind of file that the output DOL can be.
struct standard_files {
  std::optional<file_identity> input;
  std::optional<file_identity> output;
  std::optional<file_identity> error;
};
standard_files standard_stream_files();

// The system's text for an error number.
std::string error_text(int error);

// The arguments, the program's name first.
std::vector<std::string> command_line(int argc, char* argv[]);

// Whether the console window was made for this run alone, so that it closes
// as the run ends: Windows makes one for a program started from its icon, by
// a double-click or a file dropped on it. False for a run from a command
// prompt, PowerShell or a script, with a pipe or a redirection, and on other
// systems.
bool console_window_is_ours();

// Waits until Enter is pressed in the console window; keys pressed before do
// not count.
void wait_for_enter();

// Standard input and output. On Windows a console window is read and written
// in its own characters, and pipes and files carry UTF-8, or UTF-16 when
// piped input begins with its byte-order mark.
std::istream& console_input();
std::ostream& console_output();

}  // namespace brevanta::platform
