// One division path of the radix-4 carry-save divider, a step a clock:
// digit +1 first, then digit -1 while the remainder estimate stays in the
// window. Raises done with the outcome and divider_trace's iteration.
// Mirrors divider_model.hpp's start_division_path, next_division_step and
// run_division_path.
//
// outcome: 0 the path leaves the window without error, 1 it leaves at the
// fault pattern, 2 it never leaves (the step maps the remainder to itself).
// iteration: for 0 and 1 the iteration it leaves at, counted from 1 (the
// last iteration divider_trace prints, plus one); for 2 the iteration the
// remainder repeats from.
module divider_path #(
    parameter int WIDTH = 64,
    parameter int STEP_BITS = 8
) (
    input  logic                 clk,
    input  logic                 rst_n,
    input  logic                 start,     // load the words and begin
    input  logic [    WIDTH-1:0] dividend,
    input  logic [    WIDTH-1:0] divisor,
    output logic [    WIDTH-1:0] sum,
    output logic [    WIDTH-1:0] carry,
    output logic                 busy,
    output logic                 done,
    output logic [          1:0] outcome,
    output logic [STEP_BITS-1:0] iteration
);
    localparam logic [1:0] NoError = 2'd0;
    localparam logic [1:0] Fault = 2'd1;
    localparam logic [1:0] Endless = 2'd2;

    logic [    WIDTH-1:0] divisor_q;
    logic [STEP_BITS-1:0] steps;  // steps taken so far
    logic [    WIDTH-1:0] next_sum;
    logic [    WIDTH-1:0] next_carry;
    logic [          7:0] estimate;
    logic                 in_window;
    logic                 fault;
    logic                 repeats;

    // next_division_step: the step, the estimate of its result, the tests.
    divider_step #(.WIDTH(WIDTH)) step (
        .first(steps == 0),
        .sum(sum),
        .carry(carry),
        .divisor(divisor_q),
        .next_sum(next_sum),
        .next_carry(next_carry)
    );
    remainder_estimate #(.WIDTH(WIDTH), .BITS(8)) estimator (
        .sum(next_sum),
        .carry(next_carry),
        .estimate(estimate)
    );
    fault_detector #(.WIDTH(WIDTH)) detector (
        .estimate(estimate),
        .sum(next_sum),
        .carry(next_carry),
        .in_window(in_window),
        .fault(fault)
    );
    // A later step that leaves the words as they were repeats for ever.
    assign repeats = steps != 0 && next_sum == sum && next_carry == carry;

    always_ff @(posedge clk or negedge rst_n) begin
        if (!rst_n) begin
            sum       <= '0;
            carry     <= '0;
            divisor_q <= '0;
            steps     <= '0;
            busy      <= 1'b0;
            done      <= 1'b0;
            outcome   <= NoError;
            iteration <= '0;
        end else if (start) begin
            // start_division_path: the dividend in the sum, no carry.
            sum       <= dividend;
            carry     <= '0;
            divisor_q <= divisor;
            steps     <= '0;
            busy      <= 1'b1;
            done      <= 1'b0;
        end else if (busy) begin
            sum   <= next_sum;
            carry <= next_carry;
            steps <= steps + 1'b1;
            if (!in_window) begin
                busy      <= 1'b0;
                done      <= 1'b1;
                outcome   <= fault ? Fault : NoError;
                iteration <= steps + STEP_BITS'(2);
            end else if (repeats) begin
                busy      <= 1'b0;
                done      <= 1'b1;
                outcome   <= Endless;
                iteration <= steps;
            end
        end
    end
endmodule
