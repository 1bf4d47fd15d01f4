#!/bin/bash
# One Slurm array task per shard of a divider_sweep search:
#   sbatch --array=1-N slurm_sweep.sh N DIVIDENDS DIVISORS [options]
# Task K writes shard-K.txt. The first task to start cuts the divisors into
# the N shards once for the whole array, in shard-plan.txt; every task
# takes its slice from there, so the shards tile the divisors even when
# divider_sweep is rebuilt between a cancel and a resubmit. A task that is
# cancelled, preempted or requeued resumes where it stopped when it runs
# again, so the same array can simply be submitted again; a task whose
# shard had finished (its marker shard-K.txt.done names the same
# arguments, slice and the file's checksum) ends at once.
#SBATCH --job-name=divider_sweep
#SBATCH --requeue
#SBATCH --output=shard-%a.log
set -eu
shards=$1
shift
k=$SLURM_ARRAY_TASK_ID
out=shard-$k.txt
plan=shard-plan.txt
threads=${SLURM_CPUS_PER_TASK:-$(nproc)}
# The cut depends on the count of shards and the two ranges alone. It is
# made under a lock, by one task while the others wait, and durably: a
# plan and the arguments it was made for (shard-plan.txt.for) are each
# written, synced and renamed into place, the plan first.
for="$shards $1 $2"
(
    flock 9
    if [ ! -f "$plan" ] || [ "$(cat "$plan.for" 2>/dev/null)" != "$for" ]; then
        rm -f "$plan.for"
        divider_sweep -j "$threads" --shard-plan "$shards" "$1" "$2" >"$plan.tmp"
        sync "$plan.tmp"
        mv "$plan.tmp" "$plan"
        printf '%s\n' "$for" >"$plan.for.tmp"
        sync "$plan.for.tmp"
        mv "$plan.for.tmp" "$plan.for"
        sync .
    fi
) 9>>"$plan.lock"
slice=$(sed -n "${k}p" "$plan")
what="--shard $k/$shards $* divisors ${slice#* }"
if [ -f "$out.done" ] && [ -f "$out" ] && [ ! -e "$out.resume" ] &&
    [ "$(cat "$out.done")" = "$what $(cksum <"$out")" ]; then
    echo "slurm_sweep: shard $k/$shards finished before, in $out: nothing to do"
    exit 0
fi
rm -f "$out.done"
divider_sweep -q -j "$threads" --shard "$k/$shards" --plan "$plan" -o "$out" "$@"
# The marker is made durable as the search's record is: written, synced,
# renamed into place.
printf '%s %s\n' "$what" "$(cksum <"$out")" >"$out.done.tmp"
sync "$out.done.tmp"
mv "$out.done.tmp" "$out.done"
sync .
