// Whether an estimate keeps digit -1 and whether the remainder stands at
// the fault pattern. Mirrors divider_model.hpp's stays_in_window and
// is_fault_pattern, for the 64-bit words and the 8-bit estimate.
module fault_detector #(
    parameter int WIDTH = 64
) (
    input  logic [      7:0] estimate,
    /* verilator lint_off UNUSEDSIGNAL */  // only three bits of each word count
    input  logic [WIDTH-1:0] sum,
    input  logic [WIDTH-1:0] carry,
    /* verilator lint_on UNUSEDSIGNAL */
    output logic             in_window,
    output logic             fault
);
    // Digit -1 from -2.125 (0xEF) to -0.75 (0xFA) in eighths.
    localparam logic [7:0] WindowLow = 8'hEF;
    localparam logic [7:0] WindowHigh = 8'hFA;
    // Estimate +3.75, with the three bits below the estimate's byte set in
    // both words (bits 55..53 of a 64-bit word).
    localparam logic [7:0] FaultEstimate = 8'h1E;
    localparam int FaultHigh = WIDTH - 9;

    assign in_window = estimate >= WindowLow && estimate <= WindowHigh;
    assign fault = estimate == FaultEstimate && &sum[FaultHigh-:3] && &carry[FaultHigh-:3];
endmodule
