// Whether an estimate keeps digit -1 and whether the remainder stands at
// the fault pattern. Mirrors divider_model.hpp's stays_in_window and
// is_fault_pattern, for the words and the estimate of their top bits.
module fault_detector #(
    parameter int Width = 64,
    parameter int EstimateBits = 8
) (
    input  logic [EstimateBits-1:0] estimate_i,
    input  logic [       Width-1:0] sum_i,       // only three bits of each word count
    input  logic [       Width-1:0] carry_i,
    output logic                    in_window_o,
    output logic                    fault_o
);
    // Digit -1 from -2.125 (0xEF) to -0.75 (0xFA) in eighths.
    localparam logic [EstimateBits-1:0] WindowLow = EstimateBits'(8'hEF);
    localparam logic [EstimateBits-1:0] WindowHigh = EstimateBits'(8'hFA);
    // Estimate +3.75, with the three bits below the estimate's set in both
    // words (bits 55..53 of a 64-bit word).
    localparam logic [EstimateBits-1:0] FaultEstimate = EstimateBits'(8'h1E);
    localparam int FaultHigh = Width - EstimateBits - 1;

    assign in_window_o = estimate_i >= WindowLow && estimate_i <= WindowHigh;
    assign fault_o = estimate_i == FaultEstimate && &sum_i[FaultHigh-:3] &&
                     &carry_i[FaultHigh-:3];
endmodule
