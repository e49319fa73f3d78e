#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets into OUT/<target>/: small valid
# archives, picture lumps and path texts, built byte by byte here so that the
# seeds need nothing but bash.
#
#   fuzz/make_corpus.sh OUT
set -euo pipefail
out=${1:?usage: make_corpus.sh OUT}

# Bytes from a list of numbers 0..255.
bytes() {
    local b e
    for b in "$@"; do
        printf -v e '\\x%02x' "$b"
        printf "$e"
    done
}
le32() {
    bytes $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}
zeros() { head -c "$1" /dev/zero; }
# count bytes of a repeating ramp, so pixels differ from their neighbours
# (the pattern repeats every 256 bytes).
ramp() {
    local i period=()
    for ((i = 0; i < 256; i++)); do period+=($(((i * 7 + ${2:-0}) & 255))); done
    local one
    one=$(mktemp)
    bytes "${period[@]}" >"$one"
    for ((i = 0; i < ($1 + 255) / 256; i++)); do cat "$one"; done | head -c "$1"
    rm -f "$one"
}

# An archive from lumps given as NAME TYPE FILE triples: header, data back to
# back, then the directory.
archive() {
    local data dir offset name type file size
    data=$(mktemp) dir=$(mktemp)
    offset=12
    while [ $# -gt 0 ]; do
        name=$1 type=$2 file=$3
        shift 3
        size=$(stat -c %s "$file")
        cat "$file" >>"$data"
        { le32 "$offset"; le32 "$size"; le32 "$size"; printf %s "$type"; zeros 3
          printf %s "${name:0:16}"; zeros $((16 - ${#name} < 0 ? 0 : 16 - ${#name})); } >>"$dir"
        offset=$((offset + size))
    done
    { printf WAD2; le32 $(($(stat -c %s "$dir") / 32)); le32 "$offset"; cat "$data" "$dir"; }
    rm -f "$data" "$dir"
}

lumps=$(mktemp -d)
trap 'rm -rf "$lumps"' EXIT
ramp 768 >"$lumps/palette"
{ le32 4; le32 3; ramp 12 5; } >"$lumps/pic4x3"
{ le32 5; le32 1; ramp 5 9; } >"$lumps/pic5x1"
printf 'console text\n' >"$lumps/text"
: >"$lumps/empty"
ramp 16384 1 >"$lumps/conchars"

mkdir -p "$out"/fuzz_directory "$out"/fuzz_unpack "$out"/fuzz_picture "$out"/fuzz_path

d=$out/fuzz_directory
archive TEXT @ "$lumps/text" >"$d/one"
archive PALETTE @ "$lumps/palette" LOGO B "$lumps/pic4x3" ABCDEFGHIJKLMNOP Q "$lumps/text" >"$d/three"
# the name sought comes after the last zero byte
{ archive PALETTE @ "$lumps/text" DUP @ "$lumps/empty" dup @ "$lumps/text"; bytes 0; printf dup; } >"$d/search"
# an archive at base 5 inside the input; the last byte names the base
{ printf JUNK!; archive TEXT @ "$lumps/text"; bytes 5; } >"$d/based"

u=$out/fuzz_unpack
# the last byte holds the options: 1 converts, 2 selects one entry, 4 prints,
# 8 moves the archive to base 7
{ archive PALETTE @ "$lumps/palette" LOGO B "$lumps/pic4x3" BAR B "$lumps/pic5x1" \
          TEXT Q "$lumps/text" EMPTY @ "$lumps/empty"; bytes 5; } >"$u/convert"
{ archive PALETTE @ "$lumps/palette" CONCHARS E "$lumps/conchars"; bytes 13; } >"$u/conchars"
{ archive 'sub/deep\name' @ "$lumps/text" ABCDEFGHIJKLMNOP B "$lumps/pic5x1" x E "$lumps/text"; bytes 4; } >"$u/raw"
{ archive A @ "$lumps/text" B @ "$lumps/text" C @ "$lumps/text"; bytes 1 6; } >"$u/select"

p=$out/fuzz_picture
# a 16-bit width and height for the headerless reader, then the lump
{ bytes 4 0 3 0; cat "$lumps/pic4x3"; } >"$p/sized"
{ bytes 1 0 1 0; cat "$lumps/palette"; } >"$p/palette"
{ bytes 5 0 2 0; ramp 10 3; } >"$p/raw"
{ bytes 0 0 0 0; le32 65535; le32 1; } >"$p/wide_cut"

t=$out/fuzz_path
# a name, the old extension and the new one, split by zero bytes
i=0
for text in 'gfx.wad' 'maps\e1.wad' 'a/b\c.lmp' './pak' 'x.d/f' 'a//b/f' '\top\f' 'name.' \
            'a.b.cdef' 'pak0.wad2' '..\ab' 'sub/dir/' 'c:\x\f'; do
    printf %s "$text" >"$t/name$i"
    i=$((i + 1))
done
{ printf 'maps\\e1.wad'; bytes 0; printf WAD; bytes 0; printf bmp; } >"$t/change"
{ printf 'e1.'; bytes 0; bytes 0; printf dir; } >"$t/empty_old"
