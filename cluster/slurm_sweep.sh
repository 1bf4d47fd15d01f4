#!/bin/bash
# One Slurm array task per shard of a divider_sweep search:
#   sbatch --array=1-N slurm_sweep.sh N DIVIDENDS DIVISORS [options]
# Task K writes shard-K.txt. A task that is cancelled, preempted or
# requeued resumes where it stopped when it runs again, so the same array
# can simply be submitted again.
#SBATCH --job-name=divider_sweep
#SBATCH --requeue
#SBATCH --output=shard-%a.log
set -eu
shards=$1
shift
exec divider_sweep -q -j "${SLURM_CPUS_PER_TASK:-$(nproc)}" \
    --shard "$SLURM_ARRAY_TASK_ID/$shards" -o "shard-$SLURM_ARRAY_TASK_ID.txt" "$@"
