// One step of the radix-4 carry-save divider's path, without registers:
// the words after quotient digit +1 (first_i) or -1 (every later step).
// Mirrors divider_model.hpp's subtract_step and add_step.
module divider_step #(
    parameter int Width = 64
) (
    input  logic             first_i,    // digit +1: the path's first step
    input  logic [Width-1:0] sum_i,      // the top two bits are shifted out
    input  logic [Width-1:0] carry_i,
    input  logic [Width-1:0] divisor_i,
    output logic [Width-1:0] sum_o,
    output logic [Width-1:0] carry_o
);
    // Only the bits that the shifts keep are formed.
    logic [Width-3:0] addend;
    logic [Width-3:0] half_sum;
    logic [Width-4:0] majority;

    // subtract_step reads the sum alone and adds the divisor's ones'
    // complement; add_step adds sum, carry and divisor in one row of full
    // adders. Neither lets a carry travel between bit positions.
    assign addend = first_i ? ~divisor_i[Width-3:0] : divisor_i[Width-3:0];
    assign half_sum = first_i ? sum_i[Width-3:0] ^ addend[Width-3:0]
                              : sum_i[Width-3:0] ^ carry_i[Width-3:0] ^ addend[Width-3:0];
    assign majority = first_i ? sum_i[Width-4:0] & addend[Width-4:0]
                              : (sum_i[Width-4:0] & carry_i[Width-4:0]) |
                                (sum_i[Width-4:0] & addend[Width-4:0]) |
                                (carry_i[Width-4:0] & addend[Width-4:0]);
    // shift_left_2 of the sum; shift_left_3 of the carries. The +1 that
    // completes the two's complement of digit +1 goes into bit 2, which the
    // shift by 3 leaves clear.
    assign sum_o = {half_sum, 2'b00};
    assign carry_o = {majority, first_i, 2'b00};
endmodule
