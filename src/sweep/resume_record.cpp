// FILE.resume's text: made, read and checked (resume_record.hpp).
#include "resume_record.hpp"

#include <array>

#include "checksum.hpp"
#include "mantissa_text.hpp"

namespace {

// Version 2 added the checksums; a record of version 1 is not read.
constexpr std::string_view record_title = "divider_sweep resume record 2\n";
// The blank is part of the name, so that the number starts right after it.
constexpr std::string_view check_name = "check ";

// Whole decimal numbers separated by single blanks, as many as asked for.
template <std::size_t wanted>
bool parse_numbers(std::string_view text, std::array<pair_count, wanted>& numbers) {
    // With two wanted, "3 40" gives 3 and 40 and succeeds, while "3" and "3 40 5" both fail.
    // `numbers` may be partly filled on failure.
    for (std::size_t i = 0;; ++i) {
        const std::size_t blank = text.find(' ');
        const auto v = parse_decimal(text.substr(0, blank));
        if (!v) {
            return false;
        }
        numbers[i] = *v;
        // The text and the count must run out together. Stopping at `wanted` also keeps i inside
        // the array when the text holds more numbers.
        if (blank == std::string_view::npos || i + 1 == wanted) {
            return blank == std::string_view::npos && i + 1 == wanted;
        }
        text.remove_prefix(blank + 1);
    }
}

// Asked before each narrowing to 64 bits, which would otherwise drop the high bits silently.
bool fits_64(pair_count v) {
    return v >> 64 == 0;
}

} // namespace

// parse_record expects these lines in this same order. The search text must hold no line end, or
// the record could not be read back.
std::string record_text(const resume_state& state) {
    const std::string body = std::string(record_title) + "search " + state.search + "\n" +
                             "spool " + decimal(state.spool_bytes) + "\n" + "output " +
                             decimal(state.output_bytes) + "\n" + "output-check " +
                             decimal(state.output_check) + "\n" + "committed " +
                             decimal(state.committed) + "\n";
    return body + std::string(check_name) + decimal(crc32c_extend(0, body)) + "\n";
}

// `fault` starts as unreadable, so each plain early return reports that; only a checksum mismatch
// changes it to another failure.
std::optional<resume_state> parse_record(std::string_view text, record_fault& fault) {
    fault = record_fault::unreadable;
    // The checksum first: the last line, over all the lines before it.
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    // Starts before the final line end to find the one that closes the body. For a text of a
    // single line end, size() - 2 wraps to the largest value, the same line end is found, and the
    // empty check line is refused below.
    const std::size_t last = text.rfind('\n', text.size() - 2);
    if (last == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view body = text.substr(0, last + 1), check_line = text.substr(last + 1);
    std::array<pair_count, 1> n;
    // The name is compared first: a line that starts with it and ends in a line end has at least
    // seven characters, so the size subtraction cannot wrap.
    if (check_line.substr(0, check_name.size()) != check_name ||
        !parse_numbers(
            check_line.substr(check_name.size(), check_line.size() - 1 - check_name.size()), n) ||
        n[0] > 0xffffffffu) {
        return std::nullopt;
    }
    if (crc32c_extend(0, body) != static_cast<std::uint32_t>(n[0])) {
        fault = record_fault::checksum;
        return std::nullopt;
    }
    text = body;
    // Reached only with a matching checksum, so a different title means another format, not
    // damage.
    if (text.substr(0, record_title.size()) != record_title) {
        return std::nullopt;
    }
    text.remove_prefix(record_title.size());
    resume_state state{};
    // Read as 64 bits to fit the pointer table, then narrowed once its range is checked.
    std::uint64_t output_check = 0;
    const std::string_view names[] = {"search ", "spool ", "output ", "output-check ",
                                      "committed "};
    std::uint64_t* numbers[] = {nullptr, &state.spool_bytes, &state.output_bytes, &output_check,
                                &state.committed};
    // A missing, repeated or swapped line fails on its name. The null pointer of entry 0 is never
    // followed, since the search is stored as text.
    for (int i = 0; i < 5; ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || text.substr(0, names[i].size()) != names[i]) {
            return std::nullopt;
        }
        const std::string_view value = text.substr(names[i].size(), end - names[i].size());
        if (i == 0) {
            state.search = value;
        } else if (!parse_numbers(value, n) || !fits_64(n[0])) {
            return std::nullopt;
        } else {
            *numbers[i] = static_cast<std::uint64_t>(n[0]);
        }
        text.remove_prefix(end + 1);
    }
    // Lines after the five known ones make the record unreadable, even under a valid checksum.
    if (!text.empty() || output_check > 0xffffffffu) {
        return std::nullopt;
    }
    state.output_check = static_cast<std::uint32_t>(output_check);
    fault = record_fault::none;
    return state;
}

