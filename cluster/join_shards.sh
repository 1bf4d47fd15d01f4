#!/bin/bash
# Writes shard-1.txt .. shard-N.txt in order to standard output, once every
# shard has finished: a shard that left a .resume record beside its file
# was stopped and must run again first.
#   join_shards.sh N > faults.txt
set -eu
shards=$1
for k in $(seq "$shards"); do
    if [ ! -e "shard-$k.txt" ] || [ -e "shard-$k.txt.resume" ]; then
        echo "join_shards: shard $k of $shards has not finished" >&2
        exit 1
    fi
done
for k in $(seq "$shards"); do
    cat "shard-$k.txt"
done
