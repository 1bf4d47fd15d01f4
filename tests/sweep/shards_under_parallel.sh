#!/usr/bin/env bash
# Four shards under GNU parallel, concatenated in order, must equal one
# whole search, and their counts must add up to its counts.
set -euo pipefail
sweep=$1
ranges=(7f000-83fff a0000-dffff)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sweep" -q "${ranges[@]}" >"$work/whole"
parallel --will-cite -k "$sweep" -q -j 2 --shard {}/4 "${ranges[@]}" ::: 1 2 3 4 >"$work/shards"
cmp "$work/whole" "$work/shards"
"$sweep" -q --count "${ranges[@]}" >"$work/whole.count"
parallel --will-cite -k "$sweep" -q -j 2 --count --shard {}/4 "${ranges[@]}" ::: 1 2 3 4 >"$work/counts"
sums=(0 0 0 0)
while read -r -a c; do
    for i in 0 1 2 3; do sums[i]=$((sums[i] + c[i])); done
done <"$work/counts"
echo "${sums[*]}" >"$work/shards.count"
[ "$(wc -l <"$work/counts")" -eq 4 ] || { echo "expected four count lines" >&2; exit 1; }
cmp "$work/whole.count" "$work/shards.count"
[ -s "$work/whole" ] || { echo "no fault pairs in the test ranges" >&2; exit 1; }
echo "shards: $(wc -l <"$work/whole") lines and counts $(cat "$work/whole.count") agree"
