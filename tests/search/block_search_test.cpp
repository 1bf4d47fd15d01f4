// The block search against the per-pair loop and its strict self: whole
// spaces, random ranges, every instruction set.
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "divisor_slices.hpp"
#include "fault_lines.hpp"
#include "mantissa_text.hpp"
#include "search_api.hpp"
#include "search_context.hpp"
#include "search_outcomes.hpp"
#include "work_queue.hpp"

namespace {

struct search_outcome {
    pair_counts counts;
    std::string runs;
    std::string by_divisor;
    pairs_by_steps by_iteration;        // the fault pairs the search added up by step
    pairs_by_steps blocks_by_iteration; // the same from its fault blocks
    std::string endless;                // the pairs that never end, as runs of dividends
    std::uint64_t lenient_steps;        // how often the search let pairs leave unseen
    std::uint64_t searched_again;
    std::uint64_t halved_again;
    std::uint64_t estimate_runs;
};

// The searches as the search core runs them inside, on a context whose
// merge marks a test may set.
using searcher = void (*)(mantissa_range, mantissa_range, search_context&);

// Every block decided at one step, as the lenient search is held to, and
// split where the lenient one decides a divisor's dividends by their
// estimates: the reference beyond the per-pair loop's reach shares neither.
void strict_search(mantissa_range dividends, mantissa_range divisors, search_context& context) {
    context.settings.lenient = false;
    context.settings.by_estimates = false;
    search_pairs_in(dividends, divisors, context);
}

// Every block decided at one step, but for a divisor's dividends decided
// by their estimates, which then record a shared fault or endless path at
// once instead of running each pair of it alone.
void strict_by_estimates(mantissa_range dividends, mantissa_range divisors,
                         search_context& context) {
    context.settings.lenient = false;
    search_pairs_in(dividends, divisors, context);
}

// `merge_often`: the found blocks merged after every few, as a long search
// merges them; the lines must be the same.
search_outcome outcome_of(searcher s, mantissa_range dividends, mantissa_range divisors,
                          pair_lanes_isa lanes = best_pair_lanes(), bool merge_often = false) {
    std::vector<pair_block> faults, endless;
    std::vector<pair_count> fault_steps;
    search_context context;
    context.sinks.faults = &faults;
    context.sinks.endless = &endless;
    context.sinks.fault_steps = &fault_steps;
    context.settings.lanes = lanes;
    if (merge_often) {
        context.merges = {{4, 0}, {4, 0}};
    }
    s(dividends, divisors, context);
    search_outcome o{context.counts,
                     "",
                     "",
                     {},
                     {},
                     "",
                     context.stats.lenient_steps,
                     context.stats.searched_again,
                     context.stats.halved_again,
                     context.stats.estimate_runs};
    // Which pairs never end, not the step each list gives them: a block is
    // in the window there, a single pair repeats there.
    for (pair_block& b : endless) {
        b.steps = 0;
    }
    append_fault_lines(endless, dividends.digits, divisors.digits, line_format::runs, o.endless);
    append_fault_lines(faults, dividends.digits, divisors.digits, line_format::runs, o.runs);
    append_fault_lines(faults, dividends.digits, divisors.digits, line_format::by_divisor,
                       o.by_divisor);
    for (const pair_block& b : faults) {
        o.blocks_by_iteration[b.steps] += pair_count{b.dividend_last - b.dividend_first + 1} *
                                          (b.divisor_last - b.divisor_first + 1);
    }
    for (std::uint32_t steps = 0; steps < fault_steps.size(); ++steps) {
        if (fault_steps[steps] != 0) {
            o.by_iteration[steps] = fault_steps[steps];
        }
    }
    return o;
}

void expect_same(const search_outcome& fast, const search_outcome& reference,
                 const std::string& label) {
    EXPECT_EQ(count_line(fast.counts), count_line(reference.counts)) << label;
    EXPECT_EQ(fast.runs, reference.runs) << label;
    EXPECT_EQ(fast.by_divisor, reference.by_divisor) << label;
    EXPECT_EQ(iteration_lines(fast.by_iteration), iteration_lines(reference.by_iteration)) << label;
    for (const search_outcome* o : {&fast, &reference}) {
        EXPECT_EQ(iteration_lines(o->by_iteration), iteration_lines(o->blocks_by_iteration))
            << label;
    }
    EXPECT_EQ(fast.endless, reference.endless) << label;
    EXPECT_EQ(fast.endless.empty(), fast.counts.endless == 0) << label;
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

// Both searches over slices of the divisors as divider_sweep cuts them, on
// every core, their outcomes joined in slice order.
std::pair<search_outcome, search_outcome> both_on_slices(searcher fast, searcher reference,
                                                         mantissa_range a, mantissa_range d) {
    const std::vector<mantissa_range> slices = slice_range(d, slice_bits(d, 64));
    std::vector<search_outcome> f(slices.size()), r(slices.size());
    run_jobs(slices.size(), std::max(1u, std::thread::hardware_concurrency()),
             [&](std::size_t i, unsigned) {
                 f[i] = outcome_of(fast, a, slices[i]);
                 r[i] = outcome_of(reference, a, slices[i]);
             });
    std::pair<search_outcome, search_outcome> whole{};
    for (std::size_t i = 0; i < slices.size(); ++i) {
        for (auto [into, part] :
             {std::pair{&whole.first, &f[i]}, std::pair{&whole.second, &r[i]}}) {
            add_counts(into->counts, part->counts);
            into->runs += part->runs;
            into->by_divisor += part->by_divisor;
            for (auto [table, more] :
                 {std::pair{&into->by_iteration, &part->by_iteration},
                  std::pair{&into->blocks_by_iteration, &part->blocks_by_iteration}}) {
                for (const auto& [steps, pairs] : *more) {
                    (*table)[steps] += pairs;
                }
            }
            into->endless += part->endless;
            into->lenient_steps += part->lenient_steps;
            into->searched_again += part->searched_again;
            into->halved_again += part->halved_again;
            into->estimate_runs += part->estimate_runs;
        }
    }
    return whole;
}

class SweepSearchRandomRanges : public testing::TestWithParam<pair_lanes_isa> {};

TEST_P(SweepSearchRandomRanges, AgreeWithThePerPairLoop) {
    if (!pair_lanes_supported(GetParam())) {
        GTEST_SKIP() << "this machine cannot run these lanes' instructions";
    }
    std::mt19937_64 random(1221);
    pair_count faults = 0, endless = 0;
    std::uint64_t lenient_steps = 0, searched_again = 0, halved_again = 0, estimate_runs = 0;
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
        const search_outcome reference = outcome_of(reference_search_in, a, d);
        const search_outcome fast = outcome_of(search_pairs_in, a, d, GetParam(), trial % 2 == 1);
        expect_same(fast, reference, label_of(a, d));
        // The strict search, the lenient one's reference beyond the loop's
        // reach, is held to the loop itself.
        expect_same(outcome_of(strict_search, a, d, GetParam()), reference,
                    "strict " + label_of(a, d));
        lenient_steps += fast.lenient_steps;
        searched_again += fast.searched_again;
        halved_again += fast.halved_again;
        estimate_runs += fast.estimate_runs;
        faults += reference.counts.fault;
        endless += reference.counts.endless;
    }
    // The ranges above must really have held both kinds of rare pair.
    EXPECT_GT(faults, 100u);
    EXPECT_GT(endless, 10u);
    // And blocks that went on past pairs leaving unseen, some of them
    // searched again where a fault might have followed, both ways.
    EXPECT_GT(lenient_steps, 1000u);
    EXPECT_GT(searched_again, 100u);
    EXPECT_GT(halved_again, 100u);
    // And divisors' dividends decided in runs by their estimates.
    EXPECT_GT(estimate_runs, 1000u);
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, SweepSearchRandomRanges,
                         testing::Values(pair_lanes_isa::portable, pair_lanes_isa::avx2,
                                         pair_lanes_isa::avx512),
                         [](const auto& info) { return std::string(pair_lanes_name(info.param)); });

// Whole spaces, each against a search it is held to: the per-pair loop
// where it can afford them (the 4-digit space is 2^30 pairs), and beyond
// its reach the search that decides every block at one step, itself held
// to that loop above: going on past pairs that leave unseen must find the
// same faults.
struct whole_space {
    const char* name;
    mantissa_range dividends;
    mantissa_range divisors;
    searcher reference;
    std::uint64_t least_searched_again; // the lenient search must have been tried, both ways
    std::uint64_t least_estimate_runs;  // and dividends decided by their estimates
    searcher searched = search_pairs_in;
};

class SweepSearchWholeSpace : public testing::TestWithParam<whole_space> {};

TEST_P(SweepSearchWholeSpace, AgreesWithItsReference) {
    const whole_space& c = GetParam();
    const auto [fast, reference] = both_on_slices(c.searched, c.reference, c.dividends, c.divisors);
    expect_same(fast, reference, c.name);
    EXPECT_EQ(reference.counts.searched,
              pair_count{range_size(c.dividends)} * range_size(c.divisors));
    EXPECT_GE(fast.searched_again, c.least_searched_again);
    EXPECT_GE(fast.halved_again, c.least_searched_again);
    EXPECT_GE(fast.estimate_runs, c.least_estimate_runs);
    if (c.reference == strict_search) {
        EXPECT_EQ(reference.lenient_steps, 0u);
    }
    if (c.searched == strict_search) {
        EXPECT_EQ(fast.lenient_steps, 0u);
    }
}

const whole_space whole_spaces[] = {
    {"two_digits", {0, 0xff, 2}, {0, 0xff, 2}, reference_search_in, 0, 0},
    {"one_by_three_digits", {0x0, 0xf, 1}, {0, 0xfff, 3}, reference_search_in, 0, 0},
    {"three_digits", {0x800, 0xfff, 3}, {0x800, 0xfff, 3}, reference_search_in, 0, 1000},
    {"four_digits", {0x8000, 0xffff, 4}, {0x8000, 0xffff, 4}, reference_search_in, 0, 10000},
    {"one_by_three_digits_strict",
     {0x0, 0xf, 1},
     {0, 0xfff, 3},
     reference_search_in,
     0,
     0,
     strict_search},
    {"three_digits_strict",
     {0x800, 0xfff, 3},
     {0x800, 0xfff, 3},
     reference_search_in,
     0,
     0,
     strict_search},
    {"four_digits_strict",
     {0x8000, 0xffff, 4},
     {0x8000, 0xffff, 4},
     reference_search_in,
     0,
     0,
     strict_search},
    {"four_digits_strict_by_estimates",
     {0x8000, 0xffff, 4},
     {0x8000, 0xffff, 4},
     reference_search_in,
     0,
     1000,
     strict_by_estimates},
    {"six_digits_lenient_against_strict",
     {0x800000, 0xffffff, 6},
     {0x800000, 0xffffff, 6},
     strict_search,
     1000,
     100000},
};

INSTANTIATE_TEST_SUITE_P(Spaces, SweepSearchWholeSpace, testing::ValuesIn(whole_spaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Top blocks of any width find the same pairs (the shard cut looks for
// lines through blocks sixteen times as wide): narrower or wider than the
// rule's, on the whole 6-digit space (2^23 dividends, top blocks of 2^20).
template <int bits>
void with_top_blocks(mantissa_range dividends, mantissa_range divisors, search_context& context) {
    context.settings.top_block_bits = bits;
    search_pairs_in(dividends, divisors, context);
}

TEST(SweepSearch, TopBlocksOfAnyWidthFindTheSamePairs) {
    const mantissa_range space = {0x800000, 0xffffff, 6};
    for (const auto& [s, name] :
         {std::pair{&with_top_blocks<14>, "2^14"}, std::pair{&with_top_blocks<24>, "2^24"}}) {
        const auto [wide, rule] = both_on_slices(s, search_pairs_in, space, space);
        expect_same(wide, rule, name);
    }
}

// A fault leaf of one divisor joins that divisor's last row where it goes
// on from it at the same iteration, and nowhere else: not across a gap,
// not at another iteration, not into a divisor that shares its place in
// the table of last rows.
TEST(SweepSearch, LeavesJoinTheirDivisorsLastRowOnly) {
    std::vector<pair_block> faults;
    search_context context;
    context.sinks.faults = &faults;
    context.rows.first_divisor = 0x10000;
    context.rows.mask = 0xff;
    const auto leaf = [&](std::uint64_t first, std::uint64_t last, std::uint64_t divisor,
                          std::uint32_t steps) {
        record_run(context, {first, 0, 0}, last, {divisor, 0, 0}, path_end::fault, steps);
    };
    leaf(0x100, 0x103, 0x10005, 7);
    leaf(0x104, 0x107, 0x10005, 7); // goes on from it
    leaf(0x108, 0x10b, 0x10005, 8); // another iteration
    leaf(0x110, 0x113, 0x10005, 8); // a gap
    leaf(0x114, 0x117, 0x10105, 8); // the same place, another divisor
    leaf(0x114, 0x117, 0x10005, 8); // its row is no longer the place's
    leaf(0x118, 0x11b, 0x10005, 8); // goes on from that
    record_run(context, {0x40, 2, 2}, 0x43, {0x1000, 0, 1}, path_end::fault, 8); // two divisors
    record_run(context, {0x44, 2, 2}, 0x47, {0x1000, 0, 1}, path_end::fault, 8);
    const std::vector<pair_block> expected = {
        {0x100, 0x107, 0x10005, 0x10005, 7}, {0x108, 0x10b, 0x10005, 0x10005, 8},
        {0x110, 0x113, 0x10005, 0x10005, 8}, {0x114, 0x117, 0x10105, 0x10105, 8},
        {0x114, 0x11b, 0x10005, 0x10005, 8}, {0x40, 0x43, 0x1000, 0x1001, 8},
        {0x44, 0x47, 0x1000, 0x1001, 8}};
    ASSERT_EQ(faults.size(), expected.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const pair_block &b = faults[i], &e = expected[i];
        EXPECT_TRUE(b.dividend_first == e.dividend_first && b.dividend_last == e.dividend_last &&
                    b.divisor_first == e.divisor_first && b.divisor_last == e.divisor_last &&
                    b.steps == e.steps)
            << "block " << i;
    }
    EXPECT_EQ(context.counts.fault, 7u * 4 + 2 * 8);
}

// Dividends below 0.125 with divisors from 1.875: 4 * (A - D) is near -8,
// far outside the window, so all 2^112 pairs end at once without error.
TEST(SweepSearch, CountsBeyondSixtyFourBits) {
    const search_result r =
        search_pairs({0, 0x0ffffffffffffff, 15}, {0xf00000000000000, 0xfffffffffffffff, 15});
    const pair_count all = pair_count{1} << 112;
    EXPECT_EQ(count_line(r.counts), count_line({all, 0, all, 0}));
}

} // namespace
