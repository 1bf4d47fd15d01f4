// What a search writing to FILE keeps beside it so that it can resume:
// FILE.spool holds the result of every finished slice of divisors, in the
// order they finished; FILE.resume, small and replaced whole each time,
// says which search this is and how much of the spool and of FILE is
// complete. Pure functions on text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "search_types.hpp"

struct resume_state {
    std::string search;         // the search's own description: ranges, mode, shard, map
    std::uint64_t spool_bytes;  // whole entries up to here
    std::uint64_t output_bytes; // FILE's lines of the slices before `committed`
    std::uint32_t output_check; // the CRC-32C of those bytes of FILE
    std::uint64_t committed;    // slices whose lines are in FILE
};

// The record ends with the CRC-32C of all before it.
std::string record_text(const resume_state& state);

enum class record_fault : std::uint8_t { none, unreadable, checksum };

// The state a record holds; `fault` says why there is none.
std::optional<resume_state> parse_record(std::string_view text, record_fault& fault);

// One finished slice in the spool: a header line, then its output lines,
// then its map cells ("KEY FAULT ENDLESS\n" each). The header ends with the
// CRC-32C of the rest of the header, the lines and the cells.
struct slice_entry {
    std::uint64_t slice;
    pair_counts counts;
    std::uint64_t text_offset; // of its lines within the spool
    std::uint64_t text_size;
    std::uint64_t cells_offset;
    std::uint64_t cells_size;
    std::uint32_t check;
};

// The header of an entry without its check: the slice, the sizes of its
// lines and cells, and its counts.
std::string entry_fields(std::uint64_t slice, const pair_counts& counts, std::uint64_t text_size,
                         std::uint64_t cells_size);

// The whole header from its fields and its check, the CRC-32C of the
// fields, the lines and the cells. The check has ten digits, so that the
// header's size is known before the lines are made.
std::string entry_header_of(const std::string& fields, std::uint32_t check);
std::size_t header_size_of(const std::string& fields);

// The header of an entry holding `text` and `cells`, its check made here.
std::string entry_header(std::uint64_t slice, const pair_counts& counts, std::string_view text,
                         std::string_view cells);

// The check of an entry whose header is `header_line` (without its line
// end) as far as the header: extended over the entry's lines and then its
// cells, it gives the check the header ends with.
std::uint32_t header_check(std::string_view header_line);

// Whether an entry whose header is `header_line` (without its line end)
// holds these lines and cells, by its check.
bool entry_checks(std::string_view header_line, std::uint32_t check, std::string_view text,
                  std::string_view cells);

// Reads the header that starts `text`; its size goes to header_size.
std::optional<slice_entry> parse_entry_header(std::string_view text, std::size_t& header_size);

// Sets where the entry's lines and cells lie: it starts at `at` in the
// spool, with a header of `header_size` bytes.
void place_entry(slice_entry& e, std::uint64_t at, std::size_t header_size);

// One line of an entry's map cells.
std::string cell_line(std::uint64_t key, pair_count fault, pair_count endless);

// Calls `cell` for each line of an entry's map cells; false if one is bad.
template <typename visit> bool for_each_cell(std::string_view cells, visit&& cell);

bool parse_cell_line(std::string_view line, std::uint64_t& key, pair_count& fault,
                     pair_count& endless);

template <typename visit> bool for_each_cell(std::string_view cells, visit&& cell) {
    while (!cells.empty()) {
        const std::size_t end = cells.find('\n');
        if (end == std::string_view::npos) {
            return false;
        }
        std::uint64_t key = 0;
        pair_count fault = 0, endless = 0;
        if (!parse_cell_line(cells.substr(0, end), key, fault, endless)) {
            return false;
        }
        cell(key, fault, endless);
        cells.remove_prefix(end + 1);
    }
    return true;
}
