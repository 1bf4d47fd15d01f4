#!/usr/bin/env bash
# The SystemVerilog divider in rtl/, synthesized by yosys (gates and
# flip-flops, no latch) and run against divider_sweep's vectors in both
# simulators: divider_rtl_check (Verilator, every clock's words against the
# model) and the plain testbench under Icarus Verilog (outcome and
# iteration). Every vector of each window must pass, and a file with one
# outcome changed must fail with "1 failed" in both, and a file with no
# vector must fail in both too. Exit 77 (skipped) where
# a simulator is missing, except under CI, where that is a failure.
#   rtl_vectors_test.sh DIVIDER_SWEEP DIVIDER_RTL_CHECK|none RTL_DIR
set -euo pipefail
sweep=$1
check=$2
rtl=$3

cannot() {
    echo "rtl_vectors_test: cannot run: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
[ "$check" != none ] || cannot "divider_rtl_check was not built (Verilator is not installed)"
for tool in iverilog vvp yosys; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed (iverilog, yosys)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iverilog -g2012 -o "$work/tb.vvp" "$rtl"/divider_path_tb.sv "$rtl"/divider_path.sv \
    "$rtl"/divider_step.sv "$rtl"/remainder_estimate.sv "$rtl"/fault_detector.sv

failures=0
fail() {
    echo "rtl_vectors_test: $*" >&2
    failures=$((failures + 1))
}

# rtl/ lints clean under Verilator's -Wall with its own waivers.
if command -v verilator >/dev/null; then
    verilator --lint-only -Wall "$rtl"/lint.vlt "$rtl"/divider_path.sv "$rtl"/divider_step.sv \
        "$rtl"/remainder_estimate.sv "$rtl"/fault_detector.sv --top-module divider_path \
        >"$work/lint.log" 2>&1 || fail "verilator --lint-only -Wall: $(head -n 3 "$work/lint.log")"
fi

# The design synthesizes to gates and flip-flops alone: no latch, nothing
# a simulator can run that hardware cannot be.
if yosys -q -p "read_verilog -sv $rtl/divider_path.sv $rtl/divider_step.sv $rtl/remainder_estimate.sv \
        $rtl/fault_detector.sv; synth -flatten -top divider_path; tee -o $work/stat.txt stat" >"$work/yosys.log" 2>&1; then
    ! grep -qi 'latch' "$work/stat.txt" || fail "yosys infers a latch: $(grep -i latch "$work/stat.txt")"
    grep -q 'DFF' "$work/stat.txt" || fail "yosys finds no flip-flop in divider_path"
else
    fail "yosys cannot synthesize rtl/: $(tail -n 3 "$work/yosys.log")"
fi

# Runs FILE in both simulators; each must end with WANT ("N passed, N
# failed") and exit with STATUS.
both() {
    local file=$1 want=$2 status=$3 got rc
    set +e
    got=$("$check" "$file")
    rc=$?
    set -e
    [ "$(tail -n 1 <<<"$got")" = "$want" ] && [ "$rc" = "$status" ] ||
        fail "$file: divider_rtl_check said '$(tail -n 1 <<<"$got")' with status $rc; expected '$want', $status"
    set +e
    got=$(vvp -n "$work/tb.vvp" +vectors="$file" 2>&1)
    rc=$?
    set -e
    grep -qx "$want" <<<"$got" && [ "$rc" = "$status" ] ||
        fail "$file: the Icarus testbench said '$(grep passed <<<"$got")' with status $rc; expected '$want', $status"
}

# name, dividends, divisors, what the window must hold (fault, endless or
# both), further options.
windows=(
    "4-digit-space 8000-ffff 8000-ffff both --random 100000"
    "6-digit-fault-runs 870000-8707ff c5f000-c5ffff fault"
    "6-digit-endless-line 804000-805fff c06000-c08fff endless"
    "9-digit-run-start 87051fc00-8705203ff c5ff40000-c5ff4001f fault"
    "9-digit-run-end 8705ffc00-8706003ff c5ff40000-c5ff4001f fault"
    "9-digit-endless-line 804e20000-804e2ffff c07530000-c075303ff endless"
)
for w in "${windows[@]}"; do
    read -r name dividends divisors holds options <<<"$w"
    file=$work/$name.txt
    # shellcheck disable=SC2086
    "$sweep" -q --vectors $options "$dividends" "$divisors" >"$file"
    vectors=$(grep -vc '^//' "$file")
    faults=$(awk '$3 == 1' "$file" | wc -l)
    endless=$(awk '$3 == 2' "$file" | wc -l)
    case $holds in
    fault) [ "$faults" -gt 0 ] || fail "$name: no fault pair in the window" ;;
    endless) [ "$endless" -gt 0 ] || fail "$name: no pair that never ends in the window" ;;
    both) [ "$faults" -gt 0 ] && [ "$endless" -gt 0 ] || fail "$name: no fault or endless pair" ;;
    esac
    before=$failures
    both "$file" "$vectors passed, 0 failed" 0
    [ "$failures" != "$before" ] ||
        echo "rtl_vectors_test: $name: $vectors vectors ($faults fault, $endless never end) pass"
done

# One fault pair's outcome changed to "ends without error".
awk '!done && $3 == 1 { $3 = 0; done = 1 } 1' "$work/4-digit-space.txt" >"$work/changed.txt"
vectors=$(grep -vc '^//' "$work/changed.txt")
both "$work/changed.txt" "$((vectors - 1)) passed, 1 failed" 1

# A file of comments alone checks nothing, and neither simulator says it passed.
grep '^//' "$work/4-digit-space.txt" >"$work/no-vectors.txt"
set +e
got=$("$check" "$work/no-vectors.txt" 2>&1)
rc=$?
set -e
[ "$rc" = 2 ] && [ "$got" = "divider_rtl_check: no vectors in '$work/no-vectors.txt'" ] ||
    fail "a file with no vectors: divider_rtl_check said '$got' with status $rc"
if got=$(vvp -n "$work/tb.vvp" +vectors="$work/no-vectors.txt" 2>&1) ||
    ! grep -q "no vectors in" <<<"$got" || grep -q passed <<<"$got"; then
    fail "a file with no vectors: the Icarus testbench said '$got'"
fi
# Icarus reads the file a line at a time: no warning about its size.
if grep -qi warning <<<"$(vvp -n "$work/tb.vvp" +vectors="$work/changed.txt" 2>&1)"; then
    fail "the Icarus testbench warns"
fi

[ "$failures" = 0 ] || exit 1
echo "rtl_vectors_test: every window passes in both simulators; the changed vector fails in both;"
echo "rtl_vectors_test: a file with no vectors fails in both"
