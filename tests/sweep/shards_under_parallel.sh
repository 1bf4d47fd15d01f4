#!/usr/bin/env bash
# Four shards under GNU parallel, joined by cluster/join_shards.sh, must
# equal one whole search in every mode: runs and --by-divisor joined in
# order, --count and --by-iteration added up. Exit 77 (skipped) where GNU
# parallel is missing, except under CI, where that is a failure.
set -euo pipefail
sweep=$1
join=$2
if ! command -v parallel >/dev/null; then
    echo "shards_under_parallel: cannot run: no GNU parallel here (package parallel)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
ranges=(7f000-83fff a0000-dffff)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for mode in "" --by-divisor --count --by-iteration; do
    "$sweep" -q $mode "${ranges[@]}" >whole
    rm -f shard-*.txt
    parallel --will-cite "$sweep" -q -j 2 $mode --shard {}/4 -o shard-{}.txt "${ranges[@]}" ::: 1 2 3 4
    "$join" $mode 4 >joined
    [ -s whole ] || { echo "no fault pairs in the test ranges" >&2; exit 1; }
    cmp whole joined || { echo "shards joined differ from the whole run${mode:+ with $mode}" >&2; exit 1; }
    echo "shards${mode:+ $mode}: $(wc -l <whole) lines agree"
done
# Counts past 2^64 add up exactly.
printf '18446744073709551615 1 18446744073709551614 0\n' >shard-1.txt
printf '18446744073709551615 2 18446744073709551613 0\n' >shard-2.txt
[ "$("$join" --count 2)" = "36893488147419103230 3 36893488147419103227 0" ]
printf '8 14 18446744073709551615\n' >shard-1.txt
printf '4 6 1\n8 14 1\n' >shard-2.txt
[ "$("$join" --by-iteration 2)" = $'4 6 1\n8 14 18446744073709551616' ]
printf '8 14 x\n' >shard-2.txt
if "$join" --by-iteration 2 2>/dev/null; then echo "join_shards took a bad line" >&2; exit 1; fi
echo "join_shards: exact past 2^64, bad lines refused"
