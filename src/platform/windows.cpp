// Windows: names, console text and the command line in Unicode.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "text/utf8.hpp"

namespace brevanta::platform {

namespace {

// The longest path that Windows takes, in UTF-16 units.
constexpr std::size_t longest_path = 32767;

}  // namespace

// Each UTF-16 unit takes at most three bytes of UTF-8.
const std::size_t longest_name = 3 * longest_path;

namespace {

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

// UTF-16 to UTF-8. A lone surrogate, which no UTF-8 can carry, is kept as
// the three bytes that its value would take: they are not UTF-8, so that a
// name holding one is refused as any name that is not UTF-8 is, instead of
// naming a file with U+FFFD in its place.
std::string utf8(std::wstring_view text) {
  std::string result;
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto code = static_cast<char32_t>(text[at]);
    if (IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(text[at + 1]) - 0xDC00);
      ++at;
    }
    brevanta::text::append_utf8(result, code);
  }
  return result;
}

int open_wide(const std::string& path, int flags) {
  const std::optional<std::wstring> name = wide(path);
  if (!name) {
    errno = EILSEQ;
    return -1;
  }
  if (name->size() > longest_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return _wopen(name->c_str(), flags, _S_IREAD | _S_IWRITE);
}

HANDLE handle_of(int descriptor) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A file on a disk, not NUL, CON, COM1, LPT1 and the like, under any extension, nor a pipe.
bool is_disk_file(HANDLE handle) {
  return GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

int open_for_reading(const std::string& path) {
  return open_wide(path, _O_RDONLY | _O_BINARY);
}

namespace {

// The descriptor, or -1 with errno set (and the file closed) when it is a
// device or marked read-only.
int writable_disk_file(int descriptor) {
  const HANDLE handle = handle_of(descriptor);
  BY_HANDLE_FILE_INFORMATION information{};
  int error = 0;
  if (!is_disk_file(handle)) {
    error = error_not_a_disk_file;
  } else if (GetFileInformationByHandle(handle, &information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Windows itself refuses to write a read-only file; a file system that
    // lets the open through (wine's, for root) must not change that.
    error = EACCES;
  }
  if (error != 0) {
    _close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

}  // namespace

int check_readable(int descriptor) {
  return is_disk_file(handle_of(descriptor)) ? 0 : error_not_a_disk_file;
}

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The error of a name that no file on a disk can take, though opening finds
// no file of it: a device's (PRN, LPT1, COM9, … where there is no such
// device), or one too long for its folder. 0 when a file may take it.
int uncreatable(const std::wstring& name) {
  std::wstring full(longest_path + 1, L'\0');
  const DWORD size =
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A path longer than any (wine gives no size then).
  if (size == 0 && GetLastError() != ERROR_FILENAME_EXCED_RANGE && name.size() < MAX_PATH) {
    return ENOENT;
  }
  if (size == 0 || size > longest_path) {
    return ENAMETOOLONG;
  }
  full.resize(size);
  if (full.starts_with(L"\\\\.\\")) {
    return ENODEV;
  }
  // The longest name that NTFS, exFAT, FAT and ReFS take in a folder.
  constexpr std::size_t longest_component = 255;
  const std::size_t last = full.find_last_of(L"\\/");
  return last != std::wstring::npos && full.size() - last - 1 > longest_component ? ENAMETOOLONG
                                                                                  : 0;
}

// Windows takes the dots and blanks off the end of a name: "dot.dol." makes
// dot.dol, which the run would report under the name typed.
bool ends_in_what_windows_drops(const std::wstring& name) {
  if (name.empty() || (name.back() != L'.' && name.back() != L' ')) {
    return false;
  }
  std::size_t start = name.size();
  while (start > 0 && !is_separator(name[start - 1]) && name[start - 1] != L':') {
    --start;
  }
  const std::wstring_view last = std::wstring_view(name).substr(start);
  return last != L"." && last != L"..";
}

}  // namespace

int open_existing_for_writing(const std::string& path) {
  const std::optional<std::wstring> name = wide(path);
  if (name && ends_in_what_windows_drops(*name)) {
    errno = EINVAL;
    return -1;
  }
  const int descriptor = open_wide(path, _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    if (errno == ENOENT && name) {
      const int error = uncreatable(*name);
      errno = error != 0 ? error : ENOENT;
    }
    return -1;
  }
  return writable_disk_file(descriptor);
}

bool is_disk_file(int descriptor) {
  return is_disk_file(handle_of(descriptor));
}

std::string folder_of(const std::string& path) {
  // The folder ends at the last separator, or after the drive of "C:name".
  const std::size_t end = path.find_last_of("/\\");
  return path.substr(
      0, end != std::string::npos ? end + 1 : (path.size() >= 2 && path[1] == ':' ? 2 : 0));
}

std::string replaced_name(const std::string& path) {
  return path;
}

namespace {

// The error number that the system's error of a call stands for.
int error_number(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return EISDIR;
    default:
      return EIO;
  }
}

// ---- what a console event removes, set while the event waits for the lock ----

SRWLOCK interrupt_lock = SRWLOCK_INIT;
HANDLE created_handle = INVALID_HANDLE_VALUE;
std::wstring replaced_file;             // the full name that the file takes
std::wstring interrupted_console_text;  // for a console window
std::string interrupted_file_text;      // for a pipe or a file
bool armed = false;
bool named = false;

// Runs on a thread of its own, while the run goes on: the lock keeps it from
// the moment the file takes its name.
BOOL WINAPI end_interrupted(DWORD) {
  AcquireSRWLockExclusive(&interrupt_lock);
  if (named) {
    // Too late to stop it: the run ends as made, and says so.
    ReleaseSRWLockExclusive(&interrupt_lock);
    return TRUE;
  }
  if (armed) {
    // Closed first, so that the file, marked to go with its last handle, goes
    // at once; a write of the run that comes after fails, and the run waits
    // on the lock until the end below.
    CloseHandle(created_handle);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (is_console(output)) {
      WriteConsoleW(output, interrupted_console_text.data(),
                    static_cast<DWORD>(interrupted_console_text.size()), &written, nullptr);
    } else {
      WriteFile(output, interrupted_file_text.data(),
                static_cast<DWORD>(interrupted_file_text.size()), &written, nullptr);
    }
  }
  // As Windows' own handling ends a run on Ctrl+C, at the prompt as later.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ReleaseSRWLockExclusive(&interrupt_lock);
  return TRUE;
}

// The seed of this process's names of its own.
std::uint64_t name_seed() {
  static const std::uint64_t seed =
      std::uint64_t{GetCurrentProcessId()} * 0x9E3779B97F4A7C15u ^ GetTickCount64();
  return seed;
}

// Marks the file to go as its last handle closes, however the process ends.
bool go_with_handle(HANDLE handle, bool go) {
  FILE_DISPOSITION_INFO disposition{.DeleteFile = static_cast<BOOLEAN>(go)};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The attributes of the replaced file that a new one may carry (hidden,
// system, archive, not indexed, …); read-only files are never replaced.
void take_attributes(HANDLE handle, int like) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (like < 0 || !GetFileInformationByHandle(handle_of(like), &information)) {
    return;
  }
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  basic.FileAttributes = information.dwFileAttributes & kept;
  if (basic.FileAttributes != 0) {
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
}

}  // namespace

void take_interrupts() {
  SetConsoleCtrlHandler(end_interrupted, TRUE);
}

int create_beside(const std::string& path, int like, const std::string& interrupted_line) {
  const std::string folder = folder_of(path);
  const std::optional<std::wstring> target = wide(path);
  std::wstring full(longest_path + 1, L'\0');
  const DWORD full_size =
      target
          ? GetFullPathNameW(target->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr)
          : 0;
  if (!target || full_size == 0 || full_size > longest_path) {
    errno = !target ? EILSEQ : full_size == 0 ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  full.resize(full_size);
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const std::string name =
        folder + ".brevanta-dol-" + unique_name_part(name_seed(), attempt) + ".tmp";
    const std::optional<std::wstring> wide_name = wide(name);
    if (!wide_name) {
      errno = EILSEQ;
      return -1;
    }
    AcquireSRWLockExclusive(&interrupt_lock);
    // DELETE access, to rename it and mark it to go by its handle: a program
    // that reads it meanwhile (an antivirus, an indexer) cannot stop either.
    const HANDLE handle = CreateFileW(wide_name->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    int descriptor = -1;
    if (handle != INVALID_HANDLE_VALUE) {
      take_attributes(handle, like);
      if (go_with_handle(handle, true)) {
        descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
      }
      if (descriptor < 0) {
        go_with_handle(handle, true);
        CloseHandle(handle);
      } else {
        created_handle = handle;
        replaced_file = full;
        const std::string text = interrupted_line + "\r\n";
        interrupted_console_text = utf16(text, 0).value_or(std::wstring());
        interrupted_file_text = text;
        armed = true;
        named = false;
      }
    }
    ReleaseSRWLockExclusive(&interrupt_lock);
    if (handle == INVALID_HANDLE_VALUE) {
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      errno = error_number(error);
      return -1;
    }
    if (descriptor < 0) {
      errno = EMFILE;
    }
    return descriptor;
  }
  errno = EEXIST;
  return -1;
}

int give_name(int descriptor) {
  AcquireSRWLockExclusive(&interrupt_lock);
  // The name, taken by the file's handle, replacing a file that has it.
  const std::size_t name_size = replaced_file.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + name_size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_size);
  std::memcpy(rename->FileName, replaced_file.data(), name_size);
  bool moved = go_with_handle(created_handle, false) &&
               SetFileInformationByHandle(created_handle, FileRenameInfo, rename,
                                          static_cast<DWORD>(storage.size())) != 0;
  const DWORD error = GetLastError();
  if (moved) {
    named = true;
  } else {
    go_with_handle(created_handle, true);
  }
  armed = false;
  // On the disk as it has its name, as far as the volume can say.
  const bool on_disk = !moved || FlushFileBuffers(created_handle) != 0;
  const DWORD flush_error = GetLastError();
  _close(descriptor);
  created_handle = INVALID_HANDLE_VALUE;
  ReleaseSRWLockExclusive(&interrupt_lock);
  if (!moved) {
    errno = error_number(error);
    return -1;
  }
  if (!on_disk) {
    errno = error_number(flush_error);
    return named_but_not_on_disk;
  }
  return 0;
}

void remove_created(int descriptor) {
  AcquireSRWLockExclusive(&interrupt_lock);
  if (armed && descriptor >= 0) {
    go_with_handle(created_handle, true);
  }
  if (descriptor >= 0) {
    _close(descriptor);
  }
  created_handle = INVALID_HANDLE_VALUE;
  armed = false;
  ReleaseSRWLockExclusive(&interrupt_lock);
}

int sync_file(int descriptor) {
  return _commit(descriptor);
}

long read_some(int descriptor, std::uint8_t* bytes, std::size_t count) {
  return _read(descriptor, bytes, static_cast<unsigned>(std::min(count, max_call_size)));
}

long read_at(int descriptor, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  // A read at an offset moves the position of a handle opened for plain
  // reads: it is put back, for the reads that go on from it.
  const __int64 position = _lseeki64(descriptor, 0, SEEK_CUR);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const BOOL done = ReadFile(handle_of(descriptor), bytes,
                             static_cast<DWORD>(std::min(count, max_call_size)), &read, &at);
  const DWORD error = GetLastError();
  if (position >= 0) {
    _lseeki64(descriptor, position, SEEK_SET);
  }
  if (!done) {
    if (error == ERROR_HANDLE_EOF) {
      return 0;
    }
    errno = EIO;
    return -1;
  }
  return static_cast<long>(read);
}

std::optional<std::uint64_t> size_of(int descriptor) {
  LARGE_INTEGER size{};
  if (!is_disk_file(handle_of(descriptor)) || !GetFileSizeEx(handle_of(descriptor), &size)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

long write_some(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(std::min(count, max_call_size)));
}

int close_file(int descriptor) {
  return _close(descriptor);
}

namespace {

// The file's full path, hashed (FNV-1a over its UTF-16 units); 0 when the system cannot say.
std::uint64_t path_hash(HANDLE handle) {
  std::wstring path(longest_path + 1, L'\0');
  const DWORD size =
      GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (size == 0 || size > path.size()) {
    return 0;
  }
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (DWORD i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<std::uint16_t>(path[i])) * 0x100000001B3u;
  }
  return hash == 0 ? 1 : hash;
}

std::optional<file_identity> identity_with_path(HANDLE handle, file_identity identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (is_disk_file(handle) && GetFileInformationByHandle(handle, &information)) {
    identity.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    identity.modified = std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                        information.ftLastWriteTime.dwLowDateTime;
  }
  if (identity.volume == 0) {
    identity.path = path_hash(handle);
    // wine's volumes of Unix folders: on a card through FUSE each spelling
    // of a name has an ID of its own.
    identity.by_name = is_disk_file(handle);
  }
  return identity;
}

std::optional<file_identity> identity_of_handle(HANDLE handle) {
  // The 128-bit ID where the system has it (ReFS needs it), the 64-bit index elsewhere.
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    file_identity identity{.volume = id.VolumeSerialNumber};
    std::memcpy(&identity.file_high, id.FileId.Identifier, sizeof identity.file_high);
    std::memcpy(&identity.file_low, id.FileId.Identifier + sizeof identity.file_high,
                sizeof identity.file_low);
    return identity_with_path(handle, identity);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    return std::nullopt;
  }
  return identity_with_path(
      handle, file_identity{.volume = information.dwVolumeSerialNumber,
                            .file_low = std::uint64_t{information.nFileIndexHigh} << 32 |
                                        information.nFileIndexLow});
}

std::optional<file_identity> disk_file_identity(DWORD standard_stream) {
  const HANDLE handle = GetStdHandle(standard_stream);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !is_disk_file(handle)) {
    return std::nullopt;
  }
  return identity_of_handle(handle);
}

}  // namespace

std::optional<file_identity> identity_of(int descriptor) {
  return identity_of_handle(handle_of(descriptor));
}

bool same_file(const file_identity& first, const file_identity& second) {
  const bool same_id = first.file_high == second.file_high && first.file_low == second.file_low;
  if (first.volume != 0 && second.volume != 0) {
    return same_id && first.volume == second.volume;
  }
  // A volume without a serial number (wine gives 0 for tmpfs, and for a
  // standard stream that it hands over from a Unix file): files of two such
  // volumes may have one ID, so their paths must match too where both are
  // known. Where one is not, as for such a stream, the ID alone tells.
  return same_id && (first.path == 0 || second.path == 0 || first.path == second.path);
}

bool may_be_one_file(const file_identity& first, const file_identity& second) {
  return (first.by_name || second.by_name) && first.volume == second.volume &&
         first.size == second.size && first.modified == second.modified;
}

standard_files standard_stream_files() {
  return {.input = disk_file_identity(STD_INPUT_HANDLE),
          .output = disk_file_identity(STD_OUTPUT_HANDLE),
          .error = disk_file_identity(STD_ERROR_HANDLE)};
}

std::string error_text(int error) {
  return error == error_not_a_disk_file ? "Is a device, not a file on a disk"
                                        : std::strerror(error);
}

std::vector<std::string> command_line(int argc, char* argv[]) {
  // The narrow argv went through the ANSI code page, which lacks most scripts.
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(utf8(wide_arguments[i]));
  }
  LocalFree(wide_arguments);
  return arguments;
}

namespace {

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

// How piped input is encoded; its first bytes tell.
enum class piped_encoding { undecided, utf8, utf16_le, utf16_be };

// Standard input. What is typed in a console window is read in UTF-16 and
// handed on as UTF-8, as is Ctrl+Z at the start of a line ending the input.
// A pipe or a file gives UTF-8, or UTF-16 after its byte-order mark.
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

  // Reads until there is text to hand on, or the input ends. A pipe may cut
  // the input anywhere: in a byte-order mark, a UTF-16 unit or a character.
  bool read_file() {
    buffer_.clear();
    while (buffer_.empty() && !ended_) {
      const std::size_t kept = undecoded_.size();
      undecoded_.resize(kept + block_size);
      DWORD count = 0;
      // A pipe whose writer has gone reports an error, which ends the input as well.
      ended_ = !ReadFile(handle_, undecoded_.data() + kept, static_cast<DWORD>(block_size), &count,
                         nullptr) ||
               count == 0;
      undecoded_.resize(kept + count);
      decode();
    }
    return set_area();
  }

  // Moves what `undecoded_` holds of whole characters to `buffer_` as UTF-8.
  void decode() {
    if (encoding_ == piped_encoding::undecided && !decide_encoding()) {
      return;
    }
    if (encoding_ == piped_encoding::utf8) {
      buffer_ = std::move(undecoded_);
      undecoded_.clear();
      return;
    }
    std::wstring text;
    std::size_t at = 0;
    for (; at + 1 < undecoded_.size(); at += 2) {
      const auto first = static_cast<unsigned char>(undecoded_[at]);
      const auto second = static_cast<unsigned char>(undecoded_[at + 1]);
      text += static_cast<wchar_t>(encoding_ == piped_encoding::utf16_le ? second << 8 | first
                                                                         : first << 8 | second);
    }
    // The first half of a character waits for its second half, unless none can come.
    if (!ended_ && !text.empty() && IS_HIGH_SURROGATE(text.back())) {
      text.pop_back();
      at -= 2;
    }
    undecoded_.erase(0, ended_ ? undecoded_.size() : at);
    buffer_ = utf8(text);
  }

  // Takes the byte-order mark off; false while the bytes so far may still begin one.
  bool decide_encoding() {
    constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
    constexpr std::string_view utf16_le_mark = "\xFF\xFE";
    constexpr std::string_view utf16_be_mark = "\xFE\xFF";
    const std::string_view start(undecoded_);
    for (const auto& [mark, encoding] : {std::pair{utf8_mark, piped_encoding::utf8},
                                         std::pair{utf16_le_mark, piped_encoding::utf16_le},
                                         std::pair{utf16_be_mark, piped_encoding::utf16_be}}) {
      if (start.starts_with(mark)) {
        undecoded_.erase(0, mark.size());
        encoding_ = encoding;
        return true;
      }
      if (!ended_ && mark.starts_with(start)) {
        return false;
      }
    }
    // Without a mark the bytes are taken as UTF-8, as on other systems.
    encoding_ = piped_encoding::utf8;
    return true;
  }

  bool set_area() {
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return !buffer_.empty();
  }

  HANDLE handle_;
  bool console_;
  bool ended_ = false;
  wchar_t held_ = 0;
  piped_encoding encoding_ = piped_encoding::undecided;
  std::string undecoded_;
  std::string buffer_;
};

}  // namespace

bool console_window_is_ours() {
  // cmd, PowerShell and a script's console hold processes of their own: a
  // window that Windows made for this program holds it alone. A hidden
  // console has no window, and streams that are not the console mean a
  // script: neither is waited on.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && GetConsoleWindow() != nullptr &&
         is_console(GetStdHandle(STD_INPUT_HANDLE)) && is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void open_closed_standard_streams() {}

void wait_for_enter() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  // In the console's line mode a read returns once Enter is pressed.
  std::array<wchar_t, 256> typed{};
  DWORD count = 0;
  while (ReadConsoleW(input, typed.data(), static_cast<DWORD>(typed.size()), &count, nullptr) &&
         count > 0 &&
         std::wstring_view(typed.data(), count).find(L'\n') == std::wstring_view::npos) {
  }
}

std::istream& console_input() {
  static console_input_buffer buffer;
  static std::istream stream(&buffer);
  return stream;
}

std::ostream& console_output() {
  static console_output_buffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace brevanta::platform
