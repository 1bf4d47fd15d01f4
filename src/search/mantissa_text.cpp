#include "mantissa_text.hpp"

#include "hex_digit.hpp"

std::optional<mantissa_range> parse_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    const std::string_view first_text = text.substr(0, dash);
    const std::string_view last_text =
        dash == std::string_view::npos ? first_text : text.substr(dash + 1);
    const auto first = hex_digits_value(first_text);
    const auto last = hex_digits_value(last_text);
    if (!first || !last || first_text.size() != last_text.size() || *first > *last) {
        return std::nullopt;
    }
    return mantissa_range{*first, *last, static_cast<int>(first_text.size())};
}

std::optional<u128> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    u128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const u128 next = v * 10 + static_cast<unsigned>(c - '0');
        if (next / 10 != v) {
            return std::nullopt;
        }
        v = next;
    }
    return v;
}

std::string hex_digits(std::uint64_t value, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15u];
    }
    return text;
}

std::string decimal(u128 value) {
    char digits[40];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string text;
    while (n > 0) {
        text += digits[--n];
    }
    return text;
}

std::string range_text(std::uint64_t first, std::uint64_t last, int digits) {
    return first == last ? hex_digits(first, digits)
                         : hex_digits(first, digits) + '-' + hex_digits(last, digits);
}
