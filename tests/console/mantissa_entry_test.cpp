// divider_trace's reading of replies: each token's words, and the fields
// of a padded reply as divider_sweep types them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console_front_end.hpp"
#include "typed_mantissa.hpp"

namespace {

using namespace std::string_literals;

reply_token token_of(const std::string& text) {
    reply_token token{};
    token.present = true;
    token.length = std::min(text.size(), mantissa_digits);
    std::memcpy(token.text, text.data(), token.length);
    return token;
}

struct token_case {
    std::string token;
    std::uint32_t hi;
    std::uint32_t lo;
};

// A previous value that no conversion can produce by accident.
constexpr split_word previous = {0xA5A5A5A5, 0x5A5A5A5A};

class MantissaToken : public testing::TestWithParam<token_case> {};

TEST_P(MantissaToken, GivesTheWords) {
    const token_case& c = GetParam();
    const split_word w = mantissa_from_token(token_of(c.token), previous);
    EXPECT_EQ(w.hi, c.hi) << std::hex << w.hi;
    EXPECT_EQ(w.lo, c.lo) << std::hex << w.lo;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MantissaToken,
    testing::Values(
        token_case{"800bf6", 0x0800BF60, 0x00000000}, token_case{"8", 0x08000000, 0x00000000},
        token_case{"123456789abcdef", 0x01234567, 0x89ABCDEF},
        token_case{"123456789ABCDEF99", 0x01234567, 0x89ABCDEF},
        token_case{"8g", 0x00000008, 0x00000000}, token_case{"8000000g", 0x08000000, previous.lo},
        token_case{"q", previous.hi, 0x00000000}, token_case{"-8", 0xFF800000, 0x00000000},
        token_case{"0xg", 0x00000000, 0x00000000}, token_case{"+800bf6", 0x00800BF6, 0x00000000},
        // The prefix in either case, and a sign before it.
        token_case{"0X1", 0x00010000, 0x00000000}, token_case{"-0x1", 0xFFFFF000, 0x00000000},
        // A sign with no digit after it yields no number.
        token_case{"+g", previous.hi, 0x00000000}, token_case{"fffffff-g", 0x0FFFFFFF, previous.lo},
        // The low field has a prefix and a sign of its own.
        token_case{"00000000x1", 0x00000000, 0x00100000},
        token_case{"0000000-1", 0x00000000, 0xFF000000},
        // NUL, 0x1A and high bytes are characters, not digits.
        token_case{std::string("\0"
                               "8",
                               2),
                   previous.hi, 0x00000000},
        token_case{"\x1a"
                   "8",
                   previous.hi, 0x00000000},
        token_case{"8\xff", 0x00000008, 0x00000000}, token_case{"\xe9", previous.hi, 0x00000000}),
    // The reply in the name, its signs in words and other bytes in hex.
    [](const testing::TestParamInfo<token_case>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const unsigned char ch : info.param.token) {
            if (std::isalnum(ch) != 0) {
                name += static_cast<char>(ch);
            } else if (ch == '-' || ch == '+') {
                name += ch == '-' ? "minus" : "plus";
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "x%02X", ch);
                name += hex;
            }
        }
        return name;
    });

// A reply of plain hex digits is divider_sweep's typed mantissa: the field
// by field conversion of the padded text gives the same words.
TEST(TypedMantissa, IsWhatTheFieldsOfThePaddedReplyGive) {
    std::mt19937_64 random(15);
    for (int trial = 0; trial < 2000; ++trial) {
        const int digits = 1 + static_cast<int>(random() % 15);
        const std::uint64_t value = random() & ((std::uint64_t{1} << 4 * digits) - 1);
        char text[16];
        std::snprintf(text, sizeof text, trial % 2 ? "%0*llx" : "%0*llX", digits,
                      static_cast<unsigned long long>(value));
        std::string padded = std::string(text) + std::string(15 - digits, '0');
        const split_word fields = {convert_hex_field(padded.data(), 7, previous.hi),
                                   convert_hex_field(padded.data() + 7, 8, previous.lo)};
        EXPECT_EQ(typed_mantissa(value, digits), fields) << text;
        EXPECT_EQ(mantissa_from_token(token_of(text), previous), fields) << text;
    }
}

// The token reader, over a memory file standing in for standard input.
struct token_reader : testing::Test {
    console io{};
    void feed(const std::string& input) {
        int fd = memfd_create("input", 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        lseek(fd, 0, SEEK_SET);
        int out = memfd_create("output", 0);
        open_console(io, fd, out);
    }
    std::string next() {
        const reply_token t = read_reply_token(io);
        return t.present ? std::string(t.text, t.length) : "(none)";
    }
    void TearDown() override {
        close(io.in_fd);
        close(io.out_fd);
    }
};

TEST_F(token_reader, SplitsOnEveryKindOfWhiteSpace) {
    feed(" \t\v\f\r\n8a\rb\x80\xff\fc\x1a\nd\0e\n  "s);
    for (const std::string& expected : {"8a"s, "b\x80\xff"s, "c\x1a"s, "d\0e"s}) {
        EXPECT_EQ(next(), expected);
    }
    EXPECT_EQ(next(), "(none)");
    EXPECT_EQ(next(), "(none)");
}

TEST_F(token_reader, LongTokenIsConsumedWhole) {
    // Longer than the input buffer, so the token spans several reads.
    std::string input = "0123456789abcdef" + std::string(20000, 'z') + "\r\nnext";
    feed(input);
    EXPECT_EQ(next(), "0123456789abcde");
    EXPECT_EQ(next(), "next");
    EXPECT_EQ(next(), "(none)");
}

TEST_F(token_reader, EndingWhiteSpaceStaysInTheInput) {
    feed("ab \t cd");
    EXPECT_EQ(next(), "ab");
    EXPECT_EQ(io.in_buf[io.in_pos], ' ');
    EXPECT_EQ(next(), "cd");
}

TEST_F(token_reader, EndOfInputKeepsThePreviousValue) {
    feed(" \n\n");
    const split_word w = read_mantissa(io, previous);
    EXPECT_EQ(w, previous);
}

} // namespace
