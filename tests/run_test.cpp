// The whole dialogue, case by case, driven in-process and through the built program.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "archive_support.hpp"
#include "console/dialogue.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace brevanta::testing {
namespace {

namespace fs = std::filesystem;

// ---- what the cases are made of ----

const bytes head = join({{0x0A, 0x0D, 0x1A, 0xFF, 0x00}, pattern(300, 1)});
const bytes middle = join({pattern(200, 2), {0x1A, 0x0D, 0x0A}});
const bytes tail = join({{0xFF}, pattern(100, 3), {0x0D, 0x0A}});
const bytes worked_example_rom = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
constexpr std::size_t area_size = 4 * 1024 * 1024;

std::int32_t length_of(const bytes& piece) {
  return static_cast<std::int32_t>(piece.size());
}

bytes first(const bytes& piece, std::size_t count) {
  return bytes(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
}

const bytes sound_data_file =
    join({header(length_of(head), length_of(middle), length_of(tail)), head, middle, tail});

bytes complete_dol(const bytes& rom) {
  return join({head, expected_area(rom), middle, expected_record(rom), tail});
}

const std::string banner = "Brevanta for Gamecube DOL creator";
const std::string usage =
    "No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.";
const std::string hint = "Run this from the command prompt!";
const std::string prompt = "Enter a filename for the output DOL: (Example: brevanta.dol)";
const std::string version = "Brevanta version 1.5 - Gamecube version 0.3";
const std::string first_error = "There was an error in the data file. The DOL can not be created.";
const std::string second_error =
    "There was an error in the data file! Attempt to create the DOL has failed.";
const std::string warning =
    "Warning: the ROM is larger than 4 MiB; only its first 4194304 bytes are used.";

std::string created(const std::string& name) {
  return name + " has been created successfully.";
}

using lines = std::vector<std::string>;
const lines made = {banner, prompt, version, created("out.dol")};
const lines no_name = {banner, prompt, "No name was entered for the output DOL."};
const lines refused = {banner, prompt,
                       "The output DOL can not replace the ROM file or brevanta.bin."};

const std::string press_enter = "Press Enter to close this window.";
const std::string drag_a_rom = "To make a DOL, drag a ROM file onto brevanta-dol.exe.";
const std::string lines_into_input =
    "The console lines can not go to the ROM file or brevanta.bin.";
const std::string replaces_output_stream =
    "The output DOL can not replace the file that the console lines go to.";

void write_text(const fs::path& path, std::string_view text) {
  write_file(path, bytes(text.begin(), text.end()));
}

const std::string name_too_long = std::strerror(ENAMETOOLONG);

std::string repeated(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) {
    result += text;
  }
  return result;
}

// A typed name too long for any path, shown by its first characters.
lines cut_short(const std::string& start) {
  return {banner, prompt, "Could not create " + start + "…: " + name_too_long};
}

// wine gives the host's text for the reason.
std::string not_utf8(const std::string& name) {
  return "Could not create " + name + ": " + std::strerror(EILSEQ);
}

lines rom_device(const std::string& name) {
  return {banner, "Could not read the ROM file " + name + ": Is a device, not a file on a disk"};
}

lines device(const std::string& name) {
  return {banner, prompt, "Could not create " + name + ": Is a device, not a file on a disk"};
}

// In a typed name or an argument: the work folder, as the program names it.
const std::string work_folder = "{work}";

// Text in UTF-16 after its byte-order mark, as Windows tools pipe it.
std::string utf16_with_mark(std::u16string_view text, bool little_endian) {
  std::string encoded = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    encoded += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return encoded;
}

// ---- the wine prefix that the Windows program runs in ----

fs::path wine_devices() {
  const char* prefix = std::getenv("WINEPREFIX");
  return (prefix != nullptr && *prefix != '\0' ? fs::path(prefix)
                                               : fs::path(std::getenv("HOME")) / ".wine") /
         "dosdevices";
}

// R: as a second drive letter for the work folder, as `subst` makes one.
// wine then gives the working directory on R:, the deepest drive that holds it.
const std::string other_drive = "R:";
fs::path other_drive_link() {
  return wine_devices() / "r:";
}

fs::path serial_port_link() {
  return wine_devices() / "com1";
}

void map_other_drive(const fs::path& work) {
  std::error_code ignored;
  fs::remove(other_drive_link(), ignored);
  fs::create_directory_symlink(work, other_drive_link());
}

// A link of the wine prefix as a case found it, put back when the case ends.
// Anything there other than a link is left alone.
class kept_link {
 public:
  explicit kept_link(fs::path link) : link_(std::move(link)), found_(state()) {}
  kept_link(const kept_link&) = delete;
  kept_link& operator=(const kept_link&) = delete;
  ~kept_link() {
    if (!found_ || state() == found_) {
      return;
    }
    std::error_code ignored;
    fs::remove(link_, ignored);
    if (!found_->empty()) {
      fs::create_symlink(*found_, link_, ignored);
    }
  }

 private:
  // The link's target; empty when there is nothing; none when it is no link.
  std::optional<fs::path> state() const {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(link_, error);
    if (!fs::exists(status)) {
      return fs::path();
    }
    if (!fs::is_symlink(status)) {
      return std::nullopt;
    }
    return fs::read_symlink(link_, error);
  }

  fs::path link_;
  std::optional<fs::path> found_;
};

// AUX and COM1 are the prefix's first serial port; a machine without one
// that this user may open gets another character device in its place.
void provide_serial_port(const fs::path&) {
  const fs::path link = serial_port_link();
  std::error_code error;
  const fs::path port = fs::read_symlink(link, error);
  if (!error && ::access(port.c_str(), R_OK | W_OK) == 0) {
    return;
  }
  fs::remove(link, error);
  fs::create_symlink(::access("/dev/ttyS0", R_OK | W_OK) == 0 ? "/dev/ttyS0" : "/dev/null", link);
}

struct run_case {
  std::string name;
  std::optional<bytes> data_file = sound_data_file;  // brevanta.bin, if any
  std::optional<bytes> rom = worked_example_rom;     // the ROM file, if any
  std::string rom_name = "rom.bin";
  std::vector<std::string> arguments = {"rom.bin"};
  std::string typed = "out.dol\n";  // work_folder here and in the arguments: the work folder
  // Through the program, the typed bytes then come through a pipe in two
  // reads, the first of this many bytes once the prompt is shown.
  std::size_t first_read = 0;
  // Standard input never ends and holds no blank: zero bytes, as /dev/zero gives.
  bool typed_endlessly = false;
  // Standard input or output closed, as `<&-` or `>&-` leaves it; in process,
  // input that ends at once, or lines that go nowhere.
  bool input_closed = false;
  bool output_closed = false;
  // Standard output is a pipe (`| cat`); in process the run is told that the
  // test's own standard output is the console's.
  bool lines_into_a_pipe = false;
  // Standard output takes no byte (`> /dev/full`); in process neither does the console.
  bool lines_into_a_full_device = false;
  // The signal sent while it writes the DOL (SIGINT, as Ctrl+C sends it):
  // the program alone shows it; 0 for none.
  int interrupted_by = 0;
  // The signal comes once the prompt shows, while the run waits for a name
  // that never comes, instead.
  bool interrupted_at_the_prompt = false;
  // A limit that the shell sets before the run ("ulimit -f 1000"); the
  // program alone shows it.
  std::string shell_limit = "";
  // Standard error goes to the null device (`2>/dev/null`); the program alone shows it.
  bool errors_into_null = false;
  // The program runs on a terminal, its controlling one, which its standard
  // streams are; the program alone shows it.
  bool on_a_terminal = false;
  // Another run, in a folder of its own beside the work folder, with this
  // data file and this case's ROM, typing "../work/" and this case's name,
  // from start to end while this run is held at its warning line (in process
  // by its console; through the program by a full pipe as standard output).
  std::optional<bytes> other_run_data_file = std::nullopt;
  // Done in the work folder while this run is held at its warning line, as
  // for the other run, instead of it.
  std::function<void(const fs::path&)> while_held = nullptr;
  // A standard stream that is a file of the work folder, as the shell makes
  // it: "< name", "> name", ">> name" or "2> name". Lines sent to it are
  // read from it; in process the run is told the file's identity.
  std::string redirection = "";
  // The console window is this run's own, as Windows makes one for a program
  // started from its icon: the run ends with a line that asks for Enter, and
  // waits for it. In process the run is told so; through the program it runs
  // on a terminal, which wine makes a console of the program's own, while
  // other systems leave a terminal open and never ask.
  bool window_of_its_own = false;
  lines expected_lines = made;
  int status = 0;
  // Made only when the case runs; none: no file of that name.
  std::function<bytes()> dol = [] { return complete_dol(worked_example_rom); };
  std::string dol_name = "out.dol";                        // empty: not a file to look at
  std::function<void(const fs::path&)> prepare = nullptr;  // more set-up in the work folder
  std::function<void(const fs::path&)> check = nullptr;    // more checks of it afterwards
  // Why only one kind of program shows the case; the other has no such case.
  const char* posix_only = nullptr;    // why wine cannot show it
  const char* windows_only = nullptr;  // why only Windows gives this
  const char* needs = nullptr;         // the archiver that `prepare` runs, skipped without it
};

void PrintTo(const run_case& c, std::ostream* out) {
  *out << c.name;
}

bytes data_file_of(std::int32_t head_length, std::int32_t middle_length, std::int32_t tail_length,
                   std::initializer_list<bytes> contents) {
  bytes file = header(head_length, middle_length, tail_length);
  for (const bytes& piece : contents) {
    file.insert(file.end(), piece.begin(), piece.end());
  }
  return file;
}

// A run that takes a while to write its DOL (1 GiB of head, which takes no
// room on the disk) over an out.dol already there, for a signal to come meanwhile.
void long_run_over_an_old_dol(const fs::path& work) {
  write_file(work / "out.dol", pattern(1000, 7));
  const fs::path large = work.parent_path() / "large.bin";
  write_file(large, header(1 << 30, 0, 0));
  fs::resize_file(large, 16 + (std::uintmax_t{1} << 30) + 1);
  fs::create_symlink(large, work / "brevanta.bin");
}

// Runs an archiver in the work folder, as a case's preparation.
std::function<void(const fs::path&)> in_work(const std::string& command) {
  return [command](const fs::path& work) {
    ASSERT_EQ(run_command("cd " + shell_quoted(work) + " && " + command), 0) << command;
  };
}

// A cartridge of three 16 KiB blocks, which copiers' dumps are made of.
const bytes cartridge_rom = cartridge({}, pattern(3 * 16 * 1024 - 0x200, 8));

std::string refused_rom(const std::string& rom, const std::string& reason) {
  return "Could not read the ROM file " + rom + ": " + reason;
}

// The signals that end a process by default, each sent while the DOL is
// written; the run ends by it, and leaves nothing of its own.
void add_interrupted_cases(std::vector<run_case>& cases) {
  const lines interrupted = {banner, prompt, version, "Interrupted: out.dol was not created."};
  for (const auto& [name, signal] :
       std::initializer_list<std::pair<const char*, int>>{{"terminated", SIGTERM},
                                                          {"hung_up", SIGHUP},
                                                          {"lines_reader_gone", SIGPIPE},
                                                          {"alarm", SIGALRM},
                                                          {"user_signal", SIGUSR1},
                                                          {"profiling_timer", SIGPROF},
                                                          {"virtual_timer", SIGVTALRM},
                                                          {"input_ready", SIGIO},
                                                          {"power_failing", SIGPWR},
                                                          {"bad_system_call", SIGSYS},
                                                          {"trap", SIGTRAP},
                                                          {"aborted", SIGABRT},
                                                          {"stack_fault", SIGSTKFLT},
                                                          {"bus_error", SIGBUS},
                                                          {"segmentation_fault", SIGSEGV},
                                                          {"arithmetic_fault", SIGFPE},
                                                          {"illegal_instruction", SIGILL},
                                                          {"first_real_time_signal", SIGRTMIN},
                                                          {"last_real_time_signal", SIGRTMAX},
                                                          {"cpu_time_limit", SIGXCPU}}) {
    cases.push_back({.name = std::string(name) + "_while_writing",
                     .data_file = std::nullopt,
                     .interrupted_by = signal,
                     .expected_lines = interrupted,
                     .status = 128 + signal,
                     .dol = [] { return pattern(1000, 7); },
                     .prepare = long_run_over_an_old_dol,
                     .posix_only = "wine turns only SIGINT into a console's Ctrl+C"});
  }
  // Nothing can answer SIGKILL: the file of the run's own has no name then,
  // or on Windows goes with its handle.
  cases.push_back({.name = "killed_while_writing",
                   .data_file = std::nullopt,
                   .interrupted_by = SIGKILL,
                   .expected_lines = {banner, prompt, version},
                   .status = 128 + SIGKILL,
                   .dol = [] { return pattern(1000, 7); },
                   .prepare = long_run_over_an_old_dol});
  cases.push_back({.name = "interrupted_at_the_prompt",
                   .interrupted_by = SIGINT,
                   .interrupted_at_the_prompt = true,
                   .expected_lines = {banner, prompt},
                   .status = 128 + SIGINT,
                   .dol = nullptr});
}

std::string quoted(const std::string& text);
std::string launcher();

// Each byte as a line shows a control character's.
std::string shown_bytes(const std::string& text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    result += "\\x";
    result += "0123456789abcdef"[byte >> 4];
    result += "0123456789abcdef"[byte & 0xF];
  }
  return result;
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The ACL of this case, on `file`; its bytes as the system keeps them.
bytes acl_of(const fs::path& file) {
  std::array<char, 4096> value{};
  const ssize_t size =
      ::getxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size());
  return size < 0 ? bytes() : bytes(value.begin(), value.begin() + size);
}

