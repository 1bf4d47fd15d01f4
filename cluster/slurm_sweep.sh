#!/bin/bash
# One Slurm array task per shard of a divider_sweep search:
#   sbatch --array=1-N slurm_sweep.sh N DIVIDENDS DIVISORS [options]
# Task K writes shard-K.txt. A task that is cancelled, preempted or
# requeued resumes where it stopped when it runs again, so the same array
# can simply be submitted again; a task whose shard had finished (its
# marker shard-K.txt.done names the same arguments and the file's
# checksum) ends at once.
#SBATCH --job-name=divider_sweep
#SBATCH --requeue
#SBATCH --output=shard-%a.log
set -eu
shards=$1
shift
k=$SLURM_ARRAY_TASK_ID
out=shard-$k.txt
what="--shard $k/$shards $*"
if [ -f "$out.done" ] && [ -f "$out" ] && [ ! -e "$out.resume" ] &&
    [ "$(cat "$out.done")" = "$what $(cksum <"$out")" ]; then
    echo "slurm_sweep: shard $k/$shards finished before, in $out: nothing to do"
    exit 0
fi
rm -f "$out.done"
divider_sweep -q -j "${SLURM_CPUS_PER_TASK:-$(nproc)}" --shard "$k/$shards" -o "$out" "$@"
# The marker is made durable as the search's record is: written, synced,
# renamed into place.
printf '%s %s\n' "$what" "$(cksum <"$out")" >"$out.done.tmp"
sync "$out.done.tmp"
mv "$out.done.tmp" "$out.done"
sync .
