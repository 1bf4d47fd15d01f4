// The remainder estimate: the top bits of the sum and carry words added,
// the carry out dropped, a two's-complement count of eighths that ignores
// every lower carry. Mirrors divider_model.hpp's remainder_estimate.
module remainder_estimate #(
    parameter int Width = 64,
    parameter int EstimateBits = 8
) (
    input  logic [       Width-1:0] sum_i,       // only the top bits count
    input  logic [       Width-1:0] carry_i,
    output logic [EstimateBits-1:0] estimate_o
);
    assign estimate_o = sum_i[Width-1-:EstimateBits] + carry_i[Width-1-:EstimateBits];
endmodule
