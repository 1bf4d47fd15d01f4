// The value of one hexadecimal digit of either case, or -1 for any other
// character: how both tools read mantissas and ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The number that 1 to 15 hex digits spell, or nothing when the text is
// empty, longer or holds any other character.
constexpr std::optional<std::uint64_t> hex_digits_value(std::string_view text) {
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}
