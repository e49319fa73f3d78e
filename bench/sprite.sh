#!/usr/bin/env bash
# Sprites: a Half-Life sprite made of truecolour frames (one palette for all
# of them) against the quantiser on one picture of the same pixels, and the
# extraction of a sprite of 100 frames of 256 x 256 to PNG against tar -xf of
# the same PNG files, with lumpkit's peak memory at 25 and 100 frames:
#
#   bench/sprite.sh <build folder> <data folder> [rounds]
#
# Prints; asserts nothing.
set -euo pipefail
export LC_ALL=C

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup sprite 5 "$@"
tool=$build/bench/sprite_bench
lumpkit=$build/lumpkit
gnu_time=/usr/bin/time
for need in "$tool" "$lumpkit"; do
    [ -x "$need" ] || { echo "bench: $need is missing; build first (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- one palette for all frames ---------------------------------------------
for shape in "16 64" "8 256"; do
    read -r count side <<<"$shape"
    mkdir -p "$work/hl$side"
    "$tool" frames "$work/hl$side" "$count" "$side"
    "$lumpkit" pack -q --sprite hl -o "$work/hl$side.spr" "$work/hl$side"/f*.png
    read -r ours single ratio < <("$tool" deltae "$work/hl$side.spr" "$work/hl$side" "$count")
    echo "sprite hl: $count frames of $side x $side: mean delta E $ours, one picture $single, ratio $ratio (goal <= 1.10)"
done

# --- extraction against tar -xf ---------------------------------------------
timed() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
    local stop=$EPOCHREALTIME
    echo $((${stop/./} - ${start/./}))
}
# Peak memory on one worker and on the default (one per core): bounded by
# the workers, not by the frames.
for count in 25 100 400; do
    mkdir -p "$work/q$count"
    "$tool" frames "$work/q$count" "$count" 256
    "$lumpkit" pack -q --sprite q1 -o "$work/q$count.spr" "$work/q$count"/f*.png
    "$lumpkit" extract -q -f png -o "$work/x$count" "$work/q$count.spr"
    tar -cf "$work/x$count.tar" -C "$work/x$count" .
    peaks=()
    for jobs in 1 0; do
        option=()
        [ "$jobs" = 0 ] || option=(-j "$jobs")
        peaks+=("$("$gnu_time" -f %M "$lumpkit" extract -q --force "${option[@]}" -f png -o "$work/m$count" "$work/q$count.spr" 2>&1 >/dev/null | tail -n 1)")
    done
    echo "sprite extract: $count frames of 256 x 256: peak memory ${peaks[0]} KiB on one worker, ${peaks[1]} KiB on one worker a core"
done
# The same files copied raw: what making 100 files costs lumpkit, without
# a byte compressed.
raws=()
for ((round = 0; round < rounds; round++)); do
    rm -rf "$work/raw"
    raws+=("$(timed "$lumpkit" extract -q -f raw -o "$work/raw" "$work/q100.spr")")
done
ours=() tars=()
for ((round = 0; round < rounds; round++)); do
    rm -rf "$work/out" "$work/tar"
    ours+=("$(timed "$lumpkit" extract -q -f png -o "$work/out" "$work/q100.spr")")
    mkdir -p "$work/tar"
    tars+=("$(timed tar -xf "$work/x100.tar" -C "$work/tar")")
done
t_ours=$(printf '%s\n' "${ours[@]}" | median)
t_tar=$(printf '%s\n' "${tars[@]}" | median)
t_raw=$(printf '%s\n' "${raws[@]}" | median)
awk -v o="$t_ours" -v t="$t_tar" -v r="$t_raw" 'BEGIN {
    printf "sprite extract: 100 frames of 256 x 256 to PNG %.1f ms (raw %.1f ms), tar -xf %.1f ms, ratio %.2f (goal <= 1.30)\n",
        o / 1000, r / 1000, t / 1000, o / t }'
