// What a rerun reads of a killed search's spool and FILE to check them:
// the spool's entries, each one's checksum, and FILE's committed lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resume_record.hpp"

// Why a spool's entries cannot be taken.
enum class spool_fault : std::uint8_t { none, unreadable, torn, checksum };

// The spool as a rerun reads it: its size and the part the record vouches
// for, and what the entries past that part must fit.
struct spool_extent {
    std::uint64_t vouched, length;
    std::uint64_t committed; // slices the record counts as committed
    std::uint64_t slices;    // of the search
};

// An entry's header is one line of eight numbers, none over 39 digits,
// and none under one: "slice 0 0 0 0 0 0 0 0\n".
constexpr std::uint64_t shortest_header = 22;

// Why one entry cannot be taken, and the errno where it cannot be read.
struct entry_fault {
    spool_fault fault = spool_fault::none;
    int error = 0;
};

// Where a committed slice's lines begin in FILE, and the entry read so.
struct file_place {
    std::uint64_t slice, at;
    std::size_t entry;
};

// An entry whose slice is not committed has no place in FILE.
constexpr std::size_t no_place = ~std::size_t{0};

// Extends `crc` over `size` bytes of a file from `at`, a chunk at a time,
// read into `piece`; gives 0, or the errno where they cannot be read. The
// buffer is the caller's, grown only as needed: a spool holds tens of
// thousands of entries, most of a few bytes, and a buffer made and cleared
// for each cost a rerun most of its checks.
int extend_check(int fd, std::uint64_t at, std::uint64_t size, std::uint32_t& crc,
                 std::string& piece);

// The spool's entries, in spool order, and the checksum of each one's
// header fields: those in its first `vouched` bytes, which the record
// vouches for, and after them those whole up to `length`, the spool's
// size; `vouched_count` gets how many are vouched for. Past the vouched
// part, the first header that cannot be read, or whose entry runs past
// the end, ends the entries: a kill leaves such a tail, where a slice's
// entry was being written, and so may a crash.
spool_fault read_headers(int fd, std::uint64_t vouched, std::uint64_t length,
                         std::vector<slice_entry>& entries,
                         std::vector<std::uint32_t>& header_checks, std::size_t& vouched_count,
                         int& error);

// Where the entries past the vouched part end: at the first that no run
// of this search could have written after its record, one of a slice the
// record counts as committed, or outside the search, or of a slice an
// entry before it holds.
std::size_t unvouched_end(const std::vector<slice_entry>& entries, std::size_t vouched_count,
                          std::uint64_t committed, std::uint64_t slices);

// The committed slices' places in FILE, which holds their lines in slice
// order; of a slice twice in the spool (which the record cannot fit), the
// last entry. `place_of` gets each entry's slice's place, or no_place.
std::vector<file_place> places_in_file(const std::vector<slice_entry>& entries,
                                       std::uint64_t committed, std::vector<std::size_t>& place_of);

// How many of `threads` to read `bytes` on: a thread for each 4 MiB. A
// thread took 0.1 ms to start here, about what a thread reads of 4 MiB
// in that time, and a rerun of the 7-digit space, with 10 MB to read,
// spent more in starting threads for its checks than in reading.
unsigned threads_to_read(std::uint64_t bytes, unsigned threads);

// The committed slices' entries checked against FILE: `checks`, each
// entry's checksum of its header's fields, goes on over the lines of
// those that have lines in FILE, and `file_check` gets the checksum
// of FILE's first `covered` bytes, the lines of the places that lie
// within `file_bytes`; a piece that cannot be read faults the entries in
// it. Read a piece of FILE at a time, not an entry at a time: most entries
// hold a few lines, and a read of each cost a rerun of the 7-digit space
// most of its check of FILE. The places tile FILE, so each piece is the
// parts of entries in it, and both checksums are taken in one pass.
void check_file_lines(int file_fd, const std::vector<file_place>& in_file,
                      const std::vector<slice_entry>& entries, std::uint64_t file_bytes,
                      unsigned threads, std::vector<std::uint32_t>& checks,
                      std::vector<entry_fault>& faults, std::uint32_t& file_check);
