#!/usr/bin/env bash
# divider_rtl_check built against a divider of one's own, as docs/hardware.md
# says: a copy of rtl/ whose top module is renamed and whose fault detector
# has one bit of the fault's estimate changed (0x1E to 0x1F), named by
# DIVIDER_RTL_SOURCES and DIVIDER_RTL_TOP in a build of its own. The check
# must fail on the 4-digit space's vectors. Exit 77 (skipped) where
# Verilator is missing, except under CI, where that is a failure.
#   own_divider_test.sh SOURCE_DIR DIVIDER_SWEEP
set -euo pipefail
source_dir=$1
sweep=$2
if ! command -v verilator >/dev/null; then
    echo "own_divider_test: cannot run: Verilator is not installed" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mine"
cp "$source_dir"/rtl/divider_step.sv "$source_dir"/rtl/remainder_estimate.sv "$work/mine/"
sed 's/^module divider_path\b/module my_divider/' "$source_dir/rtl/divider_path.sv" >"$work/mine/my_divider.sv"
sed "/FaultEstimate =/s/8'h1E/8'h1F/" "$source_dir/rtl/fault_detector.sv" >"$work/mine/fault_detector.sv"
grep -q '^module my_divider' "$work/mine/my_divider.sv" || { echo "own_divider_test: no top module renamed" >&2; exit 1; }
grep -q "8'h1F" "$work/mine/fault_detector.sv" || { echo "own_divider_test: no bit changed" >&2; exit 1; }
m=$work/mine
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDIVIDER_TESTS=OFF \
    -DDIVIDER_BENCH=OFF -DDIVIDER_WEB=OFF -DDIVIDER_RTL_TOP=my_divider \
    "-DDIVIDER_RTL_SOURCES=$m/my_divider.sv;$m/divider_step.sv;$m/remainder_estimate.sv;$m/fault_detector.sv" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target divider_rtl_check >"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log" >&2; exit 1; }
"$sweep" -q --vectors 8000-ffff 8000-ffff >"$work/vectors.txt" 2>/dev/null
set +e
"$work/build/divider_rtl_check" "$work/vectors.txt" >"$work/check.txt"
status=$?
set -e
summary=$(tail -n 1 "$work/check.txt")
[ "$status" = 1 ] && grep -Eq '^[0-9]+ passed, [1-9][0-9]* failed$' <<<"$summary" ||
    { echo "own_divider_test: the changed divider was not caught: '$summary', status $status" >&2; exit 1; }
echo "own_divider_test: the changed divider, built from DIVIDER_RTL_SOURCES, fails: $summary"
