// Each question is one bit-vector formula over a pair (a, b) of the window:
// the model's path from the typed words, and the output's blocks as
// constraints on a and b. Unsat means no pair of the slice is such. z3's
// C++ interface throws; nothing of that leaves this file.
#include "window_questions.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <z3++.h>

#include "model_formulas.hpp"
#include "work_queue.hpp"

// Checks a search's output against the model by asking z3 for a counterexample to each claim.
// ask_window cuts the divisors into slices that each carry the blocks meeting them, and queues one
// query per slice and question. ask_slice builds the path formula and the block constraints for a
// query and solves it on a worker thread. The results are then folded, in queue order, into one
// answer per question, so the outcome does not depend on which thread finishes first.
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

// Both bounds are inclusive. The blocks are those that meet the slice, kept whole even where they
// reach beyond it.
struct divisor_slice {
    std::uint64_t first, last;
    std::vector<pair_block> faults, endless;
};

// Both ranges are closed, so one shared divisor is enough: a block over 10..20 meets 20..30 but
// not 21..30.
bool meets(const pair_block& b, std::uint64_t first, std::uint64_t last) {
    return b.divisor_first <= last && b.divisor_last >= first;
}

// Halves the range until a slice meets at most `most` blocks, appending the slices in ascending
// order of divisor. Each half filters only the blocks its parent kept, and a block across the
// middle goes to both.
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
    // A single divisor cannot be halved, so it becomes a slice however many blocks it meets;
    // without that test the recursion would not end.
    if (s.faults.size() + s.endless.size() <= most || first == last) {
        slices.push_back(std::move(s));
        return;
    }
    // Written as an offset from first so that the sum cannot overflow. It lies below last, so
    // neither half is empty.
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

// No terms give false, so in a slice without blocks a "missing" question asks for any such pair at
// all, and a "wrong" one cannot be satisfied.
z3::expr any_of(z3::context& c, const std::vector<z3::expr>& terms) {
    z3::expr_vector v(c);
    for (const z3::expr& t : terms) {
        v.push_back(t);
    }
    return terms.empty() ? c.bool_val(false) : z3::mk_or(v);
}

} // namespace

