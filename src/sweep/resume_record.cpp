#include "resume_record.hpp"

#include <vector>

#include "mantissa_text.hpp"

namespace {

constexpr std::string_view record_title = "divider_sweep resume record 1\n";

// Whole decimal numbers separated by single blanks, as many as asked for.
bool parse_numbers(std::string_view text, std::vector<pair_count>& numbers, std::size_t wanted) {
    numbers.clear();
    for (;;) {
        const std::size_t blank = text.find(' ');
        const auto v = parse_decimal(text.substr(0, blank));
        if (!v) {
            return false;
        }
        numbers.push_back(*v);
        if (blank == std::string_view::npos || numbers.size() == wanted) {
            return blank == std::string_view::npos && numbers.size() == wanted;
        }
        text.remove_prefix(blank + 1);
    }
}

bool fits_64(pair_count v) {
    return v >> 64 == 0;
}

} // namespace

std::string record_text(const resume_state& state) {
    return std::string(record_title) + "search " + state.search + "\n" + "spool " +
           decimal(state.spool_bytes) + "\n" + "output " + decimal(state.output_bytes) + "\n" +
           "committed " + decimal(state.committed) + "\n";
}

std::optional<resume_state> parse_record(std::string_view text) {
    if (text.substr(0, record_title.size()) != record_title) {
        return std::nullopt;
    }
    text.remove_prefix(record_title.size());
    resume_state state{};
    const std::string_view names[] = {"search ", "spool ", "output ", "committed "};
    std::uint64_t* numbers[] = {nullptr, &state.spool_bytes, &state.output_bytes, &state.committed};
    std::vector<pair_count> n;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || text.substr(0, names[i].size()) != names[i]) {
            return std::nullopt;
        }
        const std::string_view value = text.substr(names[i].size(), end - names[i].size());
        if (i == 0) {
            state.search = value;
        } else if (!parse_numbers(value, n, 1) || !fits_64(n[0])) {
            return std::nullopt;
        } else {
            *numbers[i] = static_cast<std::uint64_t>(n[0]);
        }
        text.remove_prefix(end + 1);
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return state;
}

std::string entry_header(std::uint64_t slice, const pair_counts& counts, std::size_t text_size,
                         std::size_t cells_size) {
    return "slice " + decimal(slice) + " " + decimal(text_size) + " " + decimal(cells_size) + " " +
           decimal(counts.searched) + " " + decimal(counts.fault) + " " + decimal(counts.no_error) +
           " " + decimal(counts.endless) + "\n";
}

std::optional<slice_entry> parse_entry_header(std::string_view text, std::size_t& header_size) {
    const std::size_t end = text.find('\n');
    constexpr std::string_view title = "slice ";
    if (end == std::string_view::npos || text.substr(0, title.size()) != title) {
        return std::nullopt;
    }
    std::vector<pair_count> n;
    if (!parse_numbers(text.substr(title.size(), end - title.size()), n, 7) || !fits_64(n[0]) ||
        !fits_64(n[1]) || !fits_64(n[2])) {
        return std::nullopt;
    }
    header_size = end + 1;
    slice_entry e{};
    e.slice = static_cast<std::uint64_t>(n[0]);
    e.text_size = static_cast<std::uint64_t>(n[1]);
    e.cells_size = static_cast<std::uint64_t>(n[2]);
    e.counts = {n[3], n[4], n[5], n[6]};
    if (e.counts.searched != e.counts.fault + e.counts.no_error + e.counts.endless) {
        return std::nullopt;
    }
    return e;
}

void place_entry(slice_entry& e, std::uint64_t at, std::size_t header_size) {
    e.text_offset = at + header_size;
    e.cells_offset = e.text_offset + e.text_size;
}

std::string cell_line(std::uint64_t key, pair_count fault, pair_count endless) {
    return decimal(key) + ' ' + decimal(fault) + ' ' + decimal(endless) + '\n';
}

bool parse_cell_line(std::string_view line, std::uint64_t& key, pair_count& fault,
                     pair_count& endless) {
    std::vector<pair_count> n;
    if (!parse_numbers(line, n, 3) || !fits_64(n[0])) {
        return false;
    }
    key = static_cast<std::uint64_t>(n[0]);
    fault = n[1];
    endless = n[2];
    return true;
}
