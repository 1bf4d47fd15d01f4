// The vector file's lines read into vectors (vector_file.hpp).
#include "vector_file.hpp"

namespace {

// A carriage return counts as space, so lines ending in CR LF read the same.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// One hex field of at most `width` digits, after any white space.
std::optional<std::uint64_t> hex_field(std::string_view& rest, std::size_t width) {
    std::size_t i = 0;
    while (i < rest.size() && is_space(rest[i])) {
        ++i;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < rest.size() && !is_space(rest[i]); ++i, ++digits) {
        const char c = rest[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        // Refusing a digit beyond the width, leading zeros included, also keeps the shift below
        // from losing bits: 16 digits fill the 64-bit value exactly.
        if (d < 0 || digits == width) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    rest.remove_prefix(i);
    if (digits == 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

vector_line_read read_vector_line(std::string_view line) {
    // Cut before the fields are read, so a comment may touch the last field, as in "1f//x".
    if (const auto comment = line.find("//"); comment != std::string_view::npos) {
        line = line.substr(0, comment);
    }
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) {
        ++i;
    }
    if (i == line.size()) {
        return {line_kind::nothing, {}};
    }
    std::string_view rest = line;
    // Each call moves rest past its field, so these four must stay in the order of the line. After
    // a failed field the later results don't matter, as one missing value makes the line bad.
    const auto a = hex_field(rest, 16);
    const auto b = hex_field(rest, 16);
    const auto outcome = hex_field(rest, 1);
    const auto iteration = hex_field(rest, 2);
    while (!rest.empty() && is_space(rest.front())) {
        rest.remove_prefix(1);
    }
    // Text left over, such as a fifth field, makes the line bad too. The outcome is read only once
    // it is known to be there.
    if (!a || !b || !outcome || !iteration || !rest.empty() || *outcome > 2) {
        return {line_kind::bad, {}};
    }
    return {line_kind::vector,
            {*a, *b, static_cast<std::uint32_t>(*outcome), static_cast<std::uint32_t>(*iteration)}};
}
