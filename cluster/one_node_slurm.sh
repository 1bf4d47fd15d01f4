# Sourced by bash: a one-node Slurm (munged, slurmctld and slurmd) in a
# folder of its own, for trying the job-array recipe on one machine and for
# its tests. As root, with Debian's slurmctld, slurmd, slurm-client and munge.
#   source cluster/one_node_slurm.sh
#   start_one_node_slurm DIR || exit    # exports SLURM_CONF; DIR must exist
#   ... sbatch, squeue, scancel ...
#   stop_one_node_slurm                 # stops the daemons by PID
# start_one_node_slurm gives 1 with the reason in one_node_slurm_error.
one_node_slurm_pids=()
one_node_slurm_error=

# Two free ports, held open together while chosen so that they differ:
# one at a time, the second could be the first, just let go.
one_node_slurm_free_ports() {
    python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))'
}

start_one_node_slurm() {
    local work=$1 tool
    for tool in slurmctld slurmd munged sbatch squeue scancel sinfo; do
        PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null || {
            one_node_slurm_error="$tool is not installed (slurmctld, slurmd, slurm-client, munge)"
            return 1
        }
    done
    [ "$(id -u)" -eq 0 ] || { one_node_slurm_error="a one-node Slurm with its own munged needs root"; return 1; }
    id munge >/dev/null 2>&1 || { one_node_slurm_error="there is no munge user"; return 1; }
    chmod 755 "$work"
    # munged with a throwaway key and a socket of its own, as the munge user.
    mkdir -p "$work/munge" "$work/state" "$work/spool"
    dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
    chown -R munge:munge "$work/munge"
    chmod 711 "$work/munge" # munged wants its socket folder open to all for execute
    chmod 400 "$work/munge/munge.key"
    runuser -u munge -- /usr/sbin/munged --foreground --key-file="$work/munge/munge.key" \
        --socket="$work/munge/socket" --pid-file="$work/munge/munged.pid" \
        --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" 2>"$work/munged.err" &
    one_node_slurm_pids+=($!)
    export SLURM_CONF=$work/slurm.conf
    local ports
    read -r -a ports <<<"$(one_node_slurm_free_ports)"
    cat >"$SLURM_CONF" <<CONFIG
ClusterName=divider
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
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
# Arrays of up to 4,096 shards and more (Slurm's own limit is 1,000 tasks).
MaxArraySize=100001
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONFIG
    local _
    for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
    [ -S "$work/munge/socket" ] || { one_node_slurm_error="munged did not start: $(cat "$work/munged.err")"; return 1; }
    /usr/sbin/slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
    one_node_slurm_pids+=($!)
    /usr/sbin/slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out" 2>&1 &
    one_node_slurm_pids+=($!)
    for _ in $(seq 100); do
        [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && return 0
        sleep 0.1
    done
    one_node_slurm_error="the node did not come up: $(tail -n 3 "$work/slurmctld.log" "$work/slurmd.log" 2>&1)"
    return 1
}

stop_one_node_slurm() {
    local pid
    for pid in "${one_node_slurm_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${one_node_slurm_pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    done
    one_node_slurm_pids=()
}

# Waits until job $1 has left the queue; 1 after `limit` seconds (default a day).
wait_for_slurm_job() {
    local job=$1 limit=${2:-86400} _
    for _ in $(seq $((limit * 5))); do
        [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    return 1
}
