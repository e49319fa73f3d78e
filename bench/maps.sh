#!/bin/bash
# lumpkit on a map of 100 MiB whose texture lump holds 2,000 textures (the
# map bsp_bench writes into the data folder): list and extract against the
# floor of reading the texture lump's bytes once with dd, and extract against
# tar -xf of the files it writes; and lumpkit collect over the .map of
# 1,000,000 faces that bsp_bench writes too, with its WAD of 1,000 textures,
# on one core. Medians of the rounds, each command in turn; peak resident
# memory from GNU time. Prints a table; asserts nothing.
#
#   bench/maps.sh <build folder> <data folder> [rounds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup maps 5 "$@"
map=$(cd "$2" && pwd)/bench-2000.bsp
lumpkit=$build/lumpkit
gnu_time=/usr/bin/time
source_map=$(dirname "$map")/bench-1m-faces.map
wad=$(dirname "$map")/bench-1000.wad
for need in "$map" "$source_map" "$wad"; do
    if [ ! -f "$need" ]; then
        echo "bench: $need is missing (bench/bsp_bench writes it)" >&2
        exit 1
    fi
done
# The texture lump is the third of the header's (offset, length) pairs.
read -r offset length < <(od -An -tu4 -j 20 -N 8 "$map")
work=$data/work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$lumpkit" extract -q -o "$work/files" "$map"
tar -cf "$data/files.tar" -C "$work/files" .
rm -rf "$work/files"

# Runs each command once a round, @OUT@ a fresh folder; prints the median
# microseconds and the highest peak KiB of each, in order.
declare -a LABELS=() COMMANDS=()
measure() {
    local -a times peaks
    local round c
    for ((round = 0; round < rounds; round++)); do
        for ((c = 0; c < ${#COMMANDS[@]}; c++)); do
            mkdir "$work/out"
            local command=${COMMANDS[c]//@OUT@/$work/out}
            local start=$EPOCHREALTIME
            eval "$gnu_time -f %M -o $work/rss $command" >/dev/null
            local stop=$EPOCHREALTIME
            times[c * rounds + round]=$((${stop/./} - ${start/./}))
            local peak
            peak=$(tail -n 1 "$work/rss")
            [ "${peaks[c]:-0}" -lt "$peak" ] && peaks[c]=$peak
            rm -rf "$work/out"
        done
    done
    for ((c = 0; c < ${#COMMANDS[@]}; c++)); do
        local m
        m=$(for ((round = 0; round < rounds; round++)); do echo "${times[c * rounds + round]}"; done | median)
        echo "${LABELS[c]}|$m|${peaks[c]}"
    done
}

LABELS=("dd of the texture lump (the floor)" "lumpkit list" "lumpkit extract" "lumpkit extract -j 1"
    "tar -xf of the same files")
COMMANDS=("dd if=$map of=/dev/null bs=64K iflag=skip_bytes,count_bytes skip=$offset count=$length status=none"
    "$lumpkit list $map"
    "$lumpkit extract -q -o @OUT@/x $map"
    "$lumpkit extract -q -j 1 -o @OUT@/x $map"
    "tar -xf $data/files.tar -C @OUT@")
echo "bench: maps: $rounds rounds of a 100 MiB map, texture lump $length bytes at $offset" >&2
results=$(measure)
floor=$(head -n 1 <<<"$results" | cut -d'|' -f2)
printf '\n| command | median | against dd | peak memory |\n|---|---|---|---|\n'
while IFS='|' read -r label us kib; do
    awk -v l="$label" -v t="$us" -v f="$floor" -v k="$kib" \
        'BEGIN { printf "| %s | %.4f s | %.2fx | %.1f MiB |\n", l, t / 1e6, t / f, k / 1024 }'
done <<<"$results"

# The WAD of the .map's 300 textures, on the core this shell may use first.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
LABELS=("lumpkit collect, 1,000,000 faces, one core")
COMMANDS=("taskset -c $cpu $lumpkit collect -q -w $wad -o @OUT@/x.wad $source_map")
echo "bench: maps: $rounds rounds of collect over a .map of 1,000,000 faces" >&2
printf '\n| command | median | peak memory |\n|---|---|---|\n'
while IFS='|' read -r label us kib; do
    awk -v l="$label" -v t="$us" -v k="$kib" \
        'BEGIN { printf "| %s | %.4f s | %.1f MiB |\n", l, t / 1e6, k / 1024 }'
done <<<"$(measure)"
