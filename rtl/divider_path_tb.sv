// A plain testbench for divider_path: reads a file of divider_sweep
// --vectors with $readmemh, runs each pair and checks the outcome and the
// iteration. For any simulator; with Icarus Verilog:
//   iverilog -g2012 -o tb.vvp rtl/*.sv && vvp tb.vvp +vectors=FILE
// Ends with "N passed, N failed"; $fatal when any failed.
`timescale 1ns / 1ps
module divider_path_tb;
    // The file's words, four to a vector: DIVIDEND_WORD DIVISOR_WORD OUTCOME
    // ITERATION. Words the file does not fill stay unknown and end the run.
    parameter int MaxVectors = 262144;
    logic [63:0] fields[0:4*MaxVectors-1];

    logic clk = 1'b0;
    logic rst_n = 1'b0;
    logic start = 1'b0;
    logic [63:0] dividend = '0;
    logic [63:0] divisor = '0;
    logic [63:0] sum, carry;
    logic busy, done;
    logic [1:0] outcome;
    logic [7:0] iteration;

    divider_path dut (
        .clk(clk),
        .rst_n(rst_n),
        .start(start),
        .dividend(dividend),
        .divisor(divisor),
        .sum(sum),
        .carry(carry),
        .busy(busy),
        .done(done),
        .outcome(outcome),
        .iteration(iteration)
    );

    always #5 clk = ~clk;

    string file;
    int passed = 0;
    int failed = 0;
    int clocks;

    initial begin
        if (!$value$plusargs("vectors=%s", file)) begin
            $fatal(2, "divider_path_tb: no vectors: run with +vectors=FILE");
        end
        $readmemh(file, fields);
        repeat (2) @(negedge clk);
        rst_n = 1'b1;
        for (int n = 0; n < MaxVectors && !$isunknown(fields[4*n]); n++) begin
            @(negedge clk);
            dividend = fields[4*n];
            divisor  = fields[4*n+1];
            start    = 1'b1;
            @(negedge clk);
            start  = 1'b0;
            clocks = 0;
            while (!done && clocks < 64) begin
                @(negedge clk);
                clocks++;
            end
            if (done && outcome == fields[4*n+2][1:0] && iteration == fields[4*n+3][7:0]) begin
                passed++;
            end else begin
                failed++;
                if (failed <= 10) begin
                    $display("mismatch at vector %0d, %h %h: outcome %h iteration %h, vector %h %h",
                             n + 1, fields[4*n], fields[4*n+1], outcome, iteration,
                             fields[4*n+2][3:0], fields[4*n+3][7:0]);
                end
            end
        end
        $display("%0d passed, %0d failed", passed, failed);
        if (failed != 0) begin
            $fatal(1, "divider_path_tb: %0d vectors failed", failed);
        end
        $finish;
    end
endmodule
