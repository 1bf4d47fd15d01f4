// Each question is one bit-vector formula over a pair (a, b) of the window:
// the model's path from the typed words, and the output's blocks as
// constraints on a and b. Unsat means no pair of the slice is such. z3's
// C++ interface throws; nothing of that leaves this file.
#include "window_questions.hpp"

#include <algorithm>
#include <chrono>

#include <z3++.h>

#include "model_formulas.hpp"

const char* question_text(window_question q) {
    switch (q) {
    case window_question::fault_missing:
        return "a fault pair not in the runs";
    case window_question::fault_wrong:
        return "a pair of the runs that does not reach the fault pattern at its iteration";
    case window_question::endless_missing:
        return "a pair that never ends not in the output";
    case window_question::endless_wrong:
        return "a pair of the output's endless pairs that ends";
    default:
        return "a pair still in the window after the last step unrolled";
    }
}

namespace {

struct divisor_slice {
    std::uint64_t first, last;
    std::vector<pair_block> faults, endless;
};

bool meets(const pair_block& b, std::uint64_t first, std::uint64_t last) {
    return b.divisor_first <= last && b.divisor_last >= first;
}

void cut_slices(std::uint64_t first, std::uint64_t last, const std::vector<pair_block>& faults,
                const std::vector<pair_block>& endless, std::size_t most,
                std::vector<divisor_slice>& slices) {
    divisor_slice s{first, last, {}, {}};
    for (const pair_block& b : faults) {
        if (meets(b, first, last)) {
            s.faults.push_back(b);
        }
    }
    for (const pair_block& b : endless) {
        if (meets(b, first, last)) {
            s.endless.push_back(b);
        }
    }
    if (s.faults.size() + s.endless.size() <= most || first == last) {
        slices.push_back(std::move(s));
        return;
    }
    const std::uint64_t middle = first + (last - first) / 2;
    cut_slices(first, middle, s.faults, s.endless, most, slices);
    cut_slices(middle + 1, last, s.faults, s.endless, most, slices);
}

z3::expr in_range(const z3::expr& v, std::uint64_t first, std::uint64_t last) {
    z3::context& c = v.ctx();
    return z3::uge(v, c.bv_val(first, 64)) && z3::ule(v, c.bv_val(last, 64));
}

z3::expr in_block(const z3::expr& a, const z3::expr& b, const pair_block& k) {
    return in_range(a, k.dividend_first, k.dividend_last) &&
           in_range(b, k.divisor_first, k.divisor_last);
}

z3::expr any_of(z3::context& c, const std::vector<z3::expr>& terms) {
    z3::expr_vector v(c);
    for (const z3::expr& t : terms) {
        v.push_back(t);
    }
    return terms.empty() ? c.bool_val(false) : z3::mk_or(v);
}

} // namespace

std::vector<window_answer> ask_window(mantissa_range dividends, mantissa_range divisors,
                                      const window_output& output, unsigned steps,
                                      std::size_t blocks_per_slice) {
    z3::context c;
    const z3::expr a = c.bv_const("a", 64);
    const z3::expr b = c.bv_const("b", 64);
    const path_formula path = division_path_formula(typed_word_formula(a, dividends.digits),
                                                    typed_word_formula(b, divisors.digits), steps);
    const z3::expr in_window =
        in_range(a, dividends.first, dividends.last) && in_range(b, divisors.first, divisors.last);

    // Each question is sliced by the blocks it reads: the fault blocks,
    // the endless ones, or none. A query costs its path's bit-blasting
    // once whatever it holds, so slices are made as wide as their blocks
    // allow.
    const std::vector<pair_block> none;
    std::vector<divisor_slice> by_faults, by_endless, whole;
    cut_slices(divisors.first, divisors.last, output.faults, none, blocks_per_slice, by_faults);
    cut_slices(divisors.first, divisors.last, none, output.endless, blocks_per_slice, by_endless);
    cut_slices(divisors.first, divisors.last, none, none, blocks_per_slice, whole);

    std::vector<window_answer> answers;
    for (window_question q : {window_question::fault_missing, window_question::fault_wrong,
                              window_question::endless_missing, window_question::endless_wrong,
                              window_question::runs_past}) {
        window_answer answer{q};
        const auto started = std::chrono::steady_clock::now();
        const bool of_faults =
            q == window_question::fault_missing || q == window_question::fault_wrong;
        const bool of_endless =
            q == window_question::endless_missing || q == window_question::endless_wrong;
        const std::vector<divisor_slice>& slices = of_faults    ? by_faults
                                                   : of_endless ? by_endless
                                                                : whole;
        for (const divisor_slice& s : slices) {
            std::vector<z3::expr> in_faults, wrong_faults, in_endless;
            for (const pair_block& k : s.faults) {
                in_faults.push_back(in_block(a, b, k));
                wrong_faults.push_back(in_block(a, b, k) &&
                                       path.fault_step != c.bv_val(k.steps, 8));
            }
            for (const pair_block& k : s.endless) {
                in_endless.push_back(in_block(a, b, k));
            }
            z3::expr asked = c.bool_val(false);
            switch (q) {
            case window_question::fault_missing:
                asked = path.fault_step != c.bv_val(0, 8) && !any_of(c, in_faults);
                break;
            case window_question::fault_wrong:
                asked = any_of(c, wrong_faults);
                break;
            case window_question::endless_missing:
                asked = path.endless && !any_of(c, in_endless);
                break;
            case window_question::endless_wrong:
                asked = any_of(c, in_endless) && !path.endless;
                break;
            case window_question::runs_past:
                asked = path.still_running;
                break;
            }
            z3::solver solver(c, "QF_BV");
            solver.add(in_window && in_range(b, s.first, s.last) && asked);
            ++answer.slices;
            z3::check_result result = z3::unknown;
            try {
                result = solver.check();
            } catch (const z3::exception&) {
                // out of memory, or interrupted: neither answer
            }
            if (result == z3::unsat) {
                continue;
            }
            answer.holds = false;
            answer.unknown = result == z3::unknown;
            if (result == z3::sat) {
                const z3::model m = solver.get_model();
                answer.dividend = m.eval(a, true).get_numeral_uint64();
                answer.divisor = m.eval(b, true).get_numeral_uint64();
            }
            break;
        }
        answer.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        answers.push_back(answer);
    }
    return answers;
}
