#!/bin/bash
# Quake 2 textures against their goals: 2,000 WALs (written here, 64x64 with
# every flag in turn, a few with bytes after their levels) each extracted
# with --mips and packed back, compared byte for byte; the PCX pictures of a
# Quake 2 PAK extracted raw and packed again with --pak, compared entry for
# entry; the PCX files lumpkit writes (extract -f pcx of the corpus WADs, when
# present) read by ImageMagick with the pixels of the PNG extraction;
# extract -f png of a PAK of the 2,000 WALs against tar -xf of the PNG files
# it gives, and its peak memory against a PAK of 200. Prints the counts and
# a table; asserts nothing.
#
#   bench/wal.sh <build folder> <data folder> [rounds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup wal 7 "$@"
lumpkit=$build/lumpkit
shared=$(cd "$(dirname "$0")/../.." && pwd)/shared
work=$data/work
rm -rf "$work"
mkdir -p "$work/wals"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct
def field(text):
    b = text.encode()[:32]
    return b + b"\0" * (32 - len(b))
def pcx(width, height, pixels, palette):
    head = bytearray(128)
    head[0:4] = b"\x0a\x05\x01\x08"
    struct.pack_into("<HHHH", head, 4, 0, 0, width - 1, height - 1)
    head[65] = 1
    line = width + (width & 1)
    struct.pack_into("<HH", head, 66, line, 1)
    data = bytearray()
    for y in range(height):
        row = pixels[y * width:(y + 1) * width] + b"\0" * (line - width)
        for byte in row:
            data += bytes([0xC1, byte]) if byte >= 0xC0 else bytes([byte])
    return bytes(head) + bytes(data) + b"\x0c" + palette
palette = bytes((i * 37 + c * 91) & 0xFF for i in range(256) for c in range(3))
entries = [("pics/colormap.pcx", pcx(256, 4, bytes(range(256)) * 4, palette))]
for n in range(20):
    w, h = 24 + n, 8 + n
    entries.append(("pics/p%02d.pcx" % n, pcx(w, h, bytes((i * 7 + n) & 0xFF for i in range(w * h)), palette)))
for n in range(2000):
    w = h = 64
    offsets, levels, at = [], b"", 100
    for level in range(4):
        size = (w >> level) * (h >> level)
        offsets.append(at)
        levels += bytes((i * 13 + n + level * 50) & 0xFF for i in range(size))
        at += size
    header = field("b%d/t%04d" % (n // 100, n)) + struct.pack("<II4I", w, h, *offsets)
    header += field("b%d/t%04d" % (n // 100, (n + 1) % 2000) if n % 3 == 0 else "")
    header += struct.pack("<IIi", 1 << (n % 10), 1 << (n % 30), n - 1000)
    wal = header + levels + (b"tail" * (n % 4))
    open("wals/t%04d.wal" % n, "wb").write(wal)
    entries.append(("textures/b%d/t%04d.wal" % (n // 100, n), wal))
def pak(name, chosen):
    data, directory, at = b"", b"", 12
    for path, bytes_ in chosen:
        directory += path.encode().ljust(56, b"\0") + struct.pack("<II", at, len(bytes_))
        data += bytes_
        at += len(bytes_)
    open(name, "wb").write(b"PACK" + struct.pack("<II", at, len(directory)) + data + directory)
pak("q2.pak", entries)
pak("q2small.pak", entries[:221])
PY

echo "bench: wal: 2,000 WALs extracted with --mips and packed back" >&2
"$lumpkit" extract -q -f raw -o pakraw q2.pak pics/colormap.pcx >/dev/null
same=0
differ=0
for wal in wals/*.wal; do
    base=${wal%.wal}
    "$lumpkit" extract -q -f png --mips -p pakraw/pics/colormap.pcx -o "$base.dir" "$wal"
    "$lumpkit" pack -q "$base.dir" -o "$base.again.wal"
    if cmp -s "$wal" "$base.again.wal"; then same=$((same + 1)); else differ=$((differ + 1)); fi
    rm -rf "$base.dir" "$base.again.wal"
done
echo "WALs packed back byte for byte: $same of $((same + differ))"

"$lumpkit" extract -q -f raw -o raw q2.pak
"$lumpkit" pack -q --pak raw -o again.pak
"$lumpkit" extract -q -f raw -o raw2 again.pak
pcx_same=0
pcx_all=0
for file in raw/pics/*.pcx; do
    pcx_all=$((pcx_all + 1))
    cmp -s "$file" "raw2/${file#raw/}" && pcx_same=$((pcx_same + 1))
done
echo "PCX entries of the PAK extracted raw and packed back byte for byte: $pcx_same of $pcx_all"

if [ -x "$convert" ] && [ -d "$shared/corpus" ]; then
    read_same=0
    read_all=0
    for wad in "$shared"/corpus/*.wad; do
        name=$(basename "$wad" .wad)
        "$lumpkit" extract -q -f pcx --mips -o "pcx_$name" "$wad"
        "$lumpkit" extract -q -f png --mips -o "png_$name" "$wad"
        for file in "pcx_$name"/*.pcx; do
            read_all=$((read_all + 1))
            png="png_$name/$(basename "${file%.pcx}").png"
            if [ -f "$png" ] && cmp -s <("$convert" "$file" rgb:-) <("$convert" "$png" rgb:-); then
                read_same=$((read_same + 1))
            fi
        done
    done
    echo "PCX files written by lumpkit that ImageMagick reads with the PNG's pixels: $read_same of $read_all"
else
    echo "bench: wal: ImageMagick or the corpus is missing; the PCX reading is skipped" >&2
fi

"$lumpkit" extract -q -f png -o pngs q2.pak
(cd pngs && find . -name '*.png' | sort | tar -cf ../pngs.tar -T -)
echo "bench: wal: $rounds rounds of extract -f png of 2,000 WALs" >&2
declare -a lk tr
for ((round = 0; round < rounds; round++)); do
    rm -rf out tarout && mkdir tarout
    start=$EPOCHREALTIME
    (cd tarout && tar -xf ../pngs.tar)
    stop=$EPOCHREALTIME
    tr[round]=$((${stop/./} - ${start/./}))
    start=$EPOCHREALTIME
    "$lumpkit" extract -q -f png -o out q2.pak
    stop=$EPOCHREALTIME
    lk[round]=$((${stop/./} - ${start/./}))
done
t_tar=$(printf '%s\n' "${tr[@]}" | median)
t_kit=$(printf '%s\n' "${lk[@]}" | median)
big=$(/usr/bin/time -f %M "$lumpkit" extract -q -f png --force -o mem q2.pak 2>&1 >/dev/null | tail -n 1)
small=$(/usr/bin/time -f %M "$lumpkit" extract -q -f png --force -o mem2 q2small.pak 2>&1 >/dev/null | tail -n 1)
printf '\n| command | median | against tar | goal |\n|---|---|---|---|\n'
awk -v t="$t_tar" 'BEGIN { printf "| tar -xf of the 2,000 PNG files | %.4f s | 1.00x | - |\n", t / 1e6 }'
awk -v t="$t_kit" -v f="$t_tar" 'BEGIN { printf "| lumpkit extract -f png of the PAK | %.4f s | %.2fx | <= 1.30x |\n", t / 1e6, t / f }'
printf '\n| PAK | peak resident memory |\n|---|---|\n| 200 WALs | %s KiB |\n| 2,000 WALs | %s KiB |\n' "$small" "$big"
