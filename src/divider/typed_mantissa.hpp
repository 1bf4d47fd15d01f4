// The word divider_trace builds from a reply of plain hex digits: the reply
// is padded with zeros to 15 digits, and those fill bits 59..0, the first
// seven in hi and the last eight in lo.
#pragma once

#include <cstdint>

#include "divider_model.hpp"

// `value` is the number the reply's `digits` hex digits (1 to 15) spell.
constexpr std::uint64_t mantissa_word(std::uint64_t value, int digits) {
    return value << 4 * (15 - digits);
}

constexpr split_word split_of(std::uint64_t word) {
    return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word)};
}

constexpr split_word typed_mantissa(std::uint64_t value, int digits) {
    return split_of(mantissa_word(value, digits));
}
