// How a reply becomes a mantissa: padded or cut to 15 characters, read as
// two fields of hex, each with an optional sign and 0x prefix.
#include "console_front_end.hpp"
#include "hex_digit.hpp"
#include "typed_mantissa.hpp"

std::uint32_t convert_hex_field(const char* field, std::size_t length, std::uint32_t previous) {
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    bool prefixed = false;
    if (i + 1 < length && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
        prefixed = true;
        i += 2;
    }
    std::uint32_t value = 0;
    bool any_digit = false;
    for (; i < length && hex_digit_value(field[i]) >= 0; ++i) {
        value = value << 4 | static_cast<std::uint32_t>(hex_digit_value(field[i]));
        any_digit = true;
    }
    // A bare 0x still counts: its 0 is a digit, the x is where it stops.
    if (!any_digit && !prefixed) {
        return previous;
    }
    return negative ? 0u - value : value;
}

split_word mantissa_from_token(const reply_token& token, split_word previous) {
    // A reply of hex digits alone is the typed mantissa that divider_sweep
    // names by its digits; anything else goes field by field, as below.
    if (const auto value = hex_digits_value({token.text, token.length})) {
        return typed_mantissa(*value, static_cast<int>(token.length));
    }
    char text[mantissa_digits];
    for (std::size_t i = 0; i < mantissa_digits; ++i) {
        text[i] = i < token.length ? token.text[i] : '0';
    }
    return {convert_hex_field(text, 7, previous.hi), convert_hex_field(text + 7, 8, previous.lo)};
}

split_word read_mantissa(console& io, split_word previous) {
    const reply_token token = read_reply_token(io);
    return token.present ? mantissa_from_token(token, previous) : previous;
}
