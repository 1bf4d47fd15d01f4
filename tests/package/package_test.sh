#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack in the build folder,
# unpacked into a scratch root with dpkg -x, both tools run from there, the
# man pages and the completion in their places, --version CMake's version.
# Exit 77 (skipped) where dpkg-deb is missing, except under CI.
set -euo pipefail
build=$1 version=$2
if ! command -v dpkg-deb >/dev/null; then
    echo "package_test: cannot run: no dpkg-deb here to make the package" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/divider-trace_"$version"_*.deb)
dpkg-deb --field "$deb" Package Version Recommends | tee "$work/fields"
grep -qx "Version: $version" "$work/fields"
dpkg -x "$deb" "$work/root"
root=$work/root
files=(usr/bin/divider_trace usr/bin/divider_sweep usr/share/man/man1/divider_trace.1
    usr/share/man/man1/divider_sweep.1 usr/share/bash-completion/completions/divider_sweep
    usr/share/divider-trace/cluster/slurm_sweep.sh usr/share/divider-trace/cluster/join_shards.sh
    usr/share/divider-trace/cluster/one_node_slurm.sh)
if [ -x "$build/divider_rtl_check" ]; then
    files+=(usr/bin/divider_rtl_check usr/share/man/man1/divider_rtl_check.1)
fi
for f in "${files[@]}"; do
    [ -e "$root/$f" ] || { echo "the package lacks /$f" >&2; exit 1; }
done
[ -x "$root/usr/share/divider-trace/cluster/join_shards.sh" ] || { echo "join_shards.sh is not executable" >&2; exit 1; }
grep -qx "Recommends: bash-completion" "$work/fields" || { echo "the package does not recommend bash-completion" >&2; exit 1; }
[ "$("$root/usr/bin/divider_sweep" --version)" = "divider_sweep $version" ]
grep -q "\"divider_sweep $version\"" "$root/usr/share/man/man1/divider_sweep.1"
grep -q "\"divider_trace $version\"" "$root/usr/share/man/man1/divider_trace.1"
trace=$(printf '800bf6\nbffffc\n' | "$root/usr/bin/divider_trace" | tail -n 2)
[ "$trace" = $'error on iteration number 8\nerror in the amount of one part in 2^14' ]
[ "$("$root/usr/bin/divider_sweep" -q --count 800bf0-800bff bffff0-bfffff 2>/dev/null)" = "256 8 248 0" ]
# The completion offers the options, and files after -o.
bash -c '
    source "$1"
    COMP_WORDS=(divider_sweep --sh); COMP_CWORD=1; _divider_sweep
    [ "${COMPREPLY[*]}" = "--shard --shard-plan" ] || exit 1
    mkdir "$2/files" && cd "$2/files" && touch out.txt
    COMP_WORDS=(divider_sweep -o ou); COMP_CWORD=2; _divider_sweep
    [ "${COMPREPLY[*]}" = "out.txt" ]' _ "$root/usr/share/bash-completion/completions/divider_sweep" "$work" ||
    { echo "the completion does not complete" >&2; exit 1; }
man_page=$(man -l "$root/usr/share/man/man1/divider_sweep.1" 2>/dev/null | head -n 5 || true)
[ -z "$man_page" ] || grep -q divider_sweep <<<"$man_page"
if [ -f "$build/web/explorer.wasm" ]; then
    [ -f "$root/usr/share/divider-trace/explorer/explorer.wasm" ] ||
        { echo "the package lacks the explorer's site" >&2; exit 1; }
fi
echo "package: $(basename "$deb") installs and runs"