constexpr uid_t other_owner = 4242;
constexpr gid_t other_group = 4343;

void give_an_old_dol_an_owner_acl_and_attributes(const fs::path& work) {
  const fs::path old = work / "old.dol";
  write_file(old, pattern(1000, 7));
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(old.c_str(), other_owner, other_group), 0);
  }
  shell("setfacl -m u:" + std::to_string(other_owner + 1) + ":r " + quoted(old.string()));
  ASSERT_EQ(::setxattr(old.c_str(), "user.brevanta", "kept", 4, 0), 0);
}

void check_the_owner_acl_and_attributes(const fs::path& work) {
  const fs::path dol = work / "old.dol";
  struct stat status {};
  ASSERT_EQ(::stat(dol.c_str(), &status), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, other_owner);
    EXPECT_EQ(status.st_gid, other_group);
  }
  // The same ACL as on a file given it afresh.
  const fs::path fresh = work.parent_path() / "fresh";
  write_file(fresh, {});
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write);
  shell("setfacl -m u:" + std::to_string(other_owner + 1) + ":r " + quoted(fresh.string()));
  EXPECT_FALSE(acl_of(dol).empty());
  EXPECT_EQ(acl_of(dol), acl_of(fresh));
  struct stat fresh_status {};
  ASSERT_EQ(::stat(fresh.c_str(), &fresh_status), 0);
  EXPECT_EQ(status.st_mode & 07777, fresh_status.st_mode & 07777);
  std::array<char, 16> value{};
  EXPECT_EQ(::getxattr(dol.c_str(), "user.brevanta", value.data(), value.size()), 4);
  EXPECT_EQ(std::string(value.data(), 4), "kept");
}

// The DOS attributes that wine keeps of a file, in its extended attribute.
constexpr unsigned hidden_and_system = 0x2 | 0x4;

unsigned dos_attributes(const fs::path& file) {
  std::array<char, 64> value{};
  const ssize_t size = ::getxattr(file.c_str(), "user.DOSATTRIB", value.data(), value.size() - 1);
  return size <= 0 ? 0 : static_cast<unsigned>(std::strtoul(value.data(), nullptr, 16));
}

