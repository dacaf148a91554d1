#include "intake/rom_header.hpp"

#include "intake/copier_dump.hpp"

#include <algorithm>
#include <optional>

namespace brevanta {

namespace {

struct field {
  std::size_t offset;
  std::size_t size;
};

constexpr field system_name_field{0x100, 16};
constexpr field domestic_name_field{0x120, 48};
constexpr field overseas_name_field{0x150, 48};
constexpr field serial_field{0x180, 14};
constexpr field checksum_field{0x18E, 2};
constexpr field regions_field{0x1F0, 3};

constexpr std::array<std::uint8_t, 4> sega = {'S', 'E', 'G', 'A'};

std::span<const std::uint8_t> bytes_of(std::span<const std::uint8_t> file_start, field f) {
  return file_start.subspan(f.offset, f.size);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Some headers pad with NULs where most pad with spaces. Neither byte is ever
// part of a Shift-JIS character, so neither cuts one.
bool is_blank(std::uint8_t byte) {
  return byte == ' ' || byte == '\0';
}

std::string folded_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  bool blank_before = false;
  for (const std::uint8_t byte : bytes) {
    if (is_blank(byte)) {
      blank_before = !text.empty();
      continue;
    }
    if (blank_before) {
      text += ' ';
      blank_before = false;
    }
    text += static_cast<char>(byte);
  }
  return text;
}

std::string trimmed_text(std::span<const std::uint8_t> bytes) {
  const auto first = std::find_if_not(bytes.begin(), bytes.end(), is_blank);
  const auto last = std::find_if_not(bytes.rbegin(), bytes.rend(), is_blank).base();
  return first < last ? std::string(first, last) : std::string();
}

struct region_reading {
  rom_regions regions;
  region_code_style style = region_code_style::unreadable;
};

std::optional<std::uint8_t> hex_digit_value(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    return static_cast<std::uint8_t>(byte - '0');
  }
  if (byte >= 'A' && byte <= 'F') {
    return static_cast<std::uint8_t>(byte - 'A' + 10);
  }
  return std::nullopt;
}

// "E" alone is both the letter for Europe and the digit for Americas, Europe
// and Asia. It is read as the letter: Europe is in both readings, so a row
// names no region that the cartridge may not be for, and the letters are the
// older style, the one European cartridges were marked "E" in. No other
// letter of that style is a hex digit.
region_reading read_regions(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, regions_field.size> codes{};
  std::size_t count = 0;
  for (const std::uint8_t byte : bytes) {
    if (!is_blank(byte)) {
      codes[count++] = byte;
    }
  }
  const std::span<const std::uint8_t> given(codes.data(), count);
  if (given.empty()) {
    return {};
  }

  const bool all_letters = std::all_of(given.begin(), given.end(), [](std::uint8_t code) {
    return code == 'J' || code == 'U' || code == 'E';
  });
  if (all_letters) {
    region_reading reading{{}, region_code_style::letters};
    for (const std::uint8_t code : given) {
      reading.regions.japan |= code == 'J';
      reading.regions.americas |= code == 'U';
      reading.regions.europe |= code == 'E';
    }
    return reading;
  }

  const auto digit = given.size() == 1 ? hex_digit_value(given.front()) : std::nullopt;
  if (!digit) {
    return {};
  }
  return {{(*digit & 1) != 0, (*digit & 4) != 0, (*digit & 8) != 0, (*digit & 2) != 0},
          region_code_style::hex_digit};
}

}  // namespace

bool names_sega(std::span<const std::uint8_t> system_name) {
  return starts_with(system_name, std::span(sega)) ||
         (!system_name.empty() && system_name.front() == ' ' &&
          starts_with(system_name.subspan(1), std::span(sega)));
}

rom_header read_rom_header(std::span<const std::uint8_t, rom_header_end> file_start) {
  const region_reading regions = read_regions(bytes_of(file_start, regions_field));
  const auto checksum = bytes_of(file_start, checksum_field);
  return {folded_text(bytes_of(file_start, domestic_name_field)),
          folded_text(bytes_of(file_start, overseas_name_field)),
          trimmed_text(bytes_of(file_start, serial_field)),
          regions.regions,
          regions.style,
          static_cast<std::uint16_t>(checksum[0] << 8 | checksum[1])};
}

void rom_survey::add(std::span<const std::uint8_t> piece) {
  if (size_ < examined_size) {
    const std::size_t kept =
        std::min(piece.size(), examined_size - static_cast<std::size_t>(size_));
    std::copy_n(piece.begin(), kept, start_.begin() + static_cast<std::ptrdiff_t>(size_));
  }
  std::uint64_t offset = size_;
  size_ += piece.size();

  if (offset < rom_header_end) {
    const auto before_sum =
        std::min(piece.size(), static_cast<std::size_t>(rom_header_end - offset));
    piece = piece.subspan(before_sum);
    offset += before_sum;
  }
  // The sum starts on an even offset, so an odd one is inside a word: the
  // piece before ended on the word's high byte.
  if (!piece.empty() && offset % 2 == 1) {
    sum_ = static_cast<std::uint16_t>(sum_ + piece.front());
    piece = piece.subspan(1);
  }
  std::size_t at = 0;
  for (; at + 1 < piece.size(); at += 2) {
    sum_ = static_cast<std::uint16_t>(sum_ + (piece[at] << 8 | piece[at + 1]));
  }
  // A high byte; its low byte comes with the next piece or, at the end of an
  // odd-length file, counts as 0. Every byte of the file then counts, and 0
  // is the one low byte that adds nothing of its own: ignoring the lone byte
  // instead would let a wrong last byte pass the check.
  if (at < piece.size()) {
    sum_ = static_cast<std::uint16_t>(sum_ + (piece[at] << 8));
  }
}

rom_facts rom_survey::facts() const {
  rom_facts facts;
  facts.size = size_;
  facts.computed_checksum = sum_;
  const std::span<const std::uint8_t> file_start(
      start_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size_, examined_size)));
  if (size_ < rom_header_end) {
    facts.kind = rom_kind::too_short;
  } else if (names_sega(bytes_of(file_start, system_name_field))) {
    facts.kind = rom_kind::cartridge;
    facts.header = read_rom_header(file_start.first<rom_header_end>());
  } else if (const copier_layout copier = copier_layout_of(file_start, size_);
             copier != copier_layout::none) {
    facts.kind = rom_kind::copier_header;
    facts.copier = copier;
  } else {
    facts.kind = rom_kind::no_header;
  }
  return facts;
}

rom_facts survey_rom(std::span<const std::uint8_t> rom) {
  rom_survey survey;
  survey.add(rom);
  return survey.facts();
}

}  // namespace brevanta
