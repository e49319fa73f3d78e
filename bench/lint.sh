#!/bin/bash
# lumpkit lint and find against their goals: lint of the five corpus WADs
# with every rule against cat of them to /dev/null (once, and the five given
# 100 times in one run, which leaves out the start of the process); lint of
# a folder of PNG art (../shared/texture-src/lq_dev) against pack of the
# same files; find over a folder of 1,000 WADs, written here, against
# lumpkit list of them. Medians of the rounds, each command in turn. Prints
# a table; asserts nothing. A source that is missing is skipped.
#
#   bench/lint.sh <build folder> <data folder> [rounds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup lint 11 "$@"
lumpkit=$build/lumpkit
shared=$(cd "$(dirname "$0")/../.." && pwd)/shared
corpus=$shared/corpus
art=$shared/texture-src/lq_dev
work=$data/work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

declare -a LABELS=() COMMANDS=()

if [ -d "$corpus" ]; then
    wads=("$corpus"/*.wad)
    many=()
    for ((i = 0; i < 100; i++)); do many+=("${wads[@]}"); done
    echo "bench: lint: $rounds rounds over the corpus" >&2
    LABELS=("cat of the five corpus WADs" "lumpkit lint, every rule")
    COMMANDS=("cat ${wads[*]} > /dev/null" "$lumpkit lint -q ${wads[*]}")
    table "<= 1.5x"
    LABELS=("cat of the five, 100 times" "lumpkit lint of the five, 100 times")
    COMMANDS=("cat ${many[*]} > /dev/null" "$lumpkit lint -q ${many[*]}")
    table "<= 1.5x"
else
    echo "bench: lint: $corpus is missing; the corpus is skipped" >&2
fi

if [ -d "$art" ]; then
    echo "bench: lint: $rounds rounds over $art" >&2
    LABELS=("lumpkit pack of lq_dev" "lumpkit lint of lq_dev")
    COMMANDS=("$lumpkit pack -q --force -o $work/lq_dev.wad $art" "$lumpkit lint -q $art")
    table "<= 0.6x"
else
    echo "bench: lint: $art is missing; the art is skipped" >&2
fi

# 1,000 WADs of the demo's sample, in ten folders of a hundred.
folder=$data/wads
if [ ! -f "$folder/9/99.wad" ]; then
    rm -rf "$folder"
    "$build/tools/make_sample" "$work/sample.wad"
    for ((d = 0; d < 10; d++)); do
        mkdir -p "$folder/$d"
        for ((f = 0; f < 100; f++)); do cp "$work/sample.wad" "$folder/$d/$f.wad"; done
    done
fi
files=$(find "$folder" -name '*.wad' | sort | tr '\n' ' ')
echo "bench: lint: $rounds rounds of find over 1,000 WADs" >&2
LABELS=("lumpkit list of 1,000 WADs" "lumpkit find over their folder" "lumpkit find --json")
COMMANDS=("$lumpkit list $files" "$lumpkit find 'r*' $folder" "$lumpkit find --json 'r*' $folder")
table "<= 1.5x"