void hide(const fs::path& file) {
  write_file(file, pattern(1000, 7));
  const std::string value = "0x6";
  ASSERT_EQ(::setxattr(file.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

// A folder in which no file may be made or removed, by root neither.
void make_immutable(const fs::path& folder, bool immutable) {
  fs::create_directories(folder);
  shell(std::string("chattr ") + (immutable ? "+i " : "-i ") + quoted(folder.string()));
}

// Renames the work folder's `sub` to `moved` while the run writes into it.
void move_the_folder(const fs::path& work) {
  fs::rename(work / "sub", work / "moved");
}

// Runs the reader under wine on the run's own file, holding it open for
// three seconds, and waits until it has tried to open it.
void hold_the_new_file_open(const fs::path& work) {
  const char* reader = std::getenv("BREVANTA_WINDOWS_READER");
  if (reader == nullptr || !fs::exists(reader)) {
    ADD_FAILURE() << "no reader beside the Windows program (BREVANTA_WINDOWS_READER)";
    return;
  }
  std::string own;
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().filename().string().starts_with(".brevanta-dol-")) {
      own = entry.path().filename().string();
    }
  }
  ASSERT_FALSE(own.empty()) << "no file of the run's own";
  const fs::path said = work.parent_path() / "reader";
  std::system(("cd " + quoted(work.string()) + " && " + launcher() + " " + quoted(reader) + " " +
               quoted(std::as_const(own)) + " 3 >" + quoted(said.string()) + " 2>/dev/null &")
                  .c_str());
  for (int i = 0; i < 3000 && read_file(said).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(read_file(said).empty()) << "the reader never tried";
}

// What becomes of the file that a name leads to, and of names that no file takes.
void add_output_cases(std::vector<run_case>& cases) {
  const bytes full_rom = pattern(area_size, 9);
  const bytes larger_rom = join({full_rom, {0x5A}});
  // The folder moved while the DOL is written: the DOL takes its name in the
  // folder where it was begun, and nothing is stranded.
  cases.push_back({.name = "folder_moved_while_writing",
                   .rom = larger_rom,
                   .typed = "sub/out.dol\n",
                   .while_held = move_the_folder,
                   .expected_lines = {banner, prompt, version, warning, created("sub/out.dol")},
                   .dol = [=] { return complete_dol(full_rom); },
                   .dol_name = "moved/out.dol",
                   .prepare = [](const fs::path& work) { fs::create_directory(work / "sub"); },
                   // wine removes a file that is to go by the name it was opened
                   // under, so there the file would stay in the moved folder.
                   .posix_only = "Windows gives the file its name by the folder's path"});
  // A program that opens the new file as most do cannot keep it from its name.
  cases.push_back({.name = "reader_of_the_new_file_meanwhile",
                   .rom = larger_rom,
                   .while_held = hold_the_new_file_open,
                   .expected_lines = {banner, prompt, version, warning, created("out.dol")},
                   .dol = [=] { return complete_dol(full_rom); },
                   .windows_only = "Windows' sharing of open files"});
  const auto made_as = [](const std::string& name) {
    return lines{banner, prompt, version, created(name)};
  };
  cases.push_back({.name = "dangling_link_is_kept",
                   .typed = "link.dol\n",
                   .expected_lines = made_as("link.dol"),
                   .dol_name = "made/new.dol",
                   .prepare =
                       [](const fs::path& work) {
                         fs::create_directory(work / "made");
                         fs::create_symlink("made/new.dol", work / "link.dol");
                       },
                   .check =
                       [](const fs::path& work) {
                         EXPECT_EQ(fs::read_symlink(work / "link.dol"), fs::path("made/new.dol"));
                       },
                   .posix_only = "Windows replaces the link itself"});
  cases.push_back(
      {.name = "chain_of_links_is_kept",
       .typed = "first.dol\n",
       .expected_lines = made_as("first.dol"),
       .dol_name = "made/last.dol",
       .prepare =
           [](const fs::path& work) {
             fs::create_directory(work / "made");
             write_file(work / "made" / "last.dol", pattern(1000, 7));
             fs::create_symlink("last.dol", work / "made" / "second.dol");
             fs::create_symlink("made/second.dol", work / "first.dol");
           },
       .check =
           [](const fs::path& work) {
             EXPECT_EQ(fs::read_symlink(work / "first.dol"), fs::path("made/second.dol"));
             EXPECT_EQ(fs::read_symlink(work / "made" / "second.dol"), fs::path("last.dol"));
           },
       .posix_only = "Windows replaces the link itself"});
  // The owner, group, ACL and extended attributes of a replaced file.
  cases.push_back({.name = "replaced_file_keeps_its_owner_acl_and_attributes",
                   .typed = "old.dol\n",
                   .expected_lines = made_as("old.dol"),
                   .dol_name = "old.dol",
                   .prepare = give_an_old_dol_an_owner_acl_and_attributes,
                   .check = check_the_owner_acl_and_attributes,
                   .posix_only = "Windows keeps attributes of its own"});
  cases.push_back({.name = "hidden_and_system_file_keeps_its_attributes",
                   .typed = "old.dol\n",
                   .expected_lines = made_as("old.dol"),
                   .dol_name = "old.dol",
                   .prepare = [](const fs::path& work) { hide(work / "old.dol"); },
                   .check =
                       [](const fs::path& work) {
                         EXPECT_EQ(dos_attributes(work / "old.dol"), hidden_and_system);
                       },
                   .windows_only = "hidden and system attributes"});
  // A name too long for any folder, refused before anything is written.
  const std::string too_long_for_a_folder = std::string(300, 'd') + ".dol";
  cases.push_back(
      {.name = "name_too_long_for_its_folder",
       .typed = too_long_for_a_folder + "\n",
       .expected_lines = {banner, prompt,
                          "Could not create " + too_long_for_a_folder + ": " + name_too_long},
       .status = 1,
       .dol = nullptr,
       .dol_name = ""});
  for (const auto& [case_name, device] :
       {std::pair{"PRN", "PRN"}, std::pair{"LPT1", "LPT1"}, std::pair{"COM9", "COM9"},
        std::pair{"lpt2_with_an_extension", "lpt2.dol"}}) {
    cases.push_back({.name = std::string("output_named_") + case_name + "_without_such_a_device",
                     .typed = std::string(device) + "\n",
                     .expected_lines = {banner, prompt,
                                        "Could not create " + std::string(device) + ": " +
                                            std::strerror(ENODEV)},
                     .status = 1,
                     .dol = nullptr,
                     .dol_name = "",
                     .windows_only = "Windows device names"});
  }
  cases.push_back(
      {.name = "name_that_windows_would_cut_short",
       .typed = "dot.dol.\n",
       .expected_lines = {banner, prompt,
                          std::string("Could not create dot.dol.: ") + std::strerror(EINVAL)},
       .status = 1,
       .dol = nullptr,
       .dol_name = "dot.dol",
       .windows_only = "Windows takes dots off the end of a name"});
  cases.push_back({.name = "name_with_a_trailing_dot_is_plain_bytes",
                   .typed = "dot.dol.\n",
                   .expected_lines = made_as("dot.dol."),
                   .dol_name = "dot.dol.",
                   .posix_only = "Windows takes dots off the end of a name"});
  // A folder that may not be written is named as the folder.
  cases.push_back(
      {.name = "folder_that_may_not_be_written",
       .typed = "locked/out.dol\n",
       .expected_lines = {banner, prompt,
                          std::string("Could not create a file in the folder locked: ") +
                              std::strerror(EPERM)},
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { make_immutable(work / "locked", true); },
       .check = [](const fs::path& work) { make_immutable(work / "locked", false); },
       .posix_only = "an immutable folder"});
  cases.push_back(
      {.name = "working_directory_that_may_not_be_written",
       .expected_lines = {banner, prompt,
                          std::string("Could not create a file in the working directory: ") +
                              std::strerror(EPERM)},
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { make_immutable(work, true); },
       .check = [](const fs::path& work) { make_immutable(work, false); },
       .posix_only = "an immutable folder"});
  // A file-size limit fails the write; it is no interrupt.
  cases.push_back(
      {.name = "file_size_limit",
       .typed = "old.dol\n",
       .shell_limit = "ulimit -f 1000",
       .expected_lines = {banner, prompt, version,
                          std::string("Could not write old.dol: ") + std::strerror(EFBIG)},
       .status = 1,
       .dol = [] { return pattern(1000, 7); },
       .dol_name = "old.dol",
       .prepare = [](const fs::path& work) { write_file(work / "old.dol", pattern(1000, 7)); },
       .posix_only = "ulimit -f"});
  // The null device keeps nothing: the DOL may go there whatever else does.
  cases.push_back({.name = "output_to_dev_null_beside_standard_error",
                   .typed = "/dev/null\n",
                   .errors_into_null = true,
                   .expected_lines = made_as("/dev/null"),
                   .dol = nullptr,
                   .dol_name = "",
                   .posix_only = "/dev/null"});
  // A closed standard output is opened on the null device: the DOL may go there too.
  cases.push_back({.name = "output_to_dev_null_with_standard_output_closed",
                   .typed = "/dev/null\n",
                   .output_closed = true,
                   .expected_lines = {},
                   .dol = nullptr,
                   .dol_name = "",
                   .posix_only = "/dev/null"});
  // The controlling terminal, under the name that every terminal has.
  cases.push_back({.name = "output_to_the_controlling_terminal",
                   .typed = "/dev/tty\n",
                   .on_a_terminal = true,
                   // Standard input is the terminal too, and is found first.
                   .expected_lines = {banner, prompt,
                                      "The output DOL can not replace the file that its name is "
                                      "read from."},
                   .status = 1,
                   .dol = nullptr,
                   .dol_name = "",
                   .posix_only = "/dev/tty"});
  // C1 control characters, in UTF-8 and as raw bytes, in each line that shows a name.
  const std::string next_line = "\xC2\x85";  // U+0085
  const std::string csi = "\x9B";            // a raw byte, no UTF-8
  cases.push_back({.name = "c1_controls_in_a_missing_rom_name",
                   .arguments = {"rom" + next_line + csi + "31m.md"},
                   .expected_lines = {banner,
                                      "Could not open the ROM file rom\\xc2\\x85\\x9b31m.md: "
                                      "No such file or directory"},
                   .status = 1,
                   .dol = nullptr,
                   .posix_only = "a Windows name is Unicode"});
  cases.push_back({.name = "c1_control_in_an_empty_rom_name",
                   .rom = bytes(),
                   .rom_name = "empty" + next_line + ".md",
                   .arguments = {"empty" + next_line + ".md"},
                   .expected_lines = {banner,
                                      "Could not read the ROM file empty\\xc2\\x85.md: Is "
                                      "an empty file"},
                   .status = 1,
                   .dol = nullptr});
  cases.push_back(
      {.name = "c1_control_in_a_rom_folder_name",
       .rom = std::nullopt,
       .arguments = {"folder" + csi},
       .expected_lines = {banner,
                          "Could not read the ROM file folder\\x9b: Is a "
                          "directory"},
       .status = 1,
       .dol = nullptr,
       .prepare = [=](const fs::path& work) { fs::create_directory(work / ("folder" + csi)); },
       .posix_only = "a Windows name is Unicode"});
  for (const auto& [name, control] :
       {std::pair{"next_line", next_line}, std::pair{"raw_csi", csi},
        std::pair{"application_program_command", std::string("\xC2\x9F")}}) {
    cases.push_back({.name = std::string("c1_") + name + "_in_the_typed_name",
                     .typed = "out" + control + ".dol\n",
                     .expected_lines = {banner, prompt,
                                        "Could not create out" + shown_bytes(control) +
                                            ".dol: The name holds a control character"},
                     .status = 1,
                     .dol = nullptr,
                     .dol_name = "out" + control + ".dol"});
  }
  // Bytes 0x80 to 0x9F inside a UTF-8 character are no control.
  cases.push_back({.name = "utf8_continuation_bytes_are_no_control",
                   .typed = "ソニック.dol\n",
                   .expected_lines = made_as("ソニック.dol"),
                   .dol_name = "ソニック.dol"});
}

std::vector<run_case> run_cases() {
  const bytes empty;
  const bytes full_rom = pattern(area_size, 9);
  const bytes larger_rom = join({full_rom, {0x5A}});
  const std::string long_name = std::string(96, 'd') + ".dol";
  const std::string longest_path_name(platform::longest_name, 'd');
  std::string longest_windows_name;
  for (int i = 0; i < 32767; ++i) {
    longest_windows_name += "ド";
  }
  const auto h = length_of(head);
  const auto m = length_of(middle);
  const auto t = length_of(tail);
  const auto area_and_record = [] {
    return join({expected_area(worked_example_rom), expected_record(worked_example_rom)});
  };
  std::vector<run_case> cases = {
      // Endings before the prompt.
      {.name = "no_argument",
       .arguments = {},
       .expected_lines = {banner, usage},
       .status = 2,
       .dol = nullptr},
      {.name = "missing_rom",
       .arguments = {"missing.bin"},
       .expected_lines = {banner,
                          "Could not open the ROM file missing.bin: No such file or directory"},
       .status = 1,
       .dol = nullptr},
      {.name = "missing_rom_before_missing_data_file",
       .data_file = std::nullopt,
       .arguments = {"missing.bin"},
       .expected_lines = {banner,
                          "Could not open the ROM file missing.bin: No such file or directory"},
       .status = 1,
       .dol = nullptr},
      {.name = "no_data_file",
       .data_file = std::nullopt,
       .expected_lines = {banner, hint},
       .status = 1,
       .dol = nullptr},
      {.name = "empty_data_file",
       .data_file = empty,
       .expected_lines = {banner, hint},
       .status = 1,
       .dol = nullptr},
      {.name = "data_file_is_a_folder",
       .data_file = std::nullopt,
       .expected_lines = {banner, "Could not read the data file brevanta.bin: Is a directory"},
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { fs::create_directory(work / "brevanta.bin"); },
       .posix_only = "Windows refuses to open a folder, with another reason"},

      // The name typed at the prompt.
      {.name = "worked_example"},
      {.name = "further_arguments_ignored", .arguments = {"rom.bin", "other.bin", "-x"}},
      {.name = "blanks_and_empty_lines_before_the_name", .typed = " \t\r\n\n  \n out.dol\n"},
      {.name = "second_word_never_read", .typed = "out.dol second.dol\n"},
      {.name = "name_at_end_of_input", .typed = "out.dol"},
      // Quotes are part of the word, and no character of a Windows name.
      {.name = "quoted_name_keeps_its_first_word",
       .typed = "\"my game.dol\"\n",
       .expected_lines = {banner, prompt, version, created("\"my")},
       .dol_name = "\"my",
       .posix_only = "a quote in a name"},
      {.name = "quoted_name_names_no_windows_file",
       .typed = "\"my game.dol\"\n",
       .expected_lines = {banner, prompt,
                          std::string("Could not create \"my: ") + std::strerror(EINVAL)},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "other systems take a quote in a name"},
      {.name = "long_name_held_whole",
       .typed = long_name + "\n",
       .expected_lines = {banner, prompt, version, created(long_name)},
       .dol_name = long_name},
      // The longest name the system takes is held whole, and no more of it.
      {.name = "name_as_long_as_the_longest_path_reaches_the_system",
       .typed = longest_path_name + "\n",
       .expected_lines = {banner, prompt,
                          "Could not create " + longest_path_name + ": " + name_too_long},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .posix_only = "PATH_MAX"},
      {.name = "name_longer_than_the_longest_path",
       .typed = longest_path_name + "d\n",
       .expected_lines = cut_short(std::string(60, 'd')),
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .posix_only = "PATH_MAX"},
      // Windows takes 32,767 UTF-16 units: as many characters of three bytes each.
      {.name = "name_as_long_as_the_longest_windows_path_reaches_the_system",
       .typed = longest_windows_name + "\n",
       // The path that the folder makes of it is longer still: refused
       // before anything is written.
       .expected_lines = {banner, prompt,
                          "Could not create " + longest_windows_name + ": " + name_too_long},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "the longest Windows path"},
      {.name = "name_longer_than_the_longest_windows_path",
       .typed = longest_windows_name + "d\n",
       // Not cut inside a character.
       .expected_lines = cut_short(longest_windows_name.substr(0, 60)),
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "the longest Windows path"},
      {.name = "name_of_more_utf16_units_than_windows_takes",
       .typed = std::string(32768, 'd') + "\n",
       .expected_lines = {banner, prompt,
                          "Could not create " + std::string(32768, 'd') + ": " + name_too_long},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "the longest Windows path"},
      {.name = "endless_name_is_not_read_whole",
       .typed_endlessly = true,
       .expected_lines = cut_short(repeated("\\x00", 60)),
       .status = 1,
       .dol = nullptr,
       .dol_name = ""},
      // Opened first, the ROM would take standard input's place, and give the
      // name from the bytes after its first block that the run reads.
      {.name = "standard_input_closed",
       .rom =
           join({bytes(512 * 1024, 'A'), bytes{' ', 'e', 'v', 'i', 'l', '.', 'd', 'o', 'l', '\n'}}),
       .input_closed = true,
       .expected_lines = no_name,
       .status = 1,
       .dol = nullptr,
       .dol_name = "evil.dol"},
      {.name = "standard_output_closed",
       .output_closed = true,
       .expected_lines = {},
       .posix_only = "wine gives a closed stream no handle: the lines are lost, the status 1"},
      {.name = "escape_sequence_in_the_typed_name",
       .typed = "\x1b[31mred.dol\n",
       .expected_lines = {banner, prompt,
                          "Could not create \\x1b[31mred.dol: The name holds a control character"},
       .status = 1,
       .dol = nullptr,
       .dol_name = "\x1b[31mred.dol"},
      {.name = "name_read_from_the_rom",
       .redirection = "< rom.bin",
       // The ROM's bytes up to its first blank, 0x09.
       .expected_lines = {banner, prompt,
                          "Could not create \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08: The "
                          "name holds a control character"},
       .status = 1,
       .dol = nullptr,
       .dol_name = ""},
      {.name = "control_bytes_in_the_rom_name",
       .arguments = {"\x1b]0;title\x07\x7f.md"},
       .expected_lines = {banner,
                          "Could not open the ROM file \\x1b]0;title\\x07\\x7f.md: No such file "
                          "or directory"},
       .status = 1,
       .dol = nullptr,
       .posix_only = "Windows takes no control character in a name"},
      {.name = "control_bytes_in_a_rom_name_no_windows_file_takes",
       .arguments = {"\x1b]0;title\x07\x7f.md"},
       .expected_lines =
           {banner, "Could not open the ROM file \\x1b]0;title\\x07\\x7f.md: Invalid argument"},
       .status = 1,
       .dol = nullptr,
       .windows_only = "other systems take a control character in a name"},
      {.name = "end_of_input_at_prompt",
       .typed = "",
       .expected_lines = no_name,
       .status = 1,
       .dol = nullptr},
      {.name = "only_blanks_at_prompt",
       .typed = "  \n\t\n",
       .expected_lines = no_name,
       .status = 1,
       .dol = nullptr},
      {.name = "name_of_the_rom",
       .typed = "./rom.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr},
      {.name = "name_of_the_data_file",
       .typed = "brevanta.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr},
      // The console's own files: the lines would land in the DOL, or the DOL
      // in the file that the name comes from.
      {.name = "output_is_where_the_console_lines_go",
       .redirection = "> out.dol",
       .expected_lines = {banner, prompt, replaces_output_stream},
       .status = 1,
       .dol = nullptr,
       .dol_name = ""},
      {.name = "output_is_where_the_console_lines_are_appended",
       .redirection = ">> out.dol",
       // The file's bytes are kept, the lines come after them.
       .expected_lines = {"earlier bytes:" + banner, prompt, replaces_output_stream},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare = [](const fs::path& work) { write_text(work / "out.dol", "earlier bytes:"); }},
      {.name = "output_is_where_the_name_comes_from",
       .redirection = "< out.dol",
       .expected_lines = {banner, prompt,
                          "The output DOL can not replace the file that its name is read from."},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare = [](const fs::path& work) { write_text(work / "out.dol", "out.dol\n"); }},
      {.name = "output_is_where_standard_error_goes",
       .redirection = "2> out.dol",
       .expected_lines = {banner, prompt,
                          "The output DOL can not replace the file that standard error goes to."},
       .status = 1,
       .dol = nullptr,
       .dol_name = ""},
      // The lines, or what standard error empties, would be read back into the DOL.
      {.name = "rom_is_where_the_console_lines_are_appended",
       .rom = std::nullopt,
       .redirection = ">> rom.bin",
       .expected_lines = {"ROM bytes:" + banner, lines_into_input},
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { write_text(work / "rom.bin", "ROM bytes:"); }},
      {.name = "data_file_is_where_the_console_lines_go",
       .redirection = "> brevanta.bin",
       .expected_lines = {banner, lines_into_input},
       .status = 1,
       .dol = nullptr},
      {.name = "rom_is_where_standard_error_goes",
       .redirection = "2> rom.bin",
       .expected_lines = {banner, "Standard error can not go to the ROM file or brevanta.bin."},
       .status = 1,
       .dol = nullptr},
      {.name = "console_lines_into_another_file",
       .redirection = "> log.txt",
       .prepare = [](const fs::path& work) { write_text(work / "log.txt", "earlier log"); }},
      // A window of the run's own: a ROM dropped on the program's icon, a
      // double-click without one, and a run that fails.
      {.name = "window_of_its_own_after_success", .window_of_its_own = true},
      {.name = "window_of_its_own_without_a_rom",
       .arguments = {},
       .window_of_its_own = true,
       .expected_lines = {banner, usage},
       .status = 2,
       .dol = nullptr},
      {.name = "window_of_its_own_after_a_failure",
       .arguments = {"missing.bin"},
       .window_of_its_own = true,
       .expected_lines = {banner,
                          "Could not open the ROM file missing.bin: No such file or directory"},
       .status = 1,
       .dol = nullptr},
      {.name = "link_to_the_rom",
       .typed = "alias.dol\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { fs::create_symlink("rom.bin", work / "alias.dol"); }},
      {.name = "hard_link_to_the_data_file",
       .typed = "copy.dol\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare =
           [](const fs::path& work) {
             fs::create_hard_link(work / "brevanta.bin", work / "copy.dol");
           }},
      {.name = "another_path_to_the_rom",
       .typed = "../work/rom.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr},
      {.name = "full_path_of_the_data_file",
       .typed = work_folder + "/brevanta.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr},
      {.name = "path_through_a_folder_link_to_the_rom",
       .typed = "here/rom.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare = [](const fs::path& work) { fs::create_directory_symlink(".", work / "here"); }},
      // Windows takes a name ending in these for a program.
      {.name = "hard_link_named_exe_to_the_rom",
       .typed = "rom.exe\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare =
           [](const fs::path& work) { fs::create_hard_link(work / "rom.bin", work / "rom.exe"); }},
      {.name = "symbolic_link_named_bat_to_the_data_file",
       .typed = "data.bat\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare =
           [](const fs::path& work) { fs::create_symlink("brevanta.bin", work / "data.bat"); }},
      {.name = "hard_link_named_cmd_to_the_data_file",
       .typed = "data.cmd\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare =
           [](const fs::path& work) {
             fs::create_hard_link(work / "brevanta.bin", work / "data.cmd");
           }},
      // R: is the work folder too, and the working directory's drive; the
      // work folder's full name is on Z:.
      {.name = "rom_typed_through_another_drive",
       .typed = work_folder + "\\rom.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare = map_other_drive,
       .windows_only = "drive letters"},
      {.name = "rom_named_through_another_drive",
       .arguments = {work_folder + "\\rom.bin"},
       .typed = other_drive + "\\rom.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare = map_other_drive,
       .windows_only = "drive letters"},
      {.name = "data_file_typed_through_another_drive",
       .typed = work_folder + "\\brevanta.bin\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .prepare = map_other_drive,
       .windows_only = "drive letters"},
      {.name = "existing_output_is_replaced",
       .typed = "old.dol\n",
       .expected_lines = {banner, prompt, version, created("old.dol")},
       .dol_name = "old.dol",
       .prepare = [](const fs::path& work) { write_file(work / "old.dol", pattern(9000000, 7)); }},
      {.name = "replaced_file_keeps_its_permissions",
       .typed = "old.dol\n",
       .expected_lines = {banner, prompt, version, created("old.dol")},
       .dol_name = "old.dol",
       .prepare =
           [](const fs::path& work) {
             write_file(work / "old.dol", pattern(1000, 7));
             fs::permissions(work / "old.dol", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read);
           },
       .check =
           [](const fs::path& work) {
             EXPECT_EQ(fs::status(work / "old.dol").permissions(),
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
           },
       .posix_only = "Windows has no such permissions"},
      {.name = "link_to_another_file_is_kept",
       .typed = "link.dol\n",
       .expected_lines = {banner, prompt, version, created("link.dol")},
       .dol_name = "real.dol",
       .prepare =
           [](const fs::path& work) {
             write_file(work / "real.dol", pattern(1000, 7));
             fs::create_symlink("real.dol", work / "link.dol");
           },
       .check = [](const fs::path& work) { EXPECT_TRUE(fs::is_symlink(work / "link.dol")); },
       .posix_only = "Windows replaces the link itself"},
      // Another run of the same name fails while this one writes: it leaves
      // this DOL whole, whatever the order of their writes.
      {.name = "other_run_of_the_name_fails_meanwhile",
       .rom = larger_rom,
       .other_run_data_file = data_file_of(h, m, t, {first(head, 100)}),
       .expected_lines = {banner, prompt, version, warning, created("out.dol")},
       .dol = [=] { return complete_dol(full_rom); }},
      {.name = "interrupted_while_writing",
       .data_file = std::nullopt,
       .interrupted_by = SIGINT,
       .expected_lines = {banner, prompt, version, "Interrupted: out.dol was not created."},
       .status = 130,
       .dol = [] { return pattern(1000, 7); },
       .prepare = long_run_over_an_old_dol},
      // Ctrl+\ (SIGQUIT): the same, and the run ends by that signal.
      {.name = "quit_while_writing",
       .data_file = std::nullopt,
       .interrupted_by = SIGQUIT,
       .expected_lines = {banner, prompt, version, "Interrupted: out.dol was not created."},
       .status = 128 + SIGQUIT,
       .dol = [] { return pattern(1000, 7); },
       .prepare = long_run_over_an_old_dol,
       .posix_only = "Ctrl+\\ is a signal of POSIX systems"},
      // Windows keeps a file marked read-only; elsewhere the permissions decide.
      {.name = "read_only_output_is_kept",
       .typed = "old.dol\n",
       .expected_lines = {banner, prompt,
                          std::string("Could not create old.dol: ") + std::strerror(EACCES)},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare =
           [](const fs::path& work) {
             write_file(work / "old.dol", pattern(1000, 7));
             fs::permissions(work / "old.dol", fs::perms::owner_read | fs::perms::group_read |
                                                   fs::perms::others_read);
           },
       .windows_only = "the permissions decide, and root may write any file"},
      {.name = "output_in_missing_folder",
       .typed = "nofolder/out.dol\n",
       .expected_lines = {banner, prompt,
                          "Could not create nofolder/out.dol: No such file or directory"},
       .status = 1,
       .dol = nullptr},
      {.name = "output_is_a_folder",
       .typed = "outdir\n",
       .expected_lines = {banner, prompt, "Could not create outdir: Is a directory"},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare = [](const fs::path& work) { fs::create_directory(work / "outdir"); },
       .posix_only = "Windows gives another reason for a folder"},
      {.name = "output_is_the_pipe_of_the_console_lines",
       .typed = "/dev/stdout\n",
       .lines_into_a_pipe = true,
       .expected_lines = {banner, prompt, replaces_output_stream},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .posix_only = "/dev/stdout"},
      // The DOL is whole, and kept; the status tells that the lines were lost.
      {.name = "console_lines_into_a_full_device",
       .lines_into_a_full_device = true,
       .expected_lines = {},
       .status = 1},
      {.name = "output_device_full",
       .typed = "/dev/full\n",
       .expected_lines = {banner, prompt, version,
                          "Could not write /dev/full: No space left on device"},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .posix_only = "/dev/full"},

      {.name = "output_to_dev_null",
       .typed = "/dev/null\n",
       .expected_lines = {banner, prompt, version, created("/dev/null")},
       .dol = nullptr,
       .dol_name = "",
       .posix_only = "a device named on purpose"},
      {.name = "output_named_nul",
       .typed = "NUL\n",
       .expected_lines = device("NUL"),
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "Windows device names"},
      {.name = "output_named_nul_with_an_extension",
       .typed = "nul.dol\n",
       .expected_lines = device("nul.dol"),
       .status = 1,
       .dol = nullptr,
       .dol_name = "nul.dol",
       .windows_only = "Windows device names"},
      {.name = "output_named_aux_with_an_extension",
       .typed = "aux.dol\n",
       .expected_lines = device("aux.dol"),
       .status = 1,
       .dol = nullptr,
       .dol_name = "aux.dol",
       .prepare = provide_serial_port,
       .windows_only = "Windows device names"},
      {.name = "output_named_com1_with_an_extension",
       .typed = "COM1.dol\n",
       .expected_lines = device("COM1.dol"),
       .status = 1,
       .dol = nullptr,
       .dol_name = "COM1.dol",
       .prepare = provide_serial_port,
       .windows_only = "Windows device names"},

      // The data file header.
      {.name = "header_cut_short",
       .data_file = first(sound_data_file, 10),
       .expected_lines = {banner, prompt, first_error},
       .status = 1,
       .dol = nullptr},
      {.name = "data_file_shorter_than_its_header_keeps_the_file_of_the_name",
       .data_file = first(sound_data_file, 15),
       .typed = "notes.txt\n",
       .expected_lines = {banner, prompt, first_error},
       .status = 1,
       .dol = [] { return pattern(18, 7); },
       .dol_name = "notes.txt",
       .prepare = [](const fs::path& work) { write_file(work / "notes.txt", pattern(18, 7)); }},
      {.name = "header_alone_with_empty_segments",
       .data_file = header(0, 0, 0, {0, 0, 0, 0}),
       .expected_lines = {banner, prompt, "Brevanta version 0.0 - Gamecube version 0.0",
                          created("out.dol")},
       .dol = area_and_record},
      {.name = "versions_are_signed_bytes",
       .data_file = header(0, 0, 0, {0x80, 0xFF, 0x7F, 0x00}),
       .expected_lines = {banner, prompt, "Brevanta version -128.-1 - Gamecube version 127.0",
                          created("out.dol")},
       .dol = area_and_record},
      {.name = "negative_head_length_is_empty",
       .data_file = data_file_of(-1, 3, 0, {{0x01, 0x02, 0x03}, {0xEE}}),
       .dol =
           [=] {
             return join({expected_area(worked_example_rom),
                          {0x01, 0x02, 0x03},
                          expected_record(worked_example_rom)});
           }},
      {.name = "lowest_length_is_empty",
       .data_file = data_file_of(std::numeric_limits<std::int32_t>::min(), 0, 2, {{0x07, 0x08}}),
       .dol =
           [=] {
             return join({area_and_record(), {0x07, 0x08}});
           }},
      {.name = "highest_head_length",
       .data_file = data_file_of(0x7FFFFFFF, m, t, {head, middle, tail}),
       .expected_lines = {banner, prompt, version, first_error},
       .status = 1,
       .dol = nullptr},

      // The look-ahead after each segment.
      {.name = "head_with_no_byte_in_the_file",
       .data_file = header(h, 0, 0),
       .expected_lines = {banner, prompt, version, first_error},
       .status = 1,
       .dol = nullptr},
      {.name = "head_cut_short",
       .data_file = data_file_of(h, m, t, {first(head, 100)}),
       .expected_lines = {banner, prompt, version, first_error},
       .status = 1,
       .dol = nullptr},
      {.name = "head_ends_the_file",
       .data_file = data_file_of(h, 0, 0, {head}),
       .expected_lines = {banner, prompt, version, first_error},
       .status = 1,
       .dol = nullptr},
      {.name = "failed_run_keeps_the_file_of_the_name",
       .data_file = data_file_of(h, m, t, {first(head, 100)}),
       .typed = "old.dol\n",
       .expected_lines = {banner, prompt, version, first_error},
       .status = 1,
       .dol = [] { return pattern(1000, 7); },
       .dol_name = "old.dol",
       .prepare = [](const fs::path& work) { write_file(work / "old.dol", pattern(1000, 7)); }},
      {.name = "middle_with_no_byte_in_the_file",
       .data_file = header(0, 4, 0),
       .expected_lines = {banner, prompt, version, second_error},
       .status = 1,
       .dol = nullptr},
      {.name = "middle_cut_short",
       .data_file = data_file_of(h, m, t, {head, first(middle, 50)}),
       .expected_lines = {banner, prompt, version, second_error},
       .status = 1,
       .dol = nullptr},
      {.name = "middle_ends_the_file",
       .data_file = data_file_of(h, m, 0, {head, middle}),
       .expected_lines = {banner, prompt, version, second_error},
       .status = 1,
       .dol = nullptr},
      {.name = "one_byte_after_middle_is_enough",
       .data_file = data_file_of(h, m, 0, {head, middle, {0xFF}}),
       .dol =
           [=] {
             return join({head, expected_area(worked_example_rom), middle,
                          expected_record(worked_example_rom)});
           }},
      {.name = "tail_with_no_byte_in_the_file",
       .data_file = header(0, 0, 1),
       .expected_lines = {banner, prompt, version, second_error},
       .status = 1,
       .dol = nullptr},
      {.name = "tail_cut_short",
       .data_file = data_file_of(h, m, 2, {head, middle, {0x42}}),
       .expected_lines = {banner, prompt, version, second_error},
       .status = 1,
       .dol = nullptr},
      {.name = "tail_may_end_the_file",
       .data_file = data_file_of(h, m, 1, {head, middle, {0x42}}),
       .dol =
           [=] {
             return join({head,
                          expected_area(worked_example_rom),
                          middle,
                          expected_record(worked_example_rom),
                          {0x42}});
           }},
      {.name = "bytes_after_tail_ignored", .data_file = join({sound_data_file, pattern(5000, 4)})},

      // Names in any script: the ROM's from the command line, the DOL's as typed.
      {.name = "rom_named_in_japanese", .rom_name = "ソニック.md", .arguments = {"ソニック.md"}},
      {.name = "rom_named_in_cyrillic_with_a_blank_and_an_emoji",
       .rom_name = "Соник 🦔 (Europe).md",
       .arguments = {"Соник 🦔 (Europe).md"}},
      {.name = "output_typed_with_accents",
       .typed = "Pokémon_Édition.dol\n",
       .expected_lines = {banner, prompt, version, created("Pokémon_Édition.dol")},
       .dol_name = "Pokémon_Édition.dol"},
      {.name = "output_named_in_japanese_and_emoji",
       .rom_name = "ソニック.md",
       .arguments = {"ソニック.md"},
       .typed = "ソニック🎮.dol\r\n",
       .expected_lines = {banner, prompt, version, created("ソニック🎮.dol")},
       .dol_name = "ソニック🎮.dol"},
      {.name = "unicode_spelling_of_the_rom",
       .rom_name = "ソニック.md",
       .arguments = {"ソニック.md"},
       .typed = "./ソニック.md\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .dol_name = ""},
      {.name = "name_not_utf8_is_plain_bytes",
       .typed = "\xC3(.dol\n",
       .expected_lines = {banner, prompt, version, created("\xC3(.dol")},
       .dol_name = "\xC3(.dol",
       .posix_only = "a Windows name is Unicode"},
      {.name = "name_not_utf8_names_no_windows_file",
       .typed = "\xC3(.dol\n",
       .expected_lines = {banner, prompt, not_utf8("\xC3(.dol")},
       .status = 1,
       .dol = nullptr,
       .dol_name = "\xC3(.dol",
       .windows_only = "other systems take any bytes as a name"},
      {.name = "byte_order_mark_before_the_name_is_plain_bytes",
       .typed = "\xEF\xBB\xBFout.dol\n",
       .expected_lines = {banner, prompt, version, created("\xEF\xBB\xBFout.dol")},
       .dol_name = "\xEF\xBB\xBFout.dol",
       .posix_only = "Windows takes the mark for the encoding's"},
      {.name = "byte_order_mark_before_the_name_marks_utf8",
       .typed = "\xEF\xBB\xBFPokémon.dol\r\n",
       .expected_lines = {banner, prompt, version, created("Pokémon.dol")},
       .dol_name = "Pokémon.dol",
       .windows_only = "other systems take the mark as part of the name"},
      {.name = "byte_order_mark_cut_across_two_reads",
       .typed = "\xEF\xBB\xBFout.dol\n",
       .first_read = 1,
       .windows_only = "other systems take the mark as part of the name"},
      {.name = "name_piped_in_utf16_little_endian",
       .typed = utf16_with_mark(u"Pokémon.dol\r\n", true),
       .expected_lines = {banner, prompt, version, created("Pokémon.dol")},
       .dol_name = "Pokémon.dol",
       .windows_only = "a Windows pipe may carry UTF-16"},
      {.name = "name_piped_in_utf16_big_endian",
       .typed = utf16_with_mark(u"ソニック🎮.dol\r\n", false),
       .expected_lines = {banner, prompt, version, created("ソニック🎮.dol")},
       .dol_name = "ソニック🎮.dol",
       .windows_only = "a Windows pipe may carry UTF-16"},
      {.name = "utf16_cut_inside_a_character",
       // The mark and four characters, then the emoji's first half only.
       .typed = utf16_with_mark(u"ソニック🎮.dol\r\n", true),
       .first_read = 12,
       .expected_lines = {banner, prompt, version, created("ソニック🎮.dol")},
       .dol_name = "ソニック🎮.dol",
       .windows_only = "a Windows pipe may carry UTF-16"},
      {.name = "utf16_cut_inside_its_mark",
       .typed = utf16_with_mark(u"out.dol\n", false),
       .first_read = 1,
       .windows_only = "a Windows pipe may carry UTF-16"},
      // No UTF-8 carries a lone surrogate: refused as a name not UTF-8 is.
      {.name = "lone_first_half_of_a_character_piped_in_utf16",
       .typed = utf16_with_mark(u"out\xD83C.dol\r\n", true),
       .expected_lines = {banner, prompt, not_utf8("out\xED\xA0\xBC.dol")},
       .status = 1,
       .dol = nullptr,
       .dol_name = "out\uFFFD.dol",
       .windows_only = "a Windows pipe may carry UTF-16"},
      {.name = "lone_second_half_of_a_character_piped_in_utf16",
       .typed = utf16_with_mark(u"out\xDFAE.dol\r\n", false),
       .expected_lines = {banner, prompt, not_utf8("out\xED\xBE\xAE.dol")},
       .status = 1,
       .dol = nullptr,
       .dol_name = "out\uFFFD.dol",
       .windows_only = "a Windows pipe may carry UTF-16"},
      {.name = "other_case_spelling_of_the_rom",
       .rom_name = "Sonic.md",
       .arguments = {"Sonic.md"},
       .typed = "SONIC.MD\n",
       .expected_lines = refused,
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .windows_only = "other systems tell the letter cases apart"},

      // The ROM.
      // A failed download or a wrong file: its DOL would be filler alone.
      {.name = "empty_rom",
       .rom = empty,
       .typed = "old.dol\n",
       .expected_lines = {banner, "Could not read the ROM file rom.bin: Is an empty file"},
       .status = 1,
       .dol = [] { return pattern(1000, 7); },
       .dol_name = "old.dol",
       .prepare = [](const fs::path& work) { write_file(work / "old.dol", pattern(1000, 7)); }},
      {.name = "rom_of_ff_bytes",
       .rom = bytes(100, 0xFF),
       .dol = [=] { return complete_dol(bytes(100, 0xFF)); }},
      {.name = "rom_fills_the_area",
       .rom = full_rom,
       .dol = [=] { return complete_dol(full_rom); }},
      {.name = "rom_larger_than_the_area",
       .rom = larger_rom,
       .expected_lines = {banner, prompt, version, warning, created("out.dol")},
       .dol = [=] { return complete_dol(full_rom); }},
      // A device named as the ROM or linked to as the data file: Windows
      // reads only files on a disk, before the prompt and without waiting.
      {.name = "rom_named_as_a_device_is_read",
       .arguments = {"/dev/zero"},
       .expected_lines = {banner, prompt, version, warning, created("out.dol")},
       .dol = [=] { return complete_dol(bytes(area_size, 0)); },
       .posix_only = "a device named on purpose"},
      {.name = "data_file_linked_to_a_device_is_read",
       .data_file = std::nullopt,
       .expected_lines = {banner, prompt, "Brevanta version 0.0 - Gamecube version 0.0",
                          created("out.dol")},
       .dol = area_and_record,
       .prepare =
           [](const fs::path& work) { fs::create_symlink("/dev/zero", work / "brevanta.bin"); },
       .posix_only = "a device named on purpose"},
      {.name = "rom_named_nul",
       .arguments = {"NUL"},
       .expected_lines = rom_device("NUL"),
       .status = 1,
       .dol = nullptr,
       .windows_only = "Windows device names"},
      {.name = "rom_named_nul_with_an_extension",
       .arguments = {"nul.md"},
       .expected_lines = rom_device("nul.md"),
       .status = 1,
       .dol = nullptr,
       .windows_only = "Windows device names"},
      {.name = "rom_named_com1",
       .arguments = {"COM1"},
       .expected_lines = rom_device("COM1"),
       .status = 1,
       .dol = nullptr,
       .prepare = provide_serial_port,
       .windows_only = "Windows device names"},
      {.name = "data_file_linked_to_a_device",
       .data_file = std::nullopt,
       .expected_lines = {banner,
                          "Could not read the data file brevanta.bin: Is a device, not a "
                          "file on a disk"},
       .status = 1,
       .dol = nullptr,
       .prepare =
           [](const fs::path& work) { fs::create_symlink("/dev/zero", work / "brevanta.bin"); },
       .windows_only = "Windows reads only files on a disk"},
      // ROMs as people keep them: archives of one ROM, copiers' dumps.
      {.name = "zip_of_a_rom_and_its_readme",
       .rom = cartridge_rom,
       .rom_name = "Game (USA).md",
       .arguments = {"Game.zip"},
       .dol = [] { return complete_dol(cartridge_rom); },
       .prepare = in_work("echo read me >readme.txt && zip -q -m Game.zip 'Game (USA).md' "
                          "readme.txt"),
       .needs = "zip"},
      {.name = "seven_zip_of_a_rom",
       .rom = cartridge_rom,
       .rom_name = "Game.gen",
       .arguments = {"Game.7z"},
       .dol = [] { return complete_dol(cartridge_rom); },
       .prepare = in_work("7zz a -bso0 -bsp0 -sdel Game.7z Game.gen"),
       .needs = "7zz"},
      {.name = "gzip_without_a_stored_name",
       .rom = cartridge_rom,
       .rom_name = "Game.md",
       .arguments = {"Game.md.gz"},
       .dol = [] { return complete_dol(cartridge_rom); },
       .prepare = in_work("gzip -n Game.md"),
       .needs = "gzip"},
      {.name = "zip_of_two_roms",
       .rom = cartridge_rom,
       .rom_name = "Game (USA).md",
       .arguments = {"Set.zip"},
       .expected_lines = {banner, refused_rom("Set.zip",
                                              "It holds 2 ROMs; unpack it and name one of them")},
       .status = 1,
       .dol = nullptr,
       .prepare = in_work("cp 'Game (USA).md' 'Game (Japan).md' && zip -q -m Set.zip *.md"),
       .needs = "zip"},
      // A patch named as the ROM: its DOL would hold the patch's bytes.
      {.name = "patch_named_as_the_rom",
       .rom = join({{'P', 'A', 'T', 'C', 'H'}, pattern(40, 5), {'E', 'O', 'F'}}),
       .rom_name = "Game (Hack).ips",
       .arguments = {"Game (Hack).ips"},
       .expected_lines = {banner, refused_rom("Game (Hack).ips",
                                              "It is an IPS patch, not a ROM; apply it to its "
                                              "ROM first, then name the patched ROM")},
       .status = 1,
       .dol = nullptr},
      {.name = "zip_whose_rom_is_damaged",
       .rom = cartridge_rom,
       .rom_name = "Game.md",
       .arguments = {"Game.zip"},
       .expected_lines = {banner, refused_rom("Game.zip",
                                              "Its ROM Game.md does not match its "
                                              "CRC-32: it is damaged")},
       .status = 1,
       .dol = nullptr,
       .prepare = in_work("zip -q -0 -m Game.zip Game.md && printf X | dd of=Game.zip bs=1 "
                          "seek=2000 conv=notrunc status=none"),
       .needs = "zip"},
      {.name = "zip_whose_rom_is_encrypted",
       .rom = cartridge_rom,
       .rom_name = "Game.md",
       .arguments = {"Game.zip"},
       .expected_lines = {banner, refused_rom("Game.zip",
                                              "Its ROM Game.md is encrypted; unpack "
                                              "it with its password first")},
       .status = 1,
       .dol = nullptr,
       .prepare = in_work("zip -q -P secret -m Game.zip Game.md"),
       .needs = "zip"},
      {.name = "seven_zip_volume",
       .rom = pattern(300 * 1024, 4),
       .rom_name = "Game.md",
       .arguments = {"Game.7z.001"},
       .expected_lines = {banner, refused_rom("Game.7z.001",
                                              "It is one volume of an archive in "
                                              "several files; join them first")},
       .status = 1,
       .dol = nullptr,
       .prepare = in_work("7zz a -bso0 -bsp0 -mx0 -v100k -sdel Game.7z Game.md"),
       .needs = "7zz"},
      {.name = "super_magic_drive_dump_made_plain",
       .rom = join({smd_header(3), interleaved(cartridge_rom)}),
       .rom_name = "Game.smd",
       .arguments = {"Game.smd"},
       .expected_lines = {banner,
                          "Game.smd is a Super Magic Drive's dump: its ROM goes into the DOL "
                          "without its 512 bytes, its blocks put in order.",
                          prompt, version, created("out.dol")},
       .dol = [] { return complete_dol(cartridge_rom); }},
      {.name = "multi_game_doctor_dump_in_a_zip_made_plain",
       .rom = multi_game_doctor(cartridge_rom),
       .rom_name = "MD1001.000",
       .arguments = {"Game.zip"},
       .expected_lines = {banner,
                          "MD1001.000 in Game.zip is a Multi Game Doctor's dump: its ROM goes "
                          "into the DOL, its halves put in order.",
                          prompt, version, created("out.dol")},
       .dol = [] { return complete_dol(cartridge_rom); },
       .prepare = in_work("zip -q -m Game.zip MD1001.000"),
       .needs = "zip"},
      {.name = "rom_is_a_folder_touches_no_output",
       .rom = std::nullopt,
       .arguments = {"romdir"},
       .typed = "keep.dol\n",
       .expected_lines = {banner, "Could not read the ROM file romdir: Is a directory"},
       .status = 1,
       .dol = nullptr,
       .dol_name = "",
       .prepare =
           [](const fs::path& work) {
             fs::create_directory(work / "romdir");
             write_file(work / "keep.dol", pattern(1000, 7));
           },
       .posix_only = "Windows refuses to open a folder"},
  };
  add_output_cases(cases);
  add_interrupted_cases(cases);
  return cases;
}

// ---- running a case ----

enum class way { in_process, through_program };

void PrintTo(way how, std::ostream* out) {
  *out << (how == way::in_process ? "in process" : "through the program");
}

struct run_result {
  lines printed;
  int status = -1;
};

lines split_lines(std::string text) {
  lines result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    // Windows ends console lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    result.push_back(line);
  }
  if (start != text.size()) {
    result.push_back("(not ended) " + text.substr(start));
  }
  return result;
}

const char* setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string program() {
  return setting("BREVANTA_DOL_PROGRAM", BREVANTA_DOL_PROGRAM);
}
std::string launcher() {
  return setting("BREVANTA_DOL_LAUNCHER", "");
}
bool windows_program() {
  return program().ends_with(".exe");
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// Standard input that never ends: zero bytes, handed out from a small block.
class endless_zeros : public std::streambuf {
 public:
  std::size_t handed_out = 0;

 protected:
  int_type underflow() override {
    setg(block_.data(), block_.data(), block_.data() + block_.size());
    handed_out += block_.size();
    return 0;
  }

 private:
  std::array<char, 256> block_{};
};

// Runs the tool in this process, in `work` as its working directory.
int run_inside(const fs::path& work, const std::vector<std::string>& arguments,
               std::istream& console_in, std::ostream& console, const console_facts& facts = {}) {
  std::vector<std::string> command_line = {"brevanta-dol"};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());
  const fs::path before = fs::current_path();
  fs::current_path(work);
  const int status = run(command_line, console_in, console, facts);
  fs::current_path(before);
  return status;
}

// The text with the work folder's name in place of work_folder.
std::string with_work_folder(std::string text, const std::string& work_name) {
  const std::size_t at = text.find(work_folder);
  return at == std::string::npos ? text : text.replace(at, work_folder.size(), work_name);
}

// The work folder as the program names it; wine shows the root as drive Z:.
std::string program_name_of(const fs::path& work) {
  if (!windows_program()) {
    return work.string();
  }
  std::string name = "Z:" + work.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A case's redirection: the shell's operator and the file of the work folder.
struct redirected_stream {
  std::string shell_operator;
  std::string file;
  bool takes_the_lines() const { return shell_operator == ">" || shell_operator == ">>"; }
};

std::optional<redirected_stream> redirection_of(const run_case& c) {
  if (c.redirection.empty()) {
    return std::nullopt;
  }
  const std::size_t blank = c.redirection.find(' ');
  return redirected_stream{c.redirection.substr(0, blank), c.redirection.substr(blank + 1)};
}

std::optional<platform::file_identity> identity_of_file(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::optional<platform::file_identity> identity = platform::identity_of(descriptor);
  ::close(descriptor);
  return identity;
}

// The other run of a case, from start to end: see run_case.
void run_other(const fs::path& work, const run_case& c) {
  const fs::path other = work.parent_path() / "other";
  fs::create_directories(other);
  write_file(other / "brevanta.bin", *c.other_run_data_file);
  write_file(other / c.rom_name, *c.rom);
  write_text(other / "typed", "../work/" + c.dol_name + "\n");
  std::string command = "cd ";
  command.append(quoted(other.string())).append(" && timeout 120 ").append(launcher());
  command.append(" ").append(quoted(program())).append(" ").append(quoted(c.rom_name));
  command.append(" <typed >lines 2>&1");
  const int status = std::system(command.c_str());
  const bytes printed = read_file(other / "lines");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << "the other run: " << std::string(printed.begin(), printed.end());
}

// Whether the run is held at its warning line, for the other run or more.
bool is_held(const run_case& c) {
  return c.other_run_data_file.has_value() || c.while_held != nullptr;
}

void at_the_hold(const fs::path& work, const run_case& c) {
  if (c.other_run_data_file) {
    run_other(work, c);
  } else {
    c.while_held(work);
  }
}

// A console that calls `at_warning` once, as the run prints its warning line.
class console_with_a_hold : public std::stringbuf {
 public:
  std::function<void()> at_warning;

 protected:
  int sync() override {
    if (at_warning && str().ends_with(warning + "\n")) {
      std::exchange(at_warning, nullptr)();
    }
    return 0;
  }
};

// A console that takes no byte, as a full disk.
class full_console : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int sync() override { return -1; }
};

// A console whose lines go nowhere, as the null device takes them.
class null_console : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

run_result run_in_process(const fs::path& work, const run_case& c) {
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    arguments.push_back(with_work_folder(argument, work.string()));
  }
  endless_zeros zeros;
  std::istream endless(&zeros);
  std::istringstream typed(c.input_closed ? "" : with_work_folder(c.typed, work.string()));
  std::istream* console_in = c.typed_endlessly ? &endless : &typed;
  console_with_a_hold console_buffer;
  if (is_held(c)) {
    console_buffer.at_warning = [&] { at_the_hold(work, c); };
  }
  std::ostream console(&console_buffer);
  full_console full_buffer;
  std::ostream full(&full_buffer);
  null_console null_buffer;
  std::ostream nowhere(&null_buffer);
  std::ostream* console_out = c.lines_into_a_full_device ? &full
                              : c.output_closed          ? &nowhere
                                                         : &console;
  // The streams a shell's redirection would give, and what the entry point would tell of them.
  const std::optional<redirected_stream> redirected = redirection_of(c);
  std::ifstream typed_file;
  std::ofstream lines_file;
  console_facts facts;
  if (redirected) {
    const fs::path file = work / redirected->file;
    const std::optional<platform::file_identity> identity = identity_of_file(file);
    if (redirected->shell_operator == "<") {
      typed_file.open(file, std::ios::binary);
      console_in = &typed_file;
      facts.files.input = identity;
    } else if (redirected->shell_operator == "2>") {
      facts.files.error = identity;
    } else {
      lines_file.open(file,
                      std::ios::binary |
                          (redirected->shell_operator == ">>" ? std::ios::app : std::ios::trunc));
      console_out = &lines_file;
      facts.files.output = identity;
    }
  }
  if (c.lines_into_a_pipe) {
    facts.files.output = platform::identity_of(STDOUT_FILENO);
  }
  // What the console showed when the run waited for Enter, at each wait.
  std::vector<std::string> shown_at_wait;
  if (c.window_of_its_own) {
    facts.wait_for_enter = [&] { shown_at_wait.push_back(console_buffer.str()); };
  }
  const int status = run_inside(work, arguments, *console_in, *console_out, facts);
  if (c.window_of_its_own) {
    EXPECT_EQ(shown_at_wait, std::vector<std::string>{console_buffer.str()})
        << "one wait for Enter, after the last line";
  }
  // Read no further than the longest name and the blank after it.
  EXPECT_LE(zeros.handed_out, platform::longest_name + 1 + 256) << "bytes of standard input read";
  if (redirected && redirected->takes_the_lines()) {
    lines_file.close();
    const bytes text = read_file(work / redirected->file);
    return {split_lines(std::string(text.begin(), text.end())), status};
  }
  return {split_lines(console_buffer.str()), status};
}

// Runs the program as a child of this process, and while it runs either
// holds it at its warning line for the other run, or sends it SIGINT once
// its file of its own has bytes in it.
run_result run_held(const fs::path& work, const fs::path& io, const run_case& c) {
  write_text(io / "stdin", with_work_folder(c.typed, program_name_of(work)));
  // A signal that dumps core leaves no core file among the case's files.
  std::string command = "ulimit -c 0; exec ";
  command.append(launcher()).append(" ").append(quoted(program()));
  for (const std::string& argument : c.arguments) {
    command.append(" ").append(quoted(with_work_folder(argument, program_name_of(work))));
  }
  // Standard input that never ends, its writer held open by this process.
  std::array<int, 2> typed{-1, -1};
  if (c.interrupted_at_the_prompt) {
    EXPECT_EQ(::pipe2(typed.data(), O_CLOEXEC), 0);
  }
  // A pipe of one page, filled so that the lines before the warning fill it.
  std::array<int, 2> lines{-1, -1};
  std::size_t filler = 0;
  if (is_held(c)) {
    EXPECT_EQ(::pipe2(lines.data(), O_CLOEXEC), 0);
    const int capacity = ::fcntl(lines[1], F_SETPIPE_SZ, 4096);
    std::size_t before_warning = 0;
    for (const std::string& line : c.expected_lines) {
      if (line == warning) {
        break;
      }
      before_warning += line.size() + (windows_program() ? 2 : 1);
    }
    filler = static_cast<std::size_t>(capacity) - before_warning;
    const std::string fill(filler, '#');
    EXPECT_EQ(::write(lines[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  }
  const std::string in = (io / "stdin").string();
  const std::string out = (io / "stdout").string();
  const std::string err = (io / "stderr").string();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(work.c_str()) != 0) {
      ::_exit(126);
    }
    ::dup2(typed[0] >= 0 ? typed[0] : ::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    ::dup2(lines[1] >= 0 ? lines[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
           STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (lines[1] >= 0) {
    ::close(lines[1]);
  }
  int raw_status = 0;
  bool ended = false;
  // Waits, for two minutes at most, until `ready` or the end of the run.
  const auto wait_for = [&](const std::function<bool()>& ready) {
    for (int i = 0; i < 60000 && !ended && !ready(); ++i) {
      ended = ::waitpid(child, &raw_status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::string text;
  if (is_held(c)) {
    wait_for([&] {
      int held = 0;
      return ::ioctl(lines[0], FIONREAD, &held) == 0 && held >= 4096;
    });
    EXPECT_FALSE(ended) << "the run ended before its warning line";
    at_the_hold(work, c);
    std::array<char, 4096> block{};
    for (ssize_t count; (count = ::read(lines[0], block.data(), block.size())) > 0;) {
      text.append(block.data(), static_cast<std::size_t>(count));
    }
    ::close(lines[0]);
    text.erase(0, std::min(filler, text.size()));
  } else if (c.interrupted_at_the_prompt) {
    ::close(typed[0]);
    wait_for([&] {
      const bytes shown = read_file(out);
      return std::string(shown.begin(), shown.end()).find(prompt) != std::string::npos;
    });
    // wine reads the console only once the program waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended) << "the run ended at the prompt";
    ::kill(child, c.interrupted_by);
  } else {
    wait_for([&] {
      for (const fs::path& file : own_files(work, child)) {
        std::error_code gone;
        if (fs::file_size(file, gone) > 0 && !gone) {
          return true;
        }
      }
      return false;
    });
    EXPECT_FALSE(ended) << "the run ended before it was interrupted";
    ::kill(child, c.interrupted_by);
  }
  if (!ended) {
    ::waitpid(child, &raw_status, 0);
  }
  if (typed[1] >= 0) {
    ::close(typed[1]);
  }
  if (!is_held(c)) {
    const bytes printed = read_file(io / "stdout");
    text.assign(printed.begin(), printed.end());
  }
  const bytes error_text = read_file(io / "stderr");
  EXPECT_EQ(std::string(error_text.begin(), error_text.end()), "") << "standard error";
  // As a shell shows a run ended by a signal: 128 and the signal's number.
  return {split_lines(text),
          WIFSIGNALED(raw_status) ? 128 + WTERMSIG(raw_status) : WEXITSTATUS(raw_status)};
}

// The lines that a terminal showed: its control sequences taken out, and the
// typed line and empty lines that it echoed.
lines terminal_lines(const std::string& shown, const std::string& typed) {
  std::string text;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == '\x1b' && at + 1 < shown.size() && shown[at + 1] == '[') {
      const std::size_t end =
          shown.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@`~", at + 2);
      // A cursor moved forward stands for blanks.
      if (end != std::string::npos && shown[end] == 'C') {
        text.append(std::max(1, std::atoi(shown.c_str() + at + 2)), ' ');
      }
      at = end == std::string::npos ? shown.size() : end;
    } else if (shown[at] != '\r') {
      text += shown[at];
    }
  }
  lines result;
  for (const std::string& line : split_lines(text)) {
    if (!line.empty() && line + "\n" != typed) {
      result.push_back(line);
    }
  }
  return result;
}

// Runs the program on a terminal, typing the name once the prompt shows, and
// Enter once the run asks for it: a run that ended before is noted.
run_result run_on_terminal(const fs::path& work, const fs::path& io, const run_case& c,
                           bool asks_for_enter) {
  const std::string shown = quoted((io / "shown").string());
  const std::string status_file = quoted((io / "status").string());
  std::string program_and_status = launcher();
  program_and_status.append(" ").append(quoted(program()));
  for (const std::string& argument : c.arguments) {
    program_and_status.append(" ").append(
        quoted(with_work_folder(argument, program_name_of(work))));
  }
  program_and_status.append("; echo $? >").append(status_file);
  // `shows TEXT` waits until the terminal shows the text or the run has
  // ended; `shows ''` until the run has ended.
  std::string command = "cd ";
  command.append(quoted(work.string())).append(" && { shows() { i=0; while [ $i -lt 1200 ] && ");
  command.append("[ ! -e ").append(status_file).append(" ] && { [ -z \"$1\" ] || ! grep -q ");
  command.append("\"$1\" ").append(shown).append(" 2>/dev/null; }; do sleep 0.05; ");
  command.append("i=$((i+1)); done; }; ");
  if (std::find(c.expected_lines.begin(), c.expected_lines.end(), prompt) !=
      c.expected_lines.end()) {
    // A terminal's Enter key sends a carriage return.
    std::string typed = with_work_folder(c.typed, program_name_of(work));
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    command.append("shows 'Enter a filename'; printf '%s' ");
    command.append(quoted(std::as_const(typed))).append("; ");
  }
  if (asks_for_enter) {
    command.append("shows 'Press Enter'; sleep 1; [ -e ").append(status_file).append(" ] && ");
    command.append(": >").append(quoted((io / "ended_early").string())).append("; printf '\\r'; ");
  }
  command.append("shows ''; } | timeout 120 script -qec ");
  command.append(quoted(std::as_const(program_and_status))).append(" /dev/null >").append(shown);
  std::system(command.c_str());
  EXPECT_FALSE(fs::exists(io / "ended_early")) << "the run ended before Enter was pressed";
  const bytes out = read_file(io / "shown");
  const bytes status = read_file(io / "status");
  return {terminal_lines(std::string(out.begin(), out.end()), c.typed),
          status.empty() ? -1 : std::atoi(std::string(status.begin(), status.end()).c_str())};
}

run_result run_program(const fs::path& work, const fs::path& io, const run_case& c) {
  const std::string typed = with_work_folder(c.typed, program_name_of(work));
  write_file(io / "stdin", bytes(typed.begin(), typed.end()));
  const std::string typed_file = quoted((io / "stdin").string());
  const std::string output_file = quoted((io / "stdout").string());
  // Appended piece by piece: GCC 12 warns falsely on a literal plus a string here.
  std::string command = "cd ";
  command.append(quoted(work.string())).append(" && ");
  if (c.first_read > 0) {
    // The writer waits for the prompt, so that the program waits in its read.
    const std::string rest = std::to_string(c.first_read + 1);
    command.append("{ i=0; while [ $i -lt 1200 ] && ! grep -q Enter ").append(output_file);
    command.append(" 2>/dev/null; do sleep 0.05; i=$((i+1)); done; head -c ");
    command.append(std::to_string(c.first_read)).append(" ").append(typed_file);
    command.append("; sleep 1; tail -c +").append(rest).append(" ").append(typed_file);
    command.append("; } | ");
  }
  if (!c.shell_limit.empty()) {
    command.append(c.shell_limit).append("; ");
  }
  // A run that hangs, as on a serial port, ends as a failure.
  command.append("timeout 120 ").append(launcher());
  command.append(" ").append(quoted(program()));
  for (const std::string& argument : c.arguments) {
    command.append(" ").append(quoted(with_work_folder(argument, program_name_of(work))));
  }
  if (c.typed_endlessly) {
    command.append(" </dev/zero");
  } else if (c.input_closed) {
    command.append(" <&-");
  } else if (c.first_read == 0) {
    command.append(" <").append(typed_file);
  }
  if (c.output_closed) {
    command.append(" >&-");
  } else if (c.lines_into_a_full_device) {
    command.append(" >/dev/full");
  } else if (!c.lines_into_a_pipe) {
    command.append(" >").append(output_file);
  }
  command.append(" 2>").append(c.errors_into_null ? std::string("/dev/null")
                                                  : quoted((io / "stderr").string()));
  // The shell takes the last redirection of a stream.
  const std::optional<redirected_stream> redirected = redirection_of(c);
  if (redirected) {
    command.append(" ").append(c.redirection);
  }
  const std::string status_file = quoted((io / "status").string());
  if (c.lines_into_a_pipe) {
    // The program's status, not that of the pipe's reader.
    command.append("; echo $? >").append(status_file).append(" ) | cat >").append(output_file);
    command.insert(0, "( ");
  }
  int raw_status = std::system(command.c_str());
  if (c.lines_into_a_pipe) {
    const bytes status = read_file(io / "status");
    raw_status = std::atoi(std::string(status.begin(), status.end()).c_str()) << 8;
  }
  const bytes out = read_file(redirected && redirected->takes_the_lines() ? work / redirected->file
                                                                          : io / "stdout");
  const bytes err = read_file(io / "stderr");
  EXPECT_EQ(std::string(err.begin(), err.end()), "")
      << "the tool wrote to standard error (under wine: was its prefix set up first?)";
  const std::string text(out.begin(), out.end());
  // The console is in text mode: CR LF on Windows, LF alone elsewhere.
  std::size_t line_ends = 0;
  std::size_t windows_line_ends = 0;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) {
    ++line_ends;
    windows_line_ends += at > 0 && text[at - 1] == '\r' ? 1 : 0;
  }
  EXPECT_EQ(windows_line_ends, windows_program() ? line_ends : 0) << "line ends of the console";
  return {split_lines(text), WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1};
}

// Every regular file below `work`, with its content.
std::map<std::string, bytes> files_in(const fs::path& work) {
  std::map<std::string, bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), work).string()] = read_file(entry.path());
    }
  }
  return files;
}

std::string difference(const bytes& actual, const bytes& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  return "output DOL of " + std::to_string(actual.size()) + " bytes, expected " +
         std::to_string(expected.size()) + "; first difference at offset " + std::to_string(at);
}

class EndToEnd : public temporary_folder_test,
                 public ::testing::WithParamInterface<std::tuple<run_case, way>> {};

TEST_P(EndToEnd, Run) {
  const auto& [c, how] = GetParam();
  if (c.needs != nullptr && !tool_present(c.needs)) {
    GTEST_SKIP() << c.needs << " is not installed: the case's archive cannot be made";
  }
  const fs::path work = folder / "work";
  const fs::path io = folder / "io";
  fs::create_directories(work);
  fs::create_directories(io);
  if (c.data_file) {
    write_file(work / "brevanta.bin", *c.data_file);
  }
  if (c.rom) {
    write_file(work / c.rom_name, *c.rom);
  }
  // The wine prefix is the user's: the links that cases change are put back.
  std::optional<kept_link> kept_drive;
  std::optional<kept_link> kept_serial_port;
  if (windows_program()) {
    kept_drive.emplace(other_drive_link());
    kept_serial_port.emplace(serial_port_link());
  }
  if (c.prepare) {
    c.prepare(work);
  }
  const std::optional<redirected_stream> redirected = redirection_of(c);
  // The shell empties the file of `>` and `2>` before the run, and creates that of `>>`.
  if (redirected && redirected->shell_operator != "<" &&
      (redirected->shell_operator != ">>" || !fs::exists(work / redirected->file))) {
    write_file(work / redirected->file, {});
  }
  std::map<std::string, bytes> untouched = files_in(work);
  untouched.erase(c.dol_name);
  // Its lines are checked as the lines printed.
  if (redirected && redirected->takes_the_lines()) {
    untouched.erase(redirected->file);
  }

  // Only Windows makes a console window a run's own.
  const bool asks_for_enter = c.window_of_its_own && (how == way::in_process || windows_program());
  const run_result result = how == way::in_process ? run_in_process(work, c)
                            : c.window_of_its_own || c.on_a_terminal
                                ? run_on_terminal(work, io, c, asks_for_enter)
                            : c.interrupted_by != 0 || is_held(c) ? run_held(work, io, c)
                                                                  : run_program(work, io, c);

  lines expected_lines = c.expected_lines;
  if (asks_for_enter && c.arguments.empty()) {
    expected_lines.push_back(drag_a_rom);
  }
  if (asks_for_enter) {
    expected_lines.push_back(press_enter);
  }
  EXPECT_EQ(result.printed, expected_lines);
  // Windows ends a run on Ctrl+C with STATUS_CONTROL_C_EXIT, of which wine
  // hands on the lowest byte.
  constexpr int windows_interrupted_status = 0xC000013A & 0xFF;
  // SIGKILL ends wine too, before it can tell the program.
  EXPECT_EQ(result.status, c.interrupted_by != 0 && c.interrupted_by != SIGKILL && windows_program()
                               ? windows_interrupted_status
                               : c.status);
  if (c.check) {
    c.check(work);
  }
  std::map<std::string, bytes> after = files_in(work);
  if (!c.dol_name.empty()) {
    const auto dol = after.find(c.dol_name);
    if (c.dol) {
      ASSERT_NE(dol, after.end()) << "no output DOL " << c.dol_name;
      const bytes expected = c.dol();
      EXPECT_TRUE(dol->second == expected) << difference(dol->second, expected);
    } else {
      EXPECT_EQ(dol, after.end()) << "an output DOL was made";
    }
    if (dol != after.end()) {
      after.erase(dol);
    }
  }
  if (redirected && redirected->takes_the_lines()) {
    after.erase(redirected->file);
  }
  EXPECT_TRUE(after == untouched) << "the inputs changed, or another file appeared: "
                                  << ::testing::PrintToString([&] {
                                       std::vector<std::string> names;
                                       for (const auto& [name, content] : after) {
                                         names.push_back(name);
                                       }
                                       return names;
                                     }());
}

std::string case_name(const ::testing::TestParamInfo<EndToEnd::ParamType>& info) {
  const auto& [c, how] = info.param;
  return c.name + (how == way::in_process ? "_in_process" : "_through_program");
}

// The cases that the program under test can show: a Windows program's own
// are not there for a Linux program, nor the other way round, and only the
// native program also runs in process.
std::vector<std::tuple<run_case, way>> runs_of_this_program() {
  std::vector<std::tuple<run_case, way>> runs;
  for (const run_case& c : run_cases()) {
    if (windows_program() ? c.posix_only != nullptr : c.windows_only != nullptr) {
      continue;
    }
    // A signal would end this process too.
    if (!windows_program() && c.interrupted_by == 0 && c.shell_limit.empty() &&
        !c.errors_into_null && !c.on_a_terminal) {
      runs.emplace_back(c, way::in_process);
    }
    runs.emplace_back(c, way::through_program);
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(runs_of_this_program()), case_name);

// A console that notes, at each flush, that is at the end of every line, the
// files of the folder besides the inputs, with their sizes, and which of them
// this process has open.
class folder_at_each_line : public std::stringbuf {
 public:
  explicit folder_at_each_line(fs::path folder) : folder_(std::move(folder)) {}
  std::vector<std::map<std::string, std::uintmax_t>> files;
  std::vector<std::vector<std::string>> open;

 protected:
  int sync() override {
    std::map<std::string, std::uintmax_t> sizes;
    std::vector<std::string> open_now;
    // A file of the run's own without a name counts as one of the folder's, open.
    for (const fs::path& own : own_files(folder_, ::getpid())) {
      if (own.parent_path() != folder_) {
        sizes["(no name)"] = fs::file_size(own);
        open_now.push_back("(no name)");
      }
    }
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name == "brevanta.bin" || name == "rom.bin") {
        continue;
      }
      sizes[name] = entry.file_size();
      for (const auto& descriptor : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (fs::equivalent(descriptor.path(), entry.path(), gone)) {
          open_now.push_back(name);
          break;
        }
      }
    }
    files.push_back(sizes);
    open.push_back(open_now);
    return 0;
  }

 private:
  fs::path folder_;
};

// ---- memory that runs out ----

// A console that lets the next allocation fail once the version line is shown.
class memory_gone_after_version : public std::stringbuf {
 protected:
  int sync() override {
    if (str().ends_with(version + "\n") && !armed_) {
      armed_ = true;
      allocations_before_failure = 0;
    }
    return 0;
  }

 private:
  bool armed_ = false;
};

using MemoryRunsOut = temporary_folder_test;

// The warning line is the first thing that needs memory once the DOL is
// being written: the run then fails as any other, and leaves its file nowhere.
TEST_F(MemoryRunsOut, WhileTheDolIsWrittenLeavesNothingOfTheRunsOwn) {
  write_file(folder / "brevanta.bin", sound_data_file);
  write_file(folder / "rom.bin", pattern(area_size + 1, 9));
  write_file(folder / "old.dol", pattern(1000, 7));
  memory_gone_after_version console_buffer;
  std::ostream console(&console_buffer);
  std::istringstream typed("old.dol\n");
  const int status = run_inside(folder, {"rom.bin"}, typed, console);
  allocations_before_failure = -1;
  EXPECT_EQ(split_lines(console_buffer.str()),
            (lines{banner, prompt, version,
                   std::string("Could not create the DOL: ") + std::strerror(ENOMEM)}));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(folder / "old.dol"), pattern(1000, 7));
  EXPECT_TRUE(own_files(folder, ::getpid()).empty());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brevanta.bin", "old.dol", "rom.bin"}));
}

using LastLine = temporary_folder_test;

// Scripts that see the last line may use the DOL at once: it must be closed,
// with every byte on disk under its name, by then; after a failure no file
// of the run's own is left. While the run writes, the DOL's name is not there.
TEST_F(LastLine, ComesWhenTheDolIsWholeUnderItsNameOrGone) {
  const auto h = length_of(head);
  const auto m = length_of(middle);
  const bytes cut_in_middle = data_file_of(h, m, 0, {head, first(middle, 50)});
  const std::uintmax_t complete_size = complete_dol(worked_example_rom).size();
  for (const auto& [data_file, made] :
       {std::pair{sound_data_file, true}, std::pair{cut_in_middle, false}}) {
    write_file(folder / "brevanta.bin", data_file);
    write_file(folder / "rom.bin", worked_example_rom);
    fs::remove(folder / "out.dol");
    folder_at_each_line console_buffer(folder);
    std::ostream console(&console_buffer);
    std::istringstream typed("out.dol\n");
    run_inside(folder, {"rom.bin"}, typed, console);
    ASSERT_GE(console_buffer.files.size(), 3u);
    // At the version line: one file of the run's own, open, and no DOL.
    const auto& while_writing = console_buffer.files.end()[-2];
    ASSERT_EQ(while_writing.size(), 1u);
    EXPECT_FALSE(while_writing.contains("out.dol"));
    EXPECT_EQ(console_buffer.open.end()[-2].size(), 1u)
        << "open while the version line was printed";
    const std::map<std::string, std::uintmax_t> expected_at_end =
        made ? std::map<std::string, std::uintmax_t>{{"out.dol", complete_size}}
             : std::map<std::string, std::uintmax_t>{};
    EXPECT_EQ(console_buffer.files.back(), expected_at_end);
    EXPECT_TRUE(console_buffer.open.back().empty()) << "open when the last line was printed";
  }
}

// ---- what reaches the disk, as strace sees the program's calls ----

// Whether strace can follow a program here (it may be missing, or a
// container may forbid tracing).
bool strace_works() {
  static const bool works = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
  return works;
}

struct traced_run {
  lines printed;
  int status = -1;
  lines calls;  // strace's lines
};

// Runs the program in `work` under strace, with the `trace` and `inject`
// options given, typing `typed`; with `while_running`, calls it with the
// child's process number while the run goes on.
traced_run run_traced(const fs::path& work, const std::string& strace_options,
                      const std::string& typed,
                      const std::function<void(pid_t)>& while_running = nullptr) {
  const fs::path io = work.parent_path();
  write_text(io / "typed", typed);
  // LeakSanitizer cannot work under a tracer, and would end the run with 1.
  std::string command =
      "cd " + quoted(work.string()) + " && ASAN_OPTIONS=detect_leaks=0 exec strace -f -y -qq -o " +
      quoted((io / "calls").string()) + " " + strace_options + " " + launcher() + " " +
      quoted(program()) + " rom.bin <" + quoted((io / "typed").string()) + " >" +
      quoted((io / "lines").string()) + " 2>" + quoted((io / "errors").string());
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (while_running) {
    while_running(child);
  }
  int raw_status = 0;
  ::waitpid(child, &raw_status, 0);
  const bytes printed = read_file(io / "lines");
  const bytes calls = read_file(io / "calls");
  return {split_lines(std::string(printed.begin(), printed.end())),
          WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1,
          split_lines(std::string(calls.begin(), calls.end()))};
}

// A call on a file of the run's own in `work`: named .brevanta-dol-*, or
// without a name (Linux shows it as "#INODE (deleted)").
bool on_own_file(const std::string& call, const fs::path& work) {
  // Appended piece by piece: GCC 12 warns falsely on a literal plus a string here.
  std::string in_folder = "<";
  in_folder.append(work.string()).append("/");
  return call.find(in_folder + ".brevanta-dol-") != std::string::npos ||
         call.find(in_folder + "#") != std::string::npos;
}

bool is_sync(const std::string& call) {
  return call.find(" fsync(") != std::string::npos || call.find(" fdatasync(") != std::string::npos;
}

using Durability = temporary_folder_test;

// Once a DOL has its name, a power cut must not leave it cut short: its bytes
// are put on the disk while the file still has a name of the run's own, or
// none, before it takes the name. Under wine the program's own calls show it.
TEST_F(Durability, BytesReachTheDiskBeforeTheFileTakesItsName_through_program) {
  if (!strace_works()) {
    GTEST_SKIP() << "strace cannot follow a program on this machine (apt-get install strace)";
  }
  const fs::path work = folder / "work";
  fs::create_directories(work);
  write_file(work / "brevanta.bin", sound_data_file);
  write_file(work / "rom.bin", worked_example_rom);
  for (const bool replacing : {false, true}) {
    if (replacing) {
      write_file(work / "out.dol", pattern(1000, 7));
    }
    const traced_run run = run_traced(
        work, "-e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat", "out.dol\n");
    EXPECT_EQ(run.printed, made);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(work / "out.dol"), complete_dol(worked_example_rom));
    const auto own_sync = std::find_if(run.calls.begin(), run.calls.end(), [&](const auto& call) {
      return is_sync(call) && on_own_file(call, work);
    });
    const auto named = std::find_if(run.calls.begin(), run.calls.end(), [&](const auto& call) {
      return call.find("\"out.dol\"") != std::string::npos ||
             call.find("<" + (work / "out.dol").string() + ">") != std::string::npos;
    });
    EXPECT_NE(own_sync, run.calls.end()) << "no fsync of the run's own file before it had its name";
    EXPECT_LT(own_sync - run.calls.begin(), named - run.calls.begin())
        << "the DOL had its name before its bytes were on the disk";
  }
}

// A folder that cannot be put on the disk after the DOL took its name: the
// DOL is there, but the run cannot promise it.
TEST_F(Durability, FolderThatCannotBePutOnTheDiskFailsTheRun) {
  if (!strace_works()) {
    GTEST_SKIP() << "strace cannot follow a program on this machine (apt-get install strace)";
  }
  const fs::path work = folder / "work";
  fs::create_directories(work);
  write_file(work / "brevanta.bin", sound_data_file);
  write_file(work / "rom.bin", worked_example_rom);
  // The second fsync is the folder's, the first the DOL's.
  const traced_run run =
      run_traced(work, "-e trace=fsync -e inject=fsync:error=EIO:when=2", "out.dol\n");
  EXPECT_EQ(run.printed, (lines{banner, prompt, version,
                                std::string("Could not write out.dol: ") + std::strerror(EIO)}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(work / "out.dol"), complete_dol(worked_example_rom));
}

// A signal that comes while the DOL takes its name, or while its folder is
// put on the disk, is held until that is done: it then comes too late, and
// the run ends as made. strace holds each step for a while.
TEST_F(Durability, SignalWhileTheDolTakesItsNameComesTooLate) {
  if (!strace_works()) {
    GTEST_SKIP() << "strace cannot follow a program on this machine (apt-get install strace)";
  }
  const fs::path work = folder / "work";
  fs::create_directories(work);
  write_file(work / "brevanta.bin", sound_data_file);
  write_file(work / "rom.bin", worked_example_rom);
  const bytes dol = complete_dol(worked_example_rom);
  struct held_step {
    const char* name;
    std::string strace_options;
    std::function<bool()> reached;  // the step is under way
  };
  // Two seconds, so that a slow build (the sanitizers') is still held when
  // the signal comes; the steps are told by what is cheap to look at.
  const std::vector<held_step> steps = {
      // An old DOL: the new one takes a name of its own first, then the DOL's.
      {"rename",
       "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:delay_enter=2000000",
       [&] { return !own_files(work, 0).empty(); }},
      {"folder's fsync", "-e trace=fsync -e inject=fsync:delay_enter=2000000:when=2", [&] {
         std::error_code gone;
         return fs::file_size(work / "out.dol", gone) == dol.size();
       }}};
  for (const held_step& step : steps) {
    for (const int signal : {SIGTERM, SIGINT}) {
      write_file(work / "out.dol", pattern(1000, 7));
      const traced_run run = run_traced(work, step.strace_options, "out.dol\n", [&](pid_t child) {
        for (int i = 0; i < 5000 && !step.reached(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The program, strace's child.
        const bytes children = read_file("/proc/" + std::to_string(child) + "/task/" +
                                         std::to_string(child) + "/children");
        const pid_t program = std::atoi(std::string(children.begin(), children.end()).c_str());
        // Never 0, which would signal this test's own process group.
        if (program > 0) {
          ::kill(program, signal);
        } else {
          ADD_FAILURE() << "the run ended before " << step.name;
        }
      });
      EXPECT_EQ(run.printed, made) << step.name << ", signal " << signal;
      EXPECT_EQ(run.status, 0) << step.name << ", signal " << signal;
      EXPECT_EQ(read_file(work / "out.dol"), dol) << step.name;
      EXPECT_TRUE(own_files(work, 0).empty()) << step.name;
    }
  }
}

}  // namespace
}  // namespace brevanta::testing