namespace {

// The dividend and divisor mean something only when the result is sat.
struct slice_answer {
    z3::check_result result = z3::unknown;
    std::uint64_t dividend = 0, divisor = 0;
    double seconds = 0;
};

// One question of one slice, in a context of its own: z3's contexts are
// not shared between threads.
slice_answer ask_slice(window_question q, const divisor_slice& s, mantissa_range dividends,
                       mantissa_range divisors, unsigned steps) {
    const auto started = std::chrono::steady_clock::now();
    z3::context c;
    // a and b are the numbers as typed, the unit in which the ranges and blocks are compared. Only
    // the path sees them shifted into place, each by its own count of digits.
    const z3::expr a = c.bv_const("a", 64);
    const z3::expr b = c.bv_const("b", 64);
    const path_formula path = division_path_formula(typed_word_formula(a, dividends.digits),
                                                    typed_word_formula(b, divisors.digits), steps);
    std::vector<z3::expr> in_faults, wrong_faults, in_endless;
    for (const pair_block& k : s.faults) {
        in_faults.push_back(in_block(a, b, k));
        // Each block is tied to its own step: a pair in a block of step 9 is wrong if its path
        // faults at step 10, or not at all, where fault_step is 0.
        wrong_faults.push_back(in_block(a, b, k) && path.fault_step != c.bv_val(k.steps, 8));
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
    // The divisor is held to the slice, not the window, so the parts of blocks that reach beyond
    // the slice are left to its neighbours.
    solver.add(in_range(a, dividends.first, dividends.last) && in_range(b, s.first, s.last) &&
               asked);
    slice_answer answer;
    try {
        answer.result = solver.check();
        if (answer.result == z3::sat) {
            const z3::model m = solver.get_model();
            // The true asks z3 to complete the model: a variable the solver left open still gets a
            // number, which the conversion needs.
            answer.dividend = m.eval(a, true).get_numeral_uint64();
            answer.divisor = m.eval(b, true).get_numeral_uint64();
        }
    } catch (const z3::exception&) {
        answer.result = z3::unknown; // out of memory, say: neither answer
    }
    // The time runs from before the formulas are built, not from the call to check.
    answer.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return answer;
}

} // namespace

std::vector<window_answer> ask_window(mantissa_range dividends, mantissa_range divisors,
                                      const window_output& output, const window_settings& how,
                                      const query_note& asked_note) {
    // Each question is sliced by the blocks it reads: the fault blocks,
    // the endless ones, or none. A query costs its path's bit-blasting
    // once whatever it holds, so slices are made as wide as their blocks
    // allow.
    const std::vector<pair_block> none;
    // The queries below keep pointers into these vectors, so they must be filled before the first
    // query is made and stay unchanged until the last has run.
    std::vector<divisor_slice> by_faults, by_endless, whole;
    // Past the limit the vector stays empty; the same limit below marks the question as not asked.
    if (output.faults.size() <= how.most_blocks) {
        cut_slices(divisors.first, divisors.last, output.faults, none, how.blocks_per_slice,
                   by_faults);
    }
    if (output.endless.size() <= how.most_blocks) {
        cut_slices(divisors.first, divisors.last, none, output.endless, how.blocks_per_slice,
                   by_endless);
    }
    // With no blocks to divide by, this is one slice over all the divisors.
    cut_slices(divisors.first, divisors.last, none, none, how.blocks_per_slice, whole);

    struct query {
        window_question q;
        const divisor_slice* slice;
        std::size_t index, of;
    };
    std::vector<window_answer> answers;
    std::vector<query> queries;
    // The order must be that of the enum, because the results are later added to answers[q] by the
    // enum's value.
    for (window_question q : {window_question::fault_missing, window_question::fault_wrong,
                              window_question::endless_missing, window_question::endless_wrong,
                              window_question::runs_past}) {
        const bool of_faults =
            q == window_question::fault_missing || q == window_question::fault_wrong;
        const bool of_endless =
            q == window_question::endless_missing || q == window_question::endless_wrong;
        const std::vector<divisor_slice>& slices = of_faults    ? by_faults
                                                   : of_endless ? by_endless
                                                                : whole;
        const std::size_t blocks = of_faults    ? output.faults.size()
                                   : of_endless ? output.endless.size()
                                                : 0;
        window_answer answer{q};
        answer.asked = blocks <= how.most_blocks && (!how.only || *how.only == q);
        // A question that is not asked starts as not holding, so a skipped check cannot pass for a
        // proof.
        answer.holds = answer.asked;
        answers.push_back(answer);
        for (std::size_t i = 0; answer.asked && i < slices.size(); ++i) {
            queries.push_back({q, &slices[i], i, slices.size()});
        }
    }
    // The queries of all questions on every thread, each answer kept in
    // place: the first slice that does not hold gives the counterexample.
    std::vector<slice_answer> results(queries.size());
    std::mutex lock;
    // Each job writes only its own element of results, sized beforehand, and needs no lock for it.
    // The lock keeps the calls to asked_note from overlapping.
    run_jobs(queries.size(), how.threads, [&](std::size_t i, unsigned) {
        const query& k = queries[i];
        results[i] = ask_slice(k.q, *k.slice, dividends, divisors, how.steps);
        if (asked_note) {
            std::lock_guard<std::mutex> guard(lock);
            asked_note(k.q, k.index, k.of, k.slice->faults.size() + k.slice->endless.size(),
                       results[i].seconds);
        }
    });
    // Queries stand by question and then by ascending divisor, so the failure kept is the one with
    // the lowest slice.
    for (std::size_t i = 0; i < queries.size(); ++i) {
        window_answer& answer = answers[static_cast<std::size_t>(queries[i].q)];
        const slice_answer& r = results[i];
        ++answer.slices;
        answer.seconds += r.seconds;
        // An unknown result counts against the question just as a counterexample does: only unsat
        // in every slice lets it hold. Once holds is false, later slices add only to the count and
        // the time.
        if (r.result != z3::unsat && answer.holds) {
            answer.holds = false;
            answer.unknown = r.result == z3::unknown;
            answer.dividend = r.dividend;
            answer.divisor = r.divisor;
        }
    }
    return answers;
}
