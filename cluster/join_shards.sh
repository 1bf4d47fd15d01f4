#!/bin/bash
# Joins shard-1.txt .. shard-N.txt on standard output, once every shard has
# finished: a shard that left a .resume record beside its file was stopped
# and must run again first. Runs and --by-divisor lines are joined in shard
# order; --count lines and --by-iteration tables are added up, exactly,
# however large the counts. The shard-K.txt.done markers slurm_sweep.sh
# leaves beside finished shards are not read here: they only let a
# resubmitted task end at once. A shard is finished when its record is
# gone, which divider_sweep removes last, after FILE is complete and synced.
#   join_shards.sh [--by-divisor | --count | --by-iteration] N > faults.txt
set -eu
mode=lines
case ${1-} in
--by-divisor)
    shift
    ;;
--count | --by-iteration)
    mode=${1#--}
    shift
    ;;
esac
if [ $# -ne 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: join_shards.sh [--by-divisor | --count | --by-iteration] N" >&2
    exit 2
fi
shards=$1
for k in $(seq "$shards"); do
    if [ ! -e "shard-$k.txt" ] || [ -e "shard-$k.txt.resume" ]; then
        echo "join_shards: shard $k of $shards has not finished" >&2
        exit 1
    fi
done
files=()
for k in $(seq "$shards"); do
    files+=("shard-$k.txt")
done
if [ "$mode" = lines ]; then
    cat "${files[@]}"
    exit 0
fi
# Decimal strings added digit by digit: awk's numbers are doubles, exact
# only to 2^53.
awk -v mode="$mode" '
function add(a, b,    s, carry, i, j, d) {
    s = ""; carry = 0; i = length(a); j = length(b)
    while (i > 0 || j > 0 || carry) {
        d = (i > 0 ? substr(a, i, 1) : 0) + (j > 0 ? substr(b, j, 1) : 0) + carry
        carry = d >= 10 ? 1 : 0; s = (d % 10) s
        i--; j--
    }
    return s
}
function bad() { printf "join_shards: %s line %d is not a %s line\n", FILENAME, FNR, mode > "/dev/stderr"; failed = 1; exit 1 }
{
    for (f = 1; f <= NF; f++) if ($f !~ /^[0-9]+$/) bad()
    if (mode == "count") {
        if (NF != 4) bad()
        for (f = 1; f <= 4; f++) total[f] = add(total[f] == "" ? "0" : total[f], $f)
        counted = 1
    } else {
        if (NF != 3) bad()
        power[$1 + 0] = $2; pairs[$1 + 0] = add(pairs[$1 + 0] == "" ? "0" : pairs[$1 + 0], $3)
        if ($1 + 0 > last) last = $1 + 0
    }
}
END {
    if (failed) exit 1
    if (mode == "count") {
        if (!counted) { print "join_shards: no count lines" > "/dev/stderr"; exit 1 }
        print total[1], total[2], total[3], total[4]
    } else {
        for (i = 1; i <= last; i++) if (i in pairs) print i, power[i], pairs[i]
    }
}' "${files[@]}"
