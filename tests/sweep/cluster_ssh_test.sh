#!/usr/bin/env bash
# GNU parallel over ssh: a throwaway sshd on 127.0.0.1 stands for two
# hosts, node1 and node2, and the documented --sshlogin recipe runs on them.
# The shards' joined output must equal one whole run. Exit 77 (skipped)
# where sshd cannot start, except under CI, where that is a failure.
set -euo pipefail
sweep=$(realpath "$1")
ranges=(7f000-83fff a0000-dffff)
shards=8

cannot() {
    echo "cluster_ssh_test: cannot run: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
for tool in /usr/sbin/sshd ssh ssh-keygen parallel; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed (openssh-server, parallel)"
done

work=$(mktemp -d)
sshd_pid=
stop() {
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT

# sshd's privilege separation folder; it does not exist without systemd.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
CONFIG
cat >"$work/ssh_config" <<CONFIG
Host node1 node2
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $work/user_key
    IdentitiesOnly yes
    StrictHostKeyChecking accept-new
    UserKnownHostsFile $work/known_hosts
    BatchMode yes
CONFIG
/usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
    ssh -F "$work/ssh_config" node1 true 2>/dev/null && break
    kill -0 "$sshd_pid" 2>/dev/null || cannot "sshd exited: $(tail -n 3 "$work/sshd.log")"
    sleep 0.1
done
ssh -F "$work/ssh_config" node2 true || cannot "no login over ssh: $(tail -n 3 "$work/sshd.log")"

"$sweep" -q "${ranges[@]}" >"$work/whole"
[ -s "$work/whole" ] || { echo "no fault pairs in the test ranges" >&2; exit 1; }
# The documented recipe, with the two aliases for hosts and the tool by its
# full path (remote commands start in $HOME, with the login's PATH).
PARALLEL_SSH="ssh -F $work/ssh_config" parallel --will-cite -k --sshlogin 1/node1,1/node2 \
    "$sweep" -q --shard {}/$shards "${ranges[@]}" ::: $(seq $shards) >"$work/joined"
cmp "$work/whole" "$work/joined"
echo "ssh: $shards shards on node1 and node2 joined equal the whole run ($(wc -l <"$work/whole") lines)"
# The cut made once, in a folder both hosts see, and read by every shard.
"$sweep" --shard-plan $shards "${ranges[@]}" >"$work/plan.txt"
PARALLEL_SSH="ssh -F $work/ssh_config" parallel --will-cite -k --sshlogin 1/node1,1/node2 \
    "$sweep" -q --shard {}/$shards --plan "$work/plan.txt" "${ranges[@]}" ::: $(seq $shards) >"$work/joined"
cmp "$work/whole" "$work/joined"
echo "ssh: the same with the cut made once and read by each shard"
