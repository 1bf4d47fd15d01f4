// A plain testbench for divider_path: reads a file of divider_sweep
// --vectors a line at a time, runs each pair and checks the outcome and
// the iteration. For any simulator; with Icarus Verilog:
//   iverilog -g2012 -o tb.vvp rtl/*.sv && vvp tb.vvp +vectors=FILE
// Ends with "N passed, N failed"; $fatal when any failed, and on a file
// that cannot be read, holds a line that is not a vector, or none.
`timescale 1ns / 1ps
module divider_path_tb;
    // A vector's words: DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION.
    logic [63:0] fields[0:3];

    logic clk = 1'b0;
    logic rst_n = 1'b0;
    logic start = 1'b0;
    logic [63:0] dividend = '0;
    logic [63:0] divisor = '0;
    logic [63:0] sum, carry;
    logic busy, done;
    logic [1:0] outcome;
    logic [7:0] iteration;

    divider_path u_dut (
        .clk_i      (clk),
        .rst_ni     (rst_n),
        .start_i    (start),
        .dividend_i (dividend),
        .divisor_i  (divisor),
        .sum_o      (sum),
        .carry_o    (carry),
        .busy_o     (busy),
        .done_o     (done),
        .outcome_o  (outcome),
        .iteration_o(iteration)
    );

    always #5 clk = ~clk;

    string file;
    int fd;
    int ch;
    int words;
    int n = 0;
    int passed = 0;
    int failed = 0;
    int clocks;
    reg [8*4096-1:0] comment;

    // One vector through the divider, counted as passed or failed.
    task automatic run_vector;
        @(negedge clk);
        dividend = fields[0];
        divisor  = fields[1];
        start    = 1'b1;
        @(negedge clk);
        start  = 1'b0;
        clocks = 0;
        while (!done && clocks < 64) begin
            @(negedge clk);
            clocks++;
        end
        if (done && outcome == fields[2][1:0] && iteration == fields[3][7:0]) begin
            passed++;
        end else begin
            failed++;
            if (failed <= 10) begin
                $display("mismatch at vector %0d, %h %h: outcome %h iteration %h, vector %h %h", n,
                         fields[0], fields[1], outcome, iteration, fields[2][3:0], fields[3][7:0]);
            end
        end
    endtask

    initial begin
        if (!$value$plusargs("vectors=%s", file)) begin
            $fatal(2, "divider_path_tb: no vectors: run with +vectors=FILE");
        end
        fd = $fopen(file, "r");
        if (fd == 0) begin
            $fatal(2, "divider_path_tb: cannot open %s", file);
        end
        repeat (2) @(negedge clk);
        rst_n = 1'b1;
        // Blank space and // comments between the vectors; Icarus has no
        // break or continue.
        ch = $fgetc(fd);
        while (ch != -1) begin
            if (ch == " " || ch == "\t" || ch == "\r" || ch == "\n") begin
                ch = $fgetc(fd);
            end else if (ch == "/") begin
                words = $fgets(comment, fd);
                ch = $fgetc(fd);
            end else begin
                words = $ungetc(ch, fd);
                words = $fscanf(fd, "%h %h %h %h", fields[0], fields[1], fields[2], fields[3]);
                n++;
                if (words != 4) begin
                    $fatal(2, "divider_path_tb: %s: vector %0d: expected four hex words", file, n);
                end
                run_vector();
                ch = $fgetc(fd);
            end
        end
        $fclose(fd);
        if (n == 0) begin
            $fatal(2, "divider_path_tb: no vectors in %s", file);
        end
        $display("%0d passed, %0d failed", passed, failed);
        if (failed != 0) begin
            $fatal(1, "divider_path_tb: %0d vectors failed", failed);
        end
        $finish;
    end
endmodule
