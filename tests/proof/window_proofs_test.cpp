// The search's output over whole windows held to the model by z3: every
// fault pair and every pair that never ends, none missing and none
// wrong, on the whole 1- to 3-digit spaces, on windows across the fault
// lines at 6 digits and on 2^60 pairs across one at 15 digits
// (bench/prove_windows settles the larger ones);
// and the same questions refuted when the output is changed by one run or
// one end.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "divider_model.hpp"
#include "mantissa_text.hpp"
#include "searched_output.hpp"
#include "typed_mantissa.hpp"
#include "window_questions.hpp"

namespace {

struct window {
    const char* dividends;
    const char* divisors;
};

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

window_output search_output(mantissa_range a, mantissa_range b) {
    return searched_output(a, b, cores());
}

std::vector<window_answer> ask(mantissa_range a, mantissa_range b, const window_output& output) {
    window_settings how;
    how.threads = cores();
    return ask_window(a, b, output, how);
}

const window windows[] = {
    {"8-f", "8-f"},
    {"80-ff", "80-ff"},
    {"800-fff", "800-fff"},
    {"800bf0-800bff", "bffff0-bfffff"},
    {"800000-807fff",
     "bff000-c00fff"}, // a fault line, and where the line of pairs that never end starts
    {"800000000000000-803ffffffffffff", "bffff8000000000-bffff80000003ff"}, // a run a divisor
};

class WindowProof : public testing::TestWithParam<window> {};

TEST_P(WindowProof, NoPairMissingAndNoneWrong) {
    const auto a = parse_range(GetParam().dividends), b = parse_range(GetParam().divisors);
    ASSERT_TRUE(a && b);
    for (const window_answer& w : ask(*a, *b, search_output(*a, *b))) {
        EXPECT_TRUE(w.asked) << question_text(w.question);
        EXPECT_TRUE(w.holds) << question_text(w.question) << ": "
                             << (w.unknown ? "no answer"
                                           : hex_digits(w.dividend, a->digits) + " " +
                                                 hex_digits(w.divisor, b->digits));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowProof, testing::ValuesIn(windows),
                         [](const testing::TestParamInfo<window>& info) {
                             return std::to_string(info.index) + "_" +
                                    std::to_string(parse_range(info.param.dividends)->digits) +
                                    "_digits";
                         });

const window_answer& answer_to(const std::vector<window_answer>& answers, window_question q) {
    for (const window_answer& w : answers) {
        if (w.question == q) {
            return w;
        }
    }
    return answers.front();
}

division_path model_path(std::uint64_t a, mantissa_range dividends, std::uint64_t b,
                         mantissa_range divisors) {
    return run_division_path(typed_mantissa(a, dividends.digits),
                             typed_mantissa(b, divisors.digits));
}

// One run removed, one run's end moved by one, one endless block removed:
// each is found, with a pair the model's own loop confirms.
TEST(WindowProof, AChangedOutputIsRefuted) {
    const mantissa_range a = *parse_range("800000-807fff"), b = *parse_range("bff000-c00fff");
    const window_output output = search_output(a, b);
    ASSERT_FALSE(output.faults.empty());
    ASSERT_FALSE(output.endless.empty());

    window_output removed = output;
    const pair_block gone = removed.faults[removed.faults.size() / 2];
    removed.faults.erase(removed.faults.begin() + long(removed.faults.size() / 2));
    const window_answer missing = answer_to(ask(a, b, removed), window_question::fault_missing);
    ASSERT_FALSE(missing.holds);
    EXPECT_GE(missing.dividend, gone.dividend_first);
    EXPECT_LE(missing.dividend, gone.dividend_last);
    EXPECT_GE(missing.divisor, gone.divisor_first);
    EXPECT_LE(missing.divisor, gone.divisor_last);
    const division_path p = model_path(missing.dividend, a, missing.divisor, b);
    EXPECT_EQ(p.end, path_end::fault);
    EXPECT_EQ(p.steps, gone.steps);

    window_output moved = output;
    pair_block& k = moved.faults.front();
    ASSERT_LT(k.dividend_last, a.last);
    k.dividend_last += 1;
    const window_answer wrong = answer_to(ask(a, b, moved), window_question::fault_wrong);
    ASSERT_FALSE(wrong.holds);
    EXPECT_EQ(wrong.dividend, k.dividend_last);
    const division_path q = model_path(wrong.dividend, a, wrong.divisor, b);
    EXPECT_FALSE(q.end == path_end::fault && q.steps == k.steps);

    window_output lost = output;
    lost.endless.erase(lost.endless.begin());
    const window_answer endless = answer_to(ask(a, b, lost), window_question::endless_missing);
    ASSERT_FALSE(endless.holds);
    EXPECT_EQ(model_path(endless.dividend, a, endless.divisor, b).end, path_end::endless);
}

} // namespace
