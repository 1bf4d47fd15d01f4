// What deciding a divisor's dividends by their estimates rests on, held to
// the model's own steps: past the carry, the dividends' words differ only
// from bit 56 up, their estimates step evenly, and four steps on they are
// the same words.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "divider_model.hpp"
#include "estimate_runs.hpp"
#include "typed_mantissa.hpp"

namespace {

using u64 = std::uint64_t;

u64 word_of(split_word w) {
    return u64{w.hi} << 32 | w.lo;
}

u64 lower_56(split_word w) {
    return word_of(w) & ((u64{1} << 56) - 1);
}

TEST(EstimateRuns, DividendsPastTheCarryDifferOnlyInTheirTopBytes) {
    std::mt19937_64 random(29);
    for (int digits = 1; digits <= 15; ++digits) {
        const int shift = 4 * (15 - digits);
        const auto first = static_cast<std::uint32_t>((56 - shift) / 2);
        for (int trial = 0; trial < 40; ++trial) {
            const u64 d = (random() | u64{1} << 63) >> shift << shift;
            // Dividends of every leading digit, below 1.0 too, at the
            // digits' place in the word.
            std::vector<u64> x(24);
            for (u64& v : x) {
                v = random() >> shift << shift;
            }
            std::vector<carry_save_remainder> r(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                r[i] = subtract_step({split_of(x[i]), {0, 0}}, split_of(d));
            }
            for (std::uint32_t k = 1; k <= first + steps_past_carry; ++k) {
                if (k >= first) {
                    ASSERT_TRUE(dividends_past_carry({x[0] >> shift, shift, 0}, k));
                    for (std::size_t i = 1; i < x.size(); ++i) {
                        const std::string at =
                            "digits " + std::to_string(digits) + " step " + std::to_string(k);
                        if (k == first + steps_past_carry) {
                            EXPECT_EQ(r[i], r[0]) << at;
                            continue;
                        }
                        EXPECT_EQ(lower_56(r[i].sum), lower_56(r[0].sum)) << at;
                        EXPECT_EQ(lower_56(r[i].carry), lower_56(r[0].carry)) << at;
                        // The estimate moves 2^(shift + 2k - 56) a dividend.
                        const u64 apart = (x[i] - x[0]) >> shift;
                        const unsigned moved =
                            static_cast<unsigned>(apart << (shift + 2 * static_cast<int>(k) - 56));
                        EXPECT_EQ(remainder_estimate(r[i]),
                                  static_cast<std::uint8_t>(remainder_estimate(r[0]) + moved))
                            << at;
                    }
                } else {
                    EXPECT_FALSE(dividends_past_carry({x[0] >> shift, shift, 0}, k));
                }
                for (carry_save_remainder& v : r) {
                    v = add_step(v, split_of(d));
                }
            }
        }
    }
}

} // namespace
