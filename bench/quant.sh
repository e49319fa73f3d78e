#!/usr/bin/env bash
# The quantiser (a palette of a picture's own, as WAD3 textures carry) against
# pngquant, on ImageMagick's built-in pictures and generated gradients of
# 64 x 64 to 512 x 512:
#
#   bench/quant.sh <build folder> <data folder> [rounds]
#
# Quality: the mean and the 95th percentile of the CIE76 delta E over each
# picture's pixels, ours (no dithering) against `pngquant 256 --speed 1
# --nofs`, its best without dithering. Time: the median over the rounds of
# each run, file to file, ours against `pngquant 256` at its default speed and
# against --speed 1, each on one core (taskset, and OMP_NUM_THREADS=1 for
# pngquant's threads). pngquant and ImageMagick are references only; nothing
# of theirs is linked. Prints a table; asserts nothing.
set -euo pipefail
export LC_ALL=C

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup quant 5 "$@"
tool=$build/bench/quant_bench

[ -x "$tool" ] || { echo "bench: $tool is missing; build first (make build)" >&2; exit 1; }
for need in pngquant "$convert" taskset; do
    command -v "$need" >/dev/null 2>&1 ||
        { echo "bench: $need is missing (apt-get install pngquant imagemagick util-linux)" >&2; exit 1; }
done

# --- the pictures, made once ----------------------------------------------

# name, then ImageMagick's arguments; every picture is written as 8-bit RGB.
pictures=(
    "rose-64|rose: -resize 64x64!"
    "granite-128|granite:"
    "netscape-128|netscape: -resize 128x128!"
    "wizard-256|wizard: -resize 256x256!"
    "wizard-512|wizard: -resize 512x512!"
    "logo-512x384|logo: -resize 512x384!"
    "plasma-256|-seed 1 -size 256x256 plasma:fractal"
    "hald-512|hald:8"
    "ramp-2d-256|-size 256x256 xc:black -channel R -fx i/w -channel G -fx j/h -channel B -fx (i+j)/(w+h) +channel"
    "radial-512|-size 512x512 radial-gradient:yellow-navy"
    "sky-64|-size 64x64 gradient:skyblue-navy"
)
stamp="$(printf '%s\n' "${pictures[@]}" | cksum) $($convert -version | head -n 1)"
if [ "$(cat "$data/stamp" 2>/dev/null || true)" != "$stamp" ]; then
    rm -f "$data"/*.png
    for entry in "${pictures[@]}"; do
        name=${entry%%|*}
        # shellcheck disable=SC2086 # the arguments are words
        "$convert" ${entry#*|} -strip "PNG24:$data/$name.png"
    done
    # Textures as a WAD3 holds them: 128 x 128 tiles of the larger pictures.
    mkdir -p "$data/tiles"
    rm -f "$data"/tiles/*.png
    for name in wizard-512 logo-512x384 plasma-256 hald-512 ramp-2d-256 radial-512; do
        "$convert" "$data/$name.png" -crop 128x128 +repage -strip "PNG24:$data/tiles/${name%%-*}%02d.png"
    done
    echo "$stamp" >"$data/stamp"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
one() { OMP_NUM_THREADS=1 taskset -c "$cpu" "$@" >/dev/null 2>&1; }

# Microseconds of one run.
timed() {
    local start=$EPOCHREALTIME
    one "$@" || { echo "bench: failed: $*" >&2; exit 1; }
    local stop=$EPOCHREALTIME
    echo $((${stop/./} - ${start/./}))
}
echo "quant: $rounds rounds a picture, on CPU $cpu; $(pngquant --version 2>&1 | head -n 1 | sed 's/^/pngquant /')"
printf '%-14s %7s | %7s %7s %7s %7s %6s %6s | %8s %8s %8s %6s\n' \
    picture pixels mean pq1 p95 pq1 mean p95 ours pq pq1 time
printf '%-14s %7s | %7s %7s %7s %7s %6s %6s | %8s %8s %8s %6s\n' \
    "" "" ours mean ours p95 ratio ratio ms ms ms ratio
for entry in "${pictures[@]}"; do
    name=${entry%%|*}
    in=$data/$name.png
    ours=() pq=() pq1=()
    for ((round = 0; round < rounds; round++)); do
        ours+=("$(timed "$tool" quantise "$in" "$work/ours.png")")
        pq+=("$(timed pngquant 256 -f -o "$work/pq.png" "$in")")
        pq1+=("$(timed pngquant 256 --speed 1 --nofs -f -o "$work/pq1.png" "$in")")
    done
    read -r mine_mean mine_p95 pixels < <("$tool" measure "$in" "$work/ours.png")
    read -r ref_mean ref_p95 _ < <("$tool" measure "$in" "$work/pq1.png")
    t_ours=$(printf '%s\n' "${ours[@]}" | median)
    t_pq=$(printf '%s\n' "${pq[@]}" | median)
    t_pq1=$(printf '%s\n' "${pq1[@]}" | median)
    awk -v n="$name" -v px="$pixels" -v m="$mine_mean" -v rm="$ref_mean" -v p="$mine_p95" \
        -v rp="$ref_p95" -v to="$t_ours" -v tp="$t_pq" -v tp1="$t_pq1" 'BEGIN {
        mr = rm > 0 ? sprintf("%6.2f", m / rm) : (m > 0 ? "   inf" : "     -")
        pr = rp > 0 ? sprintf("%6.2f", p / rp) : (p > 0 ? "   inf" : "     -")
        printf "%-14s %7d | %7.3f %7.3f %7.3f %7.3f %s %s | %8.1f %8.1f %8.1f %6.2f\n",
            n, px, m, rm, p, rp, mr, pr, to / 1000, tp / 1000, tp1 / 1000, to / tp
    }'
done
echo "(mean, p95: CIE76 delta E over the pixels; ratio: ours over pngquant --speed 1 --nofs;"
echo " time ratio: ours over pngquant 256 at its default speed; '-' where both are lossless)"

# The tiles packed into a WAD3 by lumpkit, each texture quantised and its
# levels made by one worker: on one worker against one per core.
lumpkit=$build/lumpkit
if [ -x "$lumpkit" ]; then
    one_job=() all_jobs=()
    for ((round = 0; round < rounds; round++)); do
        one_job+=("$(timed "$lumpkit" pack -q --force --wad3 -j 1 -o "$work/one.wad" "$data"/tiles/*.png)")
        start=$EPOCHREALTIME
        "$lumpkit" pack -q --force --wad3 -o "$work/all.wad" "$data"/tiles/*.png ||
            { echo "bench: lumpkit pack --wad3 failed" >&2; exit 1; }
        stop=$EPOCHREALTIME
        all_jobs+=($((${stop/./} - ${start/./})))
    done
    cmp -s "$work/one.wad" "$work/all.wad" || { echo "bench: -j changed the archive" >&2; exit 1; }
    t_one=$(printf '%s\n' "${one_job[@]}" | median)
    t_all=$(printf '%s\n' "${all_jobs[@]}" | median)
    tiles=$(find "$data/tiles" -name '*.png' | wc -l)
    awk -v a="$t_all" -v o="$t_one" -v n="$(nproc)" -v t="$tiles" 'BEGIN {
        printf "\nlumpkit pack --wad3 of %d tiles of 128 x 128: %.1f ms on %d cores, %.1f ms with -j 1 (%.2fx)\n",
            t, a / 1000, n, o / 1000, o / a
    }'
fi
