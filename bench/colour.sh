#!/usr/bin/env bash
# Truecolour art into Quake textures, measured:
#
#   bench/colour.sh <build folder> <data folder> [rounds]
#
# - pack's time with -j 1 and with every core, and its peak resident memory,
#   on the texture folders of ../shared/texture-src (each packed as its build
#   does, `lumpkit pack -o X.wad X/*.png`) and on an RGB copy of base.wad's
#   extraction;
# - the full-bright goals: that RGB copy packed back through its Index.txt
#   (pixels whose colour changed, full-bright pixels gained and lost), the
#   same copy blurred (radius 0.7), and ImageMagick's built-in pictures at
#   128 x 128 packed from a folder;
# - colour_bench's figures (CIELAB, OKLab and RGB matching, mip sources,
#   dithering, the cost of matching) on those folders and pictures.
# ImageMagick makes the copies and pictures and is never linked. The parts
# whose sources are missing (no ../shared) are skipped. Asserts nothing.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/common.sh
. "$here/common.sh"
bench_setup colour 3 "$@"
lumpkit=$build/lumpkit
bench=$build/bench/colour_bench
shared=$here/../../shared
gnu_time=/usr/bin/time

for tool in "$lumpkit" "$bench"; do
    [ -x "$tool" ] || { echo "bench: $tool is missing; build first (make build)" >&2; exit 1; }
done
for need in "$convert" "$gnu_time" python3; do
    command -v "$need" >/dev/null 2>&1 ||
        { echo "bench: $need is missing (apt-get install imagemagick time python3)" >&2; exit 1; }
done

# The median of the wall-clock seconds of a command run $rounds times, and
# the peak resident memory of the last run in MiB.
timed() {
    local times=() peak=0
    for _ in $(seq "$rounds"); do
        "$gnu_time" -f '%e %M' -o "$data/time.txt" "$@" >/dev/null 2>&1
        read -r seconds kib <"$data/time.txt"
        times+=("$seconds")
        peak=$((kib / 1024))
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" "$peak"
}

# Level 0 of every texture of two archives compared: pixels whose colour
# differs, full-bright pixels gained and lost, and the textures that had
# none and gained some.
compare() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
def textures(path):
    data = open(path, 'rb').read()
    count, offset = struct.unpack_from('<II', data, 4)
    out = {}
    for i in range(count):
        pos, disk, size, kind = struct.unpack_from('<IIIB', data, offset + 32 * i)
        name = data[offset + 32 * i + 16:offset + 32 * i + 32].split(b'\0')[0]
        if kind != ord('D') or size < 40:
            continue
        w, h, first = struct.unpack_from('<III', data, pos + 16)
        out.setdefault(name, data[pos + first:pos + first + w * h])
    return out
palette = open(sys.argv[3], 'rb').read()
old, new = textures(sys.argv[1]), textures(sys.argv[2])
changed = gained = lost = twin = newly = 0
for name, a in old.items():
    b = new.get(name)
    if b is None or len(a) != len(b):
        continue
    had = any(p >= 224 for p in a)
    got = 0
    for p, q in zip(a, b):
        changed += palette[3 * p:3 * p + 3] != palette[3 * q:3 * q + 3]
        if p < 224 <= q:
            gained += 1
            got += 1
        if q < 224 <= p:
            lost += 1
            twin += palette[3 * p:3 * p + 3] in [palette[3 * i:3 * i + 3] for i in range(224)]
    newly += not had and got > 0
print(f"{len(old)} textures: {changed} pixels changed colour, {gained} full-bright pixels gained, "
      f"{lost} lost ({twin} of them of a colour an ordinary index also has); "
      f"{newly} textures without full-bright pixels gained some")
EOF
}

full_brights() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
count, offset = struct.unpack_from('<II', data, 4)
total = 0
for i in range(count):
    pos, disk, size, kind = struct.unpack_from('<IIIB', data, offset + 32 * i)
    if kind != ord('D'):
        continue
    w, h, first = struct.unpack_from('<III', data, pos + 16)
    total += sum(p >= 224 for p in data[pos + first:pos + first + w * h])
print(f"{total} full-bright pixels")
EOF
}

echo "== pack: -j 1 against every core ($(nproc) here), median of $rounds; peak memory"
sources=()
if [ -d "$shared/texture-src" ]; then
    for folder in "$shared"/texture-src/lq_*; do
        sources+=("$folder")
    done
fi
if [ -f "$shared/corpus/base.wad" ]; then
    rm -rf "$data/base.dir" "$data/base-rgb" "$data/base-blur"
    "$lumpkit" extract -q -f png -p "$shared/palettes/quake.lmp" -o "$data/base.dir" \
        "$shared/corpus/base.wad"
    for copy in base-rgb base-blur; do
        cp -r "$data/base.dir" "$data/$copy"
    done
    for file in "$data"/base-rgb/*.png; do
        "$convert" "$file" -type TrueColor "PNG24:$file"
    done
    for file in "$data"/base-blur/*.png; do
        "$convert" "$file" -blur 0x0.7 -type TrueColor "PNG24:$file"
    done
    sources+=("$data/base-rgb")
fi
for folder in "${sources[@]}"; do
    name=$(basename "$folder")
    if [ -f "$folder/Index.txt" ]; then
        set -- "$folder"
    else
        set -- "$folder"/*.png
    fi
    one=$(timed "$lumpkit" pack -q --force -j 1 -o "$data/$name.wad" "$@")
    all=$(timed "$lumpkit" pack -q --force -o "$data/$name.wad" "$@")
    echo "$name ($# operands): -j 1 ${one% *} s; all cores ${all% *} s, ${all#* } MiB (-j 1: ${one#* } MiB)"
done

if [ -f "$shared/corpus/base.wad" ]; then
    echo "== base.wad's extraction, as RGB, packed back through its Index.txt"
    "$lumpkit" pack -q --force -o "$data/base-rgb.wad" "$data/base-rgb"
    compare "$shared/corpus/base.wad" "$data/base-rgb.wad" "$shared/palettes/quake.lmp"
    echo "== the same, blurred (radius 0.7)"
    "$lumpkit" pack -q --force -o "$data/base-blur.wad" "$data/base-blur"
    compare "$shared/corpus/base.wad" "$data/base-blur.wad" "$shared/palettes/quake.lmp"
fi

echo "== ImageMagick's built-in pictures, 128 x 128, packed from a folder"
rm -rf "$data/new-art"
mkdir -p "$data/new-art"
for picture in wizard rose logo netscape; do
    "$convert" "$picture:" -resize '128x128!' -type TrueColor "PNG24:$data/new-art/$picture.png"
done
"$lumpkit" pack -q --force -o "$data/new-art.wad" "$data/new-art"
full_brights "$data/new-art.wad"

echo "== colour_bench: ImageMagick's built-in pictures"
"$bench" quake "$data"/new-art/*.png
if [ -d "$shared/texture-src" ]; then
    echo "== colour_bench: ../shared/texture-src"
    "$bench" quake "$shared"/texture-src/lq_*/*.png
fi
if [ -d "$data/base-rgb" ]; then
    echo "== colour_bench: base.wad's textures as RGB"
    "$bench" quake "$data"/base-rgb/*.png
fi
