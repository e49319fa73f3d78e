#!/bin/bash
# lumpkit add, remove and merge against their goals: adding one texture (a
# PNG, converted) to a WAD of 2,232 textures of about 20 MB, and removing
# 1,000 of them, each against cp of the archive (a whole safe rewrite is a
# copy), with the peak memory of each beside the same edit of an archive
# four times larger (memory must not grow with it); then merge of the five
# corpus WADs against cat of them. Each run writes a fresh file, as cp does.
# Medians of the rounds, each command in turn. Prints tables; asserts
# nothing. The corpus is skipped when it is missing.
#
#   bench/edit.sh <build folder> <data folder> [rounds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup edit 11 "$@"
lumpkit=$build/lumpkit
corpus=$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus
work=$data/work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

wad=$data/edit2232.wad
if [ ! -f "$wad" ] || [ "$build/bench/gen_archives" -nt "$wad" ]; then
    "$build/bench/gen_archives" "$data" edit2232 >/dev/null
fi
# An archive four times as large (the same textures four times, each copy
# under names of its own), for the memory: made by merge itself.
big=$data/edit8928.wad
if [ ! -f "$big" ] || [ "$wad" -nt "$big" ]; then
    "$lumpkit" extract -q -o "$work/raw" "$wad"
    for copy in 1 2 3; do
        mkdir -p "$work/raw$copy"
        for file in "$work/raw"/*.mip; do
            base=${file##*/}
            cp "$file" "$work/raw$copy/${base:0:11}~$copy.mip"
        done
        "$lumpkit" pack -q --force --literal-names -o "$work/copy$copy.wad" "$work/raw$copy"/*.mip
    done
    "$lumpkit" merge -q --force -o "$big" "$wad" "$work"/copy?.wad
    rm -rf "$work"/raw* "$work"/copy?.wad
fi
# The texture added, and the names removed: the first 1,000, each a pattern
# with its '*', '?' and '\' taken literally.
"$lumpkit" extract -q -f png -p "$data/miptex.lmp" -o "$work/one" "$wad" metal5
png=$(ls "$work/one"/*.png)
mapfile -t names < <("$lumpkit" list --json "$wad" | head -n 1000 |
    sed 's/.*"name": "\([^"]*\)".*/\1/' | sed 's/[][*?\\]/\\&/g')

# Each edit writes out.wad anew: the one of the round before goes first.
BEFORE='rm -f "$work/out.wad"'
declare -a LABELS=() COMMANDS=()

# Peak resident memory (KiB) of one command.
peak() {
    rm -f "$work/out.wad"
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
    cat "$work/peak"
}

size=$(stat -c %s "$wad")
echo "bench: edit: $rounds rounds over $wad ($size bytes)" >&2
LABELS=("cp of the archive" "lumpkit add of one PNG texture" "lumpkit remove of 1,000 textures")
COMMANDS=("cp $wad $work/out.wad"
    "$lumpkit add -q -o $work/out.wad $wad $png"
    "$lumpkit remove -q -o $work/out.wad $wad ${names[*]@Q}")
table "<= 1.20x"

if [ -x /usr/bin/time ]; then
    printf '\n| peak memory | %s bytes | %s bytes |\n|---|---|---|\n' "$size" "$(stat -c %s "$big")"
    printf '| cp | %s KiB | %s KiB |\n' "$(peak cp "$wad" "$work/out.wad")" "$(peak cp "$big" "$work/out.wad")"
    printf '| lumpkit add | %s KiB | %s KiB |\n' "$(peak "$lumpkit" add -q -o "$work/out.wad" "$wad" "$png")" \
        "$(peak "$lumpkit" add -q -o "$work/out.wad" "$big" "$png")"
    printf '| lumpkit remove | %s KiB | %s KiB |\n' \
        "$(peak "$lumpkit" remove -q -o "$work/out.wad" "$wad" "${names[@]}")" \
        "$(peak "$lumpkit" remove -q -o "$work/out.wad" "$big" "${names[@]}")"
fi

if [ -d "$corpus" ]; then
    wads=("$corpus"/*.wad)
    echo "bench: edit: $rounds rounds of merge over the corpus" >&2
    LABELS=("cat of the five corpus WADs" "lumpkit merge of the five")
    COMMANDS=("cat ${wads[*]} > $work/out.wad" "$lumpkit merge -q -o $work/out.wad ${wads[*]}")
    table "<= 1.20x"
else
    echo "bench: edit: $corpus is missing; the merge is skipped" >&2
fi
