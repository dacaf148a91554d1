// A gzip file as an archive of one entry: its members (one or more, joined)
// inflated with zlib, each member's CRC-32 and size checked.
#pragma once

#include <string_view>

#include "intake/archive.hpp"

namespace brevanta {

// The one entry: named by the first member's FNAME (without folders), or
// else by `archive_name` without ".gz". Neither its size nor a CRC-32 is
// listed: only the pass sees every member (a member's ISIZE is its own
// size modulo 2^32, and the last four bytes of a file cut short or padded
// are no size at all).
archive_listing list_gzip(const archive_source& source, std::string_view archive_name);

// Inflates the members in order as entry 0's bytes, as gunzip joins them,
// each checked against its CRC-32 and ISIZE. Zero bytes may pad the file's
// end; a member cut short is truncated, and anything else behind the last
// member is trailing_bytes.
std::optional<archive_problem> read_gzip(const archive_source& source,
                                         const entry_handlers& handlers);

}  // namespace brevanta
