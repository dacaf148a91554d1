#include "intake/file_kind.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "intake/rom_header.hpp"

namespace brevanta {

namespace {

struct mark {
  std::size_t offset;
  std::string_view bytes;
  file_kind kind;
};

using namespace std::string_view_literals;

// The marks of the formats, as their documents give them.
constexpr std::array marks = {
    mark{0, "PK\x03\x04"sv, file_kind::zip},
    mark{0, "PK\x05\x06"sv, file_kind::zip},         // a zip of no entry
    mark{0, "PK\x07\x08"sv, file_kind::zip_volume},  // a spanned zip's first part
    mark{0, "7z\xBC\xAF\x27\x1C"sv, file_kind::seven_zip},
    mark{0, "\x1F\x8B\x08"sv, file_kind::gzip},
    mark{0, "Rar!\x1A\x07"sv, file_kind::rar},
    mark{0,
         "\xFD"
         "7zXZ\x00"sv,
         file_kind::xz},
    // "BZh", the block size's digit, then a block's first six bytes.
    mark{4, "1AY&SY"sv, file_kind::bzip2},
    mark{0, "\x28\xB5\x2F\xFD"sv, file_kind::zstandard},
    mark{257, "ustar"sv, file_kind::tar},
    mark{0, "PATCH"sv, file_kind::ips},
    mark{0, "BPS1"sv, file_kind::bps},
    mark{0, "UPS1"sv, file_kind::ups},
    mark{0, "\xD6\xC3\xC4"sv, file_kind::vcdiff},
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The name's last part, folders left out whichever separator they use.
std::string base_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::transform(base.begin(), base.end(), base.begin(), lower);
  return base;
}

bool ends_with(std::string_view name, std::string_view ending) {
  return name.size() > ending.size() && name.ends_with(ending);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// ".zNN" of a zip in parts; ".7z.NNN" of a 7z's volumes.
bool has_numbered_ending(std::string_view base, std::string_view before, std::size_t digits) {
  if (base.size() < before.size() + digits + 1) {
    return false;
  }
  const std::string_view number = base.substr(base.size() - digits);
  return std::all_of(number.begin(), number.end(), is_digit) &&
         ends_with(base.substr(0, base.size() - digits), before);
}

// A Multi Game Doctor's own names: MD, its number, and a part's three digits.
bool is_multi_game_doctor_part(std::string_view base) {
  const std::size_t dot = base.find('.');
  if (!base.starts_with("md") || dot == std::string_view::npos || dot == 2 ||
      base.size() - dot != 4) {
    return false;
  }
  const std::string_view number = base.substr(2, dot - 2);
  const std::string_view part = base.substr(dot + 1);
  return std::all_of(number.begin(), number.end(), is_digit) &&
         std::all_of(part.begin(), part.end(), is_digit);
}

bool has_genesis_header_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return bytes.size() >= offset + rom_header_end - rom_header_offset &&
         names_sega(bytes.subspan(offset));
}

}  // namespace

bool is_seven_zip_volume_name(std::string_view name) {
  return has_numbered_ending(base_name(name), ".7z.", 3);
}

bool is_rom_name(std::string_view name) {
  const std::string base = base_name(name);
  for (const std::string_view ending : rom_name_endings) {
    if (ends_with(base, ending)) {
      return true;
    }
  }
  return is_multi_game_doctor_part(base);
}

bool is_multi_game_doctor_name(std::string_view name) {
  const std::string base = base_name(name);
  return ends_with(base, ".mgd") || is_multi_game_doctor_part(base);
}

bool is_archive(file_kind kind) {
  return kind != file_kind::rom && !is_patch(kind);
}

bool is_patch(file_kind kind) {
  return kind == file_kind::ips || kind == file_kind::bps || kind == file_kind::ups ||
         kind == file_kind::vcdiff;
}

file_kind kind_of(std::span<const std::uint8_t> first_bytes, std::string_view name) {
  for (const mark& m : marks) {
    if (m.kind == file_kind::bzip2 &&
        !(first_bytes.size() > 3 && first_bytes[0] == 'B' && first_bytes[1] == 'Z' &&
          first_bytes[2] == 'h' && first_bytes[3] >= '1' && first_bytes[3] <= '9')) {
      continue;
    }
    if (first_bytes.size() >= m.offset + m.bytes.size() &&
        std::equal(m.bytes.begin(), m.bytes.end(),
                   first_bytes.begin() + static_cast<std::ptrdiff_t>(m.offset),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return m.kind;
    }
  }
  if (has_genesis_header_at(first_bytes, rom_header_offset) ||
      has_genesis_header_at(first_bytes, copier_header_size + rom_header_offset)) {
    return file_kind::rom;
  }
  // The bytes say nothing: the name says what the file was meant to be.
  const std::string base = base_name(name);
  if (has_numbered_ending(base, ".7z.", 3)) {
    return file_kind::seven_zip_volume;
  }
  if (has_numbered_ending(base, ".z", 2)) {
    return file_kind::zip_volume;
  }
  struct named {
    std::string_view ending;
    file_kind kind;
  };
  // A zip may have a program in front (a self-extracting one); the readers
  // tell the others that are not what their names say.
  for (const auto& [ending, kind] :
       {named{".zip", file_kind::zip}, named{".7z", file_kind::seven_zip},
        named{".gz", file_kind::gzip}, named{".ips", file_kind::ips}, named{".bps", file_kind::bps},
        named{".ups", file_kind::ups}, named{".xdelta", file_kind::vcdiff},
        named{".vcdiff", file_kind::vcdiff}}) {
    if (ends_with(base, ending)) {
      return kind;
    }
  }
  return file_kind::rom;
}

}  // namespace brevanta
