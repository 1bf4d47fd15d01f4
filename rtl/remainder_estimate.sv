// The remainder estimate: the top bits of the sum and carry words added,
// the carry out dropped, a two's-complement count of eighths that ignores
// every lower carry. Mirrors divider_model.hpp's remainder_estimate.
module remainder_estimate #(
    parameter int WIDTH = 64,
    parameter int BITS  = 8
) (
    /* verilator lint_off UNUSEDSIGNAL */  // only the top bits count
    input  logic [WIDTH-1:0] sum,
    input  logic [WIDTH-1:0] carry,
    /* verilator lint_on UNUSEDSIGNAL */
    output logic [ BITS-1:0] estimate
);
    assign estimate = sum[WIDTH-1-:BITS] + carry[WIDTH-1-:BITS];
endmodule
