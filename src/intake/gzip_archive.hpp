// A gzip file as an archive of one entry: its members (one or more, joined)
// inflated with zlib, each member's CRC-32 and size checked.
#pragma once

#include <string_view>

#include "intake/archive.hpp"

namespace brevanta {

// The one entry: named by the first member's FNAME (without folders), or
// else by `archive_name` without ".gz"; its size is the last member's ISIZE
// (the whole size, modulo 2^32, for a file of one member). No CRC-32 is
// listed, as only the pass sees every member.
archive_listing list_gzip(const archive_source& source, std::string_view archive_name);

// Inflates the members in order as entry 0's bytes. Zero bytes may pad the
// file's end; anything else behind the last member is damage.
std::optional<archive_problem> read_gzip(const archive_source& source,
                                         const entry_handlers& handlers);

}  // namespace brevanta
