// Ranges and counts read and written as text (mantissa_text.hpp).
#include "mantissa_text.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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

namespace {

// The first character of a part that is not a hex digit, said so.
std::string not_a_digit(std::string_view part) {
    for (const char c : part) {
        if (hex_digit_value(c) < 0) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x21 && byte < 0x7f && c != '\'') {
                return std::string("'") + c + "' is not a hex digit";
            }
            const char hex[] = "0123456789abcdef";
            return std::string("the byte 0x") + hex[byte >> 4] + hex[byte & 15u] +
                   " is not a hex digit";
        }
    }
    return "";
}

} // namespace

std::string range_fault(std::string_view text) {
    if (text.empty()) {
        return "empty";
    }
    const std::size_t dash = text.find('-');
    const std::string_view first = text.substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : text.substr(dash + 1);
    if (first.empty() || last.empty()) {
        return first.empty() ? "FIRST is empty" : "LAST is empty";
    }
    for (const std::string_view part : {first, last}) {
        if (std::string bad = not_a_digit(part); !bad.empty()) {
            return bad;
        }
    }
    if (const std::size_t most = std::max(first.size(), last.size()); most > 15) {
        return std::to_string(most) + " digits: at most 15";
    }
    if (first.size() != last.size()) {
        return "FIRST has " + std::to_string(first.size()) + " digits and LAST " +
               std::to_string(last.size());
    }
    if (!parse_range(text)) {
        return "FIRST is greater than LAST";
    }
    return "";
}

std::optional<u128> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // v * 10 + digit must fit in 128 bits: checked against constants, not
    // by a division of 128 bits at every digit (a rerun reads eight such
    // numbers for each slice in its spool).
    constexpr u128 most = ~u128{0};
    u128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned>(c - '0');
        if (v > most / 10 || (v == most / 10 && digit > most % 10)) {
            return std::nullopt;
        }
        v = v * 10 + digit;
    }
    return v;
}

namespace {

// The eight nibbles of a 32-bit word, one a byte, the lowest in the
// lowest byte.
std::uint64_t spread_nibbles(std::uint64_t x) {
    x = (x | x << 16) & 0x0000ffff0000ffffu;
    x = (x | x << 8) & 0x00ff00ff00ff00ffu;
    return (x | x << 4) & 0x0f0f0f0f0f0f0f0fu;
}

// Each byte's nibble as its hex digit: '0' + n, and 'a' - 10 + n from 10 up.
std::uint64_t hex_bytes(std::uint64_t nibbles) {
    const std::uint64_t letters = (nibbles + 0x0606060606060606u) >> 4 & 0x0101010101010101u;
    return nibbles + 0x3030303030303030u + 0x27 * letters;
}

// Eight digits, the first in the highest byte, into memory in that order.
void put_eight_digits(char* at, std::uint64_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap64(bytes);
    }
    std::memcpy(at, &bytes, 8);
}

} // namespace

char* put_hex_digits(char* at, std::uint64_t value, int digits) {
    // Sixteen digits at once, the wanted ones first, and the room for
    // sixteen written whole: a line is mostly its mantissas' digits, and
    // lines run to billions.
    if (digits <= 0) {
        return at;
    }
    const std::uint64_t top = digits >= 16 ? value : value << (64 - 4 * digits);
    put_eight_digits(at, hex_bytes(spread_nibbles(top >> 32)));
    put_eight_digits(at + 8, hex_bytes(spread_nibbles(top & 0xffffffffu)));
    return at + digits;
}

char* put_decimal(char* at, std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        *at++ = digits[--n];
    }
    return at;
}

char* put_range_text(char* at, std::uint64_t first, std::uint64_t last, int digits) {
    at = put_hex_digits(at, first, digits);
    if (first != last) {
        *at++ = '-';
        at = put_hex_digits(at, last, digits);
    }
    return at;
}

void append_hex_digits(std::string& out, std::uint64_t value, int digits) {
    const std::size_t at = out.size();
    out.resize(at + 16);
    out.resize(
        static_cast<std::size_t>(put_hex_digits(out.data() + at, value, digits) - out.data()));
}

void append_decimal(std::string& out, u128 value) {
    char digits[40];
    int n = 0;
    // Division of 128-bit words is a library call: the digits that fit in
    // 64 bits, most numbers' all, are divided in one word.
    while (value >> 64 != 0) {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    char low[20];
    const std::size_t low_digits =
        static_cast<std::size_t>(put_decimal(low, static_cast<std::uint64_t>(value)) - low);
    out.append(low, low_digits);
    while (n > 0) {
        out += digits[--n];
    }
}

void append_range_text(std::string& out, std::uint64_t first, std::uint64_t last, int digits) {
    char text[33];
    out.append(text, static_cast<std::size_t>(put_range_text(text, first, last, digits) - text));
}

std::string hex_digits(std::uint64_t value, int digits) {
    std::string text;
    append_hex_digits(text, value, digits);
    return text;
}

std::string decimal(u128 value) {
    std::string text;
    append_decimal(text, value);
    return text;
}

std::string range_text(std::uint64_t first, std::uint64_t last, int digits) {
    std::string text;
    append_range_text(text, first, last, digits);
    return text;
}
