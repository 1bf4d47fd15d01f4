// One step of the radix-4 carry-save divider's path, without registers:
// the words after quotient digit +1 (first) or -1 (every later step).
// Mirrors divider_model.hpp's subtract_step and add_step.
module divider_step #(
    parameter int WIDTH = 64
) (
    input  logic             first,    // digit +1: the path's first step
    /* verilator lint_off UNUSEDSIGNAL */  // the top two bits are shifted out
    input  logic [WIDTH-1:0] sum,
    input  logic [WIDTH-1:0] carry,
    input  logic [WIDTH-1:0] divisor,
    /* verilator lint_on UNUSEDSIGNAL */
    output logic [WIDTH-1:0] next_sum,
    output logic [WIDTH-1:0] next_carry
);
    // Only the bits that the shifts keep are formed.
    logic [WIDTH-3:0] addend;
    logic [WIDTH-3:0] half_sum;
    logic [WIDTH-4:0] majority;

    // subtract_step reads the sum alone and adds the divisor's ones'
    // complement; add_step adds sum, carry and divisor in one row of full
    // adders. Neither lets a carry travel between bit positions.
    assign addend = first ? ~divisor[WIDTH-3:0] : divisor[WIDTH-3:0];
    assign half_sum = first ? sum[WIDTH-3:0] ^ addend[WIDTH-3:0]
                            : sum[WIDTH-3:0] ^ carry[WIDTH-3:0] ^ addend[WIDTH-3:0];
    assign majority = first ? sum[WIDTH-4:0] & addend[WIDTH-4:0]
                            : (sum[WIDTH-4:0] & carry[WIDTH-4:0]) |
                              (sum[WIDTH-4:0] & addend[WIDTH-4:0]) |
                              (carry[WIDTH-4:0] & addend[WIDTH-4:0]);
    // shift_left_2 of the sum; shift_left_3 of the carries. The +1 that
    // completes the two's complement of digit +1 goes into bit 2, which the
    // shift by 3 leaves clear.
    assign next_sum = {half_sum, 2'b00};
    assign next_carry = {majority, first, 2'b00};
endmodule
