#!/usr/bin/env bash
# Slurm: a one-node cluster (slurmctld, slurmd and munged) in a temporary
# folder runs the documented job array. The array is cancelled in the middle
# and submitted again; the joined shards must equal one whole run. Submitted
# once more, finished tasks end at once by their markers. The divisors are
# cut once for all of it. Exit 77
# (skipped) where Slurm cannot start, except under CI, where that is a failure.
set -euo pipefail
sweep=$(realpath "$1")
cluster=$(realpath "$2") # the folder with slurm_sweep.sh and join_shards.sh
readme=$3
ranges=(8000000-fffffff 8000000-fffffff) # a few seconds on each task, one core each
shards=4

cannot() {
    echo "cluster_slurm_test: cannot run: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
source "$cluster/one_node_slurm.sh"
work=$(mktemp -d)
stop() {
    stop_one_node_slurm
    rm -rf "$work"
}
trap stop EXIT
start_one_node_slurm "$work" || cannot "$one_node_slurm_error"
mkdir -p "$work/jobs"

wait_for() {
    wait_for_slurm_job "$1" 300 || { echo "cluster_slurm_test: job $1 did not end" >&2; exit 1; }
}
# The tool as the tasks find it on PATH, counting the cuts they make.
mkdir -p "$work/bin"
printf '#!/bin/bash\ncase " $* " in *" --shard-plan "*) echo cut >>%q ;; esac\nexec %q "$@"\n' \
    "$work/cuts" "$sweep" >"$work/bin/divider_sweep"
chmod +x "$work/bin/divider_sweep"
submit() {
    (cd "$work/jobs" && PATH=$work/bin:$PATH sbatch --parsable --array=1-$shards -c 1 \
        "$cluster/slurm_sweep.sh" $shards "${ranges[@]}")
}

# The cluster docs show the job script as it is.
python3 - "$readme" "$cluster/slurm_sweep.sh" <<'CHECK' || { echo "docs/cluster.md's Slurm script differs from cluster/slurm_sweep.sh" >&2; exit 1; }
import sys
readme, script = (open(p).read() for p in sys.argv[1:3])
sys.exit("".join("    " + line for line in script.splitlines(True)) not in readme)
CHECK

"$sweep" -q "${ranges[@]}" >"$work/whole"

job=$(submit)
# Cancel once every task is running (its record made), well before any can
# end: a task searches for over a second on its one core.
for _ in $(seq 300); do
    [ "$(ls "$work"/jobs/shard-*.txt.resume 2>/dev/null | wc -l)" -eq $shards ] && break
    sleep 0.1
done
sleep 0.2
scancel "$job"
wait_for "$job"
stopped=$(ls "$work"/jobs/shard-*.txt.resume 2>/dev/null | wc -l || true)
[ "$stopped" -gt 0 ] || { echo "cluster_slurm_test: the array ended before the cancel" >&2; exit 1; }
if (cd "$work/jobs" && "$cluster/join_shards.sh" $shards >/dev/null 2>&1); then
    echo "cluster_slurm_test: join_shards took unfinished shards" >&2
    exit 1
fi

job=$(submit)
wait_for "$job"
(cd "$work/jobs" && "$cluster/join_shards.sh" $shards) >"$work/joined"
cmp "$work/whole" "$work/joined"
echo "slurm: $stopped of $shards tasks cancelled and resumed; joined shards equal the whole run ($(wc -l <"$work/whole") lines)"

# Submitted once more, every finished task ends at once, says so in its
# log, and leaves its shard as it was; a marker that no longer fits its
# file (shard 2's changed by one byte) has that shard searched anew.
for k in $(seq $shards); do
    [ -f "$work/jobs/shard-$k.txt.done" ] || { echo "cluster_slurm_test: shard $k left no marker" >&2; exit 1; }
done
cp "$work/jobs/shard-2.txt" "$work/shard-2.kept"
printf 'x' >>"$work/jobs/shard-2.txt"
before=$(cd "$work/jobs" && stat -c '%n %Y' shard-1.txt shard-3.txt shard-4.txt)
job=$(submit)
wait_for "$job"
for k in 1 3 4; do
    grep -q "slurm_sweep: shard $k/$shards finished before, in shard-$k.txt: nothing to do" \
        "$work/jobs/shard-$k.log" || { echo "cluster_slurm_test: task $k searched again" >&2; exit 1; }
done
if grep -q "nothing to do" "$work/jobs/shard-2.log"; then
    echo "cluster_slurm_test: shard 2's changed file was taken as finished" >&2
    exit 1
fi
cmp "$work/jobs/shard-2.txt" "$work/shard-2.kept"
[ "$(cd "$work/jobs" && stat -c '%n %Y' shard-1.txt shard-3.txt shard-4.txt)" = "$before" ]
(cd "$work/jobs" && "$cluster/join_shards.sh" $shards) >"$work/joined"
cmp "$work/whole" "$work/joined"
echo "slurm: submitted again, the finished tasks ended at once and the changed shard was searched anew"
# One cut for the whole array, made by the first task and taken by every
# task of all three submissions: the shards tile the divisors even if the
# tool were rebuilt between them.
[ "$(wc -l <"$work/cuts")" -eq 1 ] ||
    { echo "cluster_slurm_test: the divisors were cut $(wc -l <"$work/cuts") times" >&2; exit 1; }
"$sweep" --shard-plan $shards "${ranges[@]}" | cmp - "$work/jobs/shard-plan.txt"
echo "slurm: the divisors were cut once, for every task of the three arrays"
