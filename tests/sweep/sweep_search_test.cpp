#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sweep_report.hpp"
#include "sweep_search.hpp"

namespace {

struct search_outcome {
    pair_counts counts;
    std::string runs;
    std::string by_divisor;
    std::uint64_t lenient_steps; // how often the search let pairs leave unseen
    std::uint64_t searched_again;
};

template <typename search>
search_outcome outcome_of(search s, mantissa_range dividends, mantissa_range divisors,
                          pair_lanes_isa lanes = best_pair_lanes()) {
    std::vector<fault_block> faults;
    search_context context;
    context.faults = &faults;
    context.lanes = lanes;
    s(dividends, divisors, context);
    search_outcome o{context.counts, "", "", context.lenient_steps, context.searched_again};
    append_fault_lines(faults, dividends.digits, divisors.digits, report_mode::runs, o.runs);
    append_fault_lines(faults, dividends.digits, divisors.digits, report_mode::by_divisor,
                       o.by_divisor);
    return o;
}

void expect_same(const search_outcome& fast, const search_outcome& reference,
                 const std::string& label) {
    EXPECT_EQ(count_line(fast.counts), count_line(reference.counts)) << label;
    EXPECT_EQ(fast.runs, reference.runs) << label;
    EXPECT_EQ(fast.by_divisor, reference.by_divisor) << label;
    EXPECT_EQ(fast.counts.searched, fast.counts.fault + fast.counts.no_error + fast.counts.endless)
        << label;
}

std::string label_of(mantissa_range a, mantissa_range d) {
    return range_text(a.first, a.last, a.digits) + " " + range_text(d.first, d.last, d.digits);
}

// Ranges of a given width around a centre, cut to the digits' space.
mantissa_range around(std::uint64_t centre, std::uint64_t width, int digits) {
    const std::uint64_t top = (std::uint64_t{1} << 4 * digits) - 1;
    const std::uint64_t first = centre > width / 2 ? centre - width / 2 : 0;
    return {std::min(first, top), std::min(top, first + width - 1), digits};
}

// A mantissa given by its leading hex digits, at `digits` digits.
std::uint64_t scaled(std::uint64_t leading, int leading_digits, int digits) {
    return digits >= leading_digits ? leading << 4 * (digits - leading_digits)
                                    : leading >> 4 * (leading_digits - digits);
}

// f(i, slice) for each of `parts` equal slices of the divisors `d`, each on
// a thread of its own.
template <typename each> void on_divisor_slices(mantissa_range d, unsigned parts, each f) {
    const std::uint64_t size = range_size(d) / parts;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < parts; ++i) {
        const mantissa_range slice = {d.first + i * size, d.first + (i + 1) * size - 1, d.digits};
        threads.emplace_back([&f, i, slice] { f(i, slice); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(SweepSearch, AgreesWithThePerPairLoopOnRandomRanges) {
    std::mt19937_64 random(1221);
    pair_count faults = 0, endless = 0;
    std::uint64_t lenient_steps = 0, searched_again = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int a_digits = 1 + static_cast<int>(random() % 15);
        const int d_digits = 1 + static_cast<int>(random() % 15);
        const std::uint64_t a_top = (std::uint64_t{1} << 4 * a_digits) - 1;
        const std::uint64_t d_top = (std::uint64_t{1} << 4 * d_digits) - 1;
        std::uint64_t a_centre, d_centre;
        switch (trial % 5) {
        case 0: // across the fault pair 800bf6 / bffffc
            a_centre = scaled(0x800bf6, 6, a_digits);
            d_centre = scaled(0xbffffc, 6, d_digits);
            break;
        case 1: // across the line of pairs that never end, 8 / c
            a_centre = scaled(0x8, 1, a_digits);
            d_centre = scaled(0xc, 1, d_digits);
            break;
        case 2: // anywhere, first digits below 8 too
            a_centre = random() & a_top;
            d_centre = random() & d_top;
            break;
        case 4: // across that line where the divisor's bits 51 and 52 let
                // the fault follow a step at the window's top edge
            d_centre = scaled(0xc1f8, 4, d_digits);
            a_centre = scaled(0x8150, 4, a_digits);
            break;
        default: // near the fault line: dividends about 2/3 of the divisor
            d_centre = (d_top / 2 + 1) + (random() & (d_top / 2));
            a_centre = static_cast<std::uint64_t>(static_cast<unsigned __int128>(d_centre) *
                                                  0x800bf6 / 0xbffffc);
            a_centre = scaled(a_centre, d_digits, a_digits);
            break;
        }
        // Single values now and then; widths that are not powers of two.
        const std::uint64_t a_width = trial % 7 == 0 ? 1 : 1 + random() % 3000;
        const std::uint64_t d_width = trial % 5 == 0 ? 1 : 1 + random() % 40;
        const mantissa_range a = around(a_centre, a_width, a_digits);
        const mantissa_range d = around(d_centre, d_width, d_digits);
        const search_outcome reference = outcome_of(reference_search, a, d);
        // Each set of vector instructions this machine has for the blocks
        // decided pair by pair.
        for (const pair_lanes_isa lanes :
             {pair_lanes_isa::portable, pair_lanes_isa::avx2, pair_lanes_isa::avx512}) {
            if (pair_lanes_supported(lanes)) {
                const search_outcome fast = outcome_of(search_pairs, a, d, lanes);
                expect_same(fast, reference,
                            label_of(a, d) + " lanes " + std::to_string(static_cast<int>(lanes)));
                lenient_steps += fast.lenient_steps;
                searched_again += fast.searched_again;
            }
        }
        faults += reference.counts.fault;
        endless += reference.counts.endless;
    }
    // The ranges above must really have held both kinds of rare pair.
    EXPECT_GT(faults, 100u);
    EXPECT_GT(endless, 10u);
    // And blocks that went on past pairs leaving unseen, some of them
    // searched again where a fault might have followed.
    EXPECT_GT(lenient_steps, 1000u);
    EXPECT_GT(searched_again, 100u);
}

TEST(SweepSearch, AgreesOnWholeSmallSpaces) {
    for (const auto& [a, d] :
         {std::pair{mantissa_range{0, 0xff, 2}, mantissa_range{0, 0xff, 2}},
          std::pair{mantissa_range{0x0, 0xf, 1}, mantissa_range{0, 0xfff, 3}},
          std::pair{mantissa_range{0x800, 0xfff, 3}, mantissa_range{0x800, 0xfff, 3}}}) {
        expect_same(outcome_of(search_pairs, a, d), outcome_of(reference_search, a, d),
                    label_of(a, d));
    }
}

// The whole 4-digit space, 2^30 pairs, against the per-pair loop; the
// reference runs on several threads, one slice of divisors each.
TEST(SweepSearch, AgreesOnTheWholeFourDigitSpace) {
    const mantissa_range a = {0x8000, 0xffff, 4}, divisors = a;
    const unsigned parts = 16;
    std::vector<search_outcome> fast(parts), reference(parts);
    on_divisor_slices(divisors, parts, [&](unsigned i, mantissa_range d) {
        reference[i] = outcome_of(reference_search, a, d);
        fast[i] = outcome_of(search_pairs, a, d);
    });
    search_outcome whole_fast{}, whole_reference{};
    for (unsigned i = 0; i < parts; ++i) {
        add_counts(whole_fast.counts, fast[i].counts);
        whole_fast.runs += fast[i].runs;
        whole_fast.by_divisor += fast[i].by_divisor;
        add_counts(whole_reference.counts, reference[i].counts);
        whole_reference.runs += reference[i].runs;
        whole_reference.by_divisor += reference[i].by_divisor;
    }
    expect_same(whole_fast, whole_reference, "8000-ffff 8000-ffff");
    EXPECT_EQ(whole_reference.counts.searched, pair_count{1} << 30);
}

// The whole 6-digit space, beyond the per-pair loop's reach, against the
// search that decides every block at one step (held to that loop above):
// going on past pairs that leave unseen must find the same faults.
TEST(SweepSearch, LenientAgreesWithStrictOnTheWholeSixDigitSpace) {
    const mantissa_range a = {0x800000, 0xffffff, 6}, divisors = a;
    const unsigned parts = 16;
    std::vector<search_outcome> lenient(parts), strict(parts);
    on_divisor_slices(divisors, parts, [&](unsigned i, mantissa_range d) {
        lenient[i] = outcome_of(search_pairs, a, d);
        strict[i] = outcome_of(
            [](mantissa_range x, mantissa_range y, search_context& c) {
                c.lenient = false;
                search_pairs(x, y, c);
            },
            a, d);
    });
    std::uint64_t searched_again = 0;
    for (unsigned i = 0; i < parts; ++i) {
        expect_same(lenient[i], strict[i], "divisors part " + std::to_string(i));
        EXPECT_EQ(strict[i].lenient_steps, 0u);
        searched_again += lenient[i].searched_again;
    }
    EXPECT_GT(searched_again, 1000u);
}

// Dividends below 0.125 with divisors from 1.875: 4 * (A - D) is near -8,
// far outside the window, so all 2^112 pairs end at once without error.
TEST(SweepSearch, CountsBeyondSixtyFourBits) {
    search_context context;
    search_pairs({0, 0x0ffffffffffffff, 15}, {0xf00000000000000, 0xfffffffffffffff, 15}, context);
    const pair_count all = pair_count{1} << 112;
    EXPECT_EQ(count_line(context.counts), count_line({all, 0, all, 0}));
}

} // namespace
