#!/usr/bin/env bash
# Slurm: a one-node cluster (slurmctld, slurmd and munged) in a temporary
# folder runs the documented job array. The array is cancelled in the middle
# and submitted again; the joined shards must equal one whole run. Exit 77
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
for tool in slurmctld slurmd munged sbatch squeue scancel sinfo; do
    PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
        cannot "$tool is not installed (slurmctld, slurmd, slurm-client, munge)"
done
[ "$(id -u)" -eq 0 ] || cannot "a one-node Slurm with its own munged needs root"
id munge >/dev/null 2>&1 || cannot "there is no munge user"

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    done
    rm -rf "$work"
}
trap stop EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munged with a throwaway key and a socket of its own, as the munge user.
mkdir -p "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chown -R munge:munge "$work/munge"
chmod 711 "$work/munge" # munged wants its socket folder open to all for execute
chmod 400 "$work/munge/munge.key"
runuser -u munge -- /usr/sbin/munged --foreground --key-file="$work/munge/munge.key" \
    --socket="$work/munge/socket" --pid-file="$work/munge/munged.pid" \
    --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" 2>"$work/munged.err" &
pids+=($!)

mkdir -p "$work/state" "$work/spool" "$work/jobs"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONFIG
ClusterName=divider
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=5
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONFIG
for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
[ -S "$work/munge/socket" ] || cannot "munged did not start: $(cat "$work/munged.err")"
/usr/sbin/slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
/usr/sbin/slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
    sleep 0.1
done
[ "$(sinfo -h -o %t 2>/dev/null)" = idle ] ||
    cannot "the node did not come up: $(tail -n 3 "$work/slurmctld.log" "$work/slurmd.log" 2>&1)"

# Waits until the job has left the queue.
wait_for() {
    for _ in $(seq 1500); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    echo "cluster_slurm_test: job $1 did not end" >&2
    exit 1
}
submit() {
    (cd "$work/jobs" && PATH=$(dirname "$sweep"):$PATH sbatch --parsable --array=1-$shards -c 1 \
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
# Cancel once every task is running and has done part of its work.
for _ in $(seq 300); do
    [ "$(ls "$work"/jobs/shard-*.txt.resume 2>/dev/null | wc -l)" -eq $shards ] && break
    sleep 0.1
done
sleep 1
scancel "$job"
wait_for "$job"
stopped=$(ls "$work"/jobs/shard-*.txt.resume 2>/dev/null | wc -l)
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
