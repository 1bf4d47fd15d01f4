// One division path of the radix-4 carry-save divider, a step a clock:
// digit +1 first, then digit -1 while the remainder estimate stays in the
// window. Raises done with the outcome and divider_trace's iteration.
// Mirrors divider_model.hpp's start_division_path, next_division_step and
// run_division_path.
//
// outcome_o: 0 the path leaves the window without error, 1 it leaves at
// the fault pattern, 2 it never leaves (the step maps the remainder to
// itself). iteration_o: for 0 and 1 the iteration it leaves at, counted
// from 1 (the last iteration divider_trace prints, plus one); for 2 the
// iteration the remainder repeats from.
module divider_path #(
    parameter int Width = 64,
    parameter int StepBits = 8,
    parameter int EstimateBits = 8
) (
    input  logic                clk_i,
    input  logic                rst_ni,
    input  logic                start_i,     // load the words and begin
    input  logic [   Width-1:0] dividend_i,
    input  logic [   Width-1:0] divisor_i,
    output logic [   Width-1:0] sum_o,
    output logic [   Width-1:0] carry_o,
    output logic                busy_o,
    output logic                done_o,
    output logic [         1:0] outcome_o,
    output logic [StepBits-1:0] iteration_o
);
    typedef enum logic [1:0] {
        OutcomeNoError = 2'd0,
        OutcomeFault   = 2'd1,
        OutcomeEndless = 2'd2
    } outcome_e;

    logic [Width-1:0] sum_d, sum_q;
    logic [Width-1:0] carry_d, carry_q;
    logic [Width-1:0] divisor_d, divisor_q;
    logic [StepBits-1:0] steps_d, steps_q;  // steps taken so far
    logic busy_d, busy_q;
    logic done_d, done_q;
    outcome_e outcome_d, outcome_q;
    logic [StepBits-1:0] iteration_d, iteration_q;

    logic [Width-1:0] next_sum;
    logic [Width-1:0] next_carry;
    logic [EstimateBits-1:0] estimate;
    logic in_window;
    logic fault;
    logic repeats;

    // next_division_step: the step, the estimate of its result, the tests.
    divider_step #(.Width(Width)) u_step (
        .first_i  (steps_q == '0),
        .sum_i    (sum_q),
        .carry_i  (carry_q),
        .divisor_i(divisor_q),
        .sum_o    (next_sum),
        .carry_o  (next_carry)
    );
    remainder_estimate #(.Width(Width), .EstimateBits(EstimateBits)) u_estimate (
        .sum_i     (next_sum),
        .carry_i   (next_carry),
        .estimate_o(estimate)
    );
    fault_detector #(.Width(Width), .EstimateBits(EstimateBits)) u_detector (
        .estimate_i (estimate),
        .sum_i      (next_sum),
        .carry_i    (next_carry),
        .in_window_o(in_window),
        .fault_o    (fault)
    );
    // A later step that leaves the words as they were repeats for ever.
    assign repeats = steps_q != '0 && next_sum == sum_q && next_carry == carry_q;

    always_comb begin
        sum_d       = sum_q;
        carry_d     = carry_q;
        divisor_d   = divisor_q;
        steps_d     = steps_q;
        busy_d      = busy_q;
        done_d      = done_q;
        outcome_d   = outcome_q;
        iteration_d = iteration_q;
        if (start_i) begin
            // start_division_path: the dividend in the sum, no carry.
            sum_d     = dividend_i;
            carry_d   = '0;
            divisor_d = divisor_i;
            steps_d   = '0;
            busy_d    = 1'b1;
            done_d    = 1'b0;
        end else if (busy_q) begin
            sum_d   = next_sum;
            carry_d = next_carry;
            steps_d = steps_q + 1'b1;
            if (!in_window) begin
                busy_d      = 1'b0;
                done_d      = 1'b1;
                iteration_d = steps_q + StepBits'(2);
                if (fault) begin
                    outcome_d = OutcomeFault;
                end else begin
                    outcome_d = OutcomeNoError;
                end
            end else if (repeats) begin
                busy_d      = 1'b0;
                done_d      = 1'b1;
                outcome_d   = OutcomeEndless;
                iteration_d = steps_q;
            end
        end
    end

    always_ff @(posedge clk_i or negedge rst_ni) begin
        if (!rst_ni) begin
            sum_q       <= '0;
            carry_q     <= '0;
            divisor_q   <= '0;
            steps_q     <= '0;
            busy_q      <= 1'b0;
            done_q      <= 1'b0;
            outcome_q   <= OutcomeNoError;
            iteration_q <= '0;
        end else begin
            sum_q       <= sum_d;
            carry_q     <= carry_d;
            divisor_q   <= divisor_d;
            steps_q     <= steps_d;
            busy_q      <= busy_d;
            done_q      <= done_d;
            outcome_q   <= outcome_d;
            iteration_q <= iteration_d;
        end
    end

    assign sum_o       = sum_q;
    assign carry_o     = carry_q;
    assign busy_o      = busy_q;
    assign done_o      = done_q;
    assign outcome_o   = outcome_q;
    assign iteration_o = iteration_q;
endmodule