// parse_entry_header takes these numbers by position, so the order here and there must change
// together.
std::string entry_fields(std::uint64_t slice, const pair_counts& counts, std::uint64_t text_size,
                         std::uint64_t cells_size) {
    return "slice " + decimal(slice) + " " + decimal(text_size) + " " + decimal(cells_size) + " " +
           decimal(counts.searched) + " " + decimal(counts.fault) + " " + decimal(counts.no_error) +
           " " + decimal(counts.endless);
}

std::string entry_header_of(const std::string& fields, std::uint32_t check) {
    std::string digits = decimal(check);
    // The padding comes to ten digits less those present: 4711 becomes 0000004711. A 32-bit check
    // has at most ten digits, so the count cannot go below zero.
    digits.insert(0, header_size_of(fields) - fields.size() - 2 - digits.size(), '0');
    return fields + " " + digits + "\n";
}

std::size_t header_size_of(const std::string& fields) {
    return fields.size() + 12; // a blank, the check's ten digits, the line end
}

std::string entry_header(std::uint64_t slice, const pair_counts& counts, std::string_view text,
                         std::string_view cells) {
    const std::string fields = entry_fields(slice, counts, text.size(), cells.size());
    // The checksum runs over fields, lines, then cells; entry_checks has to extend it in the same
    // order.
    return entry_header_of(fields,
                           crc32c_extend(crc32c_extend(crc32c_extend(0, fields), text), cells));
}

std::uint32_t header_check(std::string_view header_line) {
    // Cutting at the last blank removes that blank and the check, leaving just the fields that
    // entry_header summed.
    return crc32c_extend(0, header_line.substr(0, header_line.rfind(' ')));
}

bool entry_checks(std::string_view header_line, std::uint32_t check, std::string_view text,
                  std::string_view cells) {
    return crc32c_extend(crc32c_extend(header_check(header_line), text), cells) == check;
}

std::optional<slice_entry> parse_entry_header(std::string_view text, std::size_t& header_size) {
    const std::size_t end = text.find('\n');
    constexpr std::string_view title = "slice ";
    if (end == std::string_view::npos || text.substr(0, title.size()) != title) {
        return std::nullopt;
    }
    std::array<pair_count, 8> n;
    // The slice and the two sizes must fit 64 bits; the four counts keep their full width.
    if (!parse_numbers(text.substr(title.size(), end - title.size()), n) || !fits_64(n[0]) ||
        !fits_64(n[1]) || !fits_64(n[2]) || n[7] > 0xffffffffu) {
        return std::nullopt;
    }
    // Set before the counts are compared, so it is meaningful only when an entry is returned.
    header_size = end + 1;
    slice_entry e{};
    e.slice = static_cast<std::uint64_t>(n[0]);
    e.text_size = static_cast<std::uint64_t>(n[1]);
    e.cells_size = static_cast<std::uint64_t>(n[2]);
    e.counts = {n[3], n[4], n[5], n[6]};
    e.check = static_cast<std::uint32_t>(n[7]);
    // Each searched pair has one of three outcomes: 10 searched fits 1 fault, 8 without error and
    // 1 endless, but not 2, 8 and 1.
    if (e.counts.searched != e.counts.fault + e.counts.no_error + e.counts.endless) {
        return std::nullopt;
    }
    return e;
}

// An entry at 1000 with a 50-byte header and 200 bytes of lines has its lines at 1050 and its
// cells at 1250.
void place_entry(slice_entry& e, std::uint64_t at, std::size_t header_size) {
    e.text_offset = at + header_size;
    e.cells_offset = e.text_offset + e.text_size;
}

std::string cell_line(std::uint64_t key, pair_count fault, pair_count endless) {
    return decimal(key) + ' ' + decimal(fault) + ' ' + decimal(endless) + '\n';
}

// Takes the line without its line end, as for_each_cell cuts it, and leaves the outputs untouched
// on failure.
bool parse_cell_line(std::string_view line, std::uint64_t& key, pair_count& fault,
                     pair_count& endless) {
    std::array<pair_count, 3> n;
    if (!parse_numbers(line, n) || !fits_64(n[0])) {
        return false;
    }
    key = static_cast<std::uint64_t>(n[0]);
    fault = n[1];
    endless = n[2];
    return true;
}
