#!/usr/bin/env bash
# Runs lumpex and lumpkit of two commits over the same inputs and says where
# anything they print or write differs: standard output, standard error, exit
# status and every file each run leaves behind, byte for byte. A change meant
# to move code without changing behaviour should report nothing.
#
#   tools/compare-builds.sh OLD [NEW]
#
# OLD and NEW are commits; without NEW, the work tree as it is now (committed
# or not) is the new side. Each side is built in a folder of its own under a
# temporary folder, which is removed at the end (KEEP=1 keeps it and prints
# where). The inputs are made once, by the old side: the demo's sample
# archive, a PAK and a WAD3 packed from them, two small maps (version 29 and
# 30, one texture kept in a WAD), a .map naming their textures, a few damaged
# archives; ../shared's corpus and texture folders join them when present.
# Every case runs in a fresh folder of its own with the binaries on PATH, so
# messages name the same programs and paths on both sides.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: tools/compare-builds.sh OLD [NEW]" >&2
    exit 2
fi
top=$(git rev-parse --show-toplevel)
old_rev=$(git -C "$top" rev-parse --verify "$1^{commit}")
new_rev=${2:+$(git -C "$top" rev-parse --verify "$2^{commit}")}
shared=$top/../shared
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

work=$(mktemp -d)
cleanup() {
    for tree in "$work"/src-*; do
        [ -d "$tree" ] && git -C "$top" worktree remove --force "$tree" >/dev/null 2>&1
    done
    if [ "${KEEP-}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Builds the programs of one side into $work/bin-SIDE.
build_side() {
    local side=$1 rev=$2 source
    if [ -n "$rev" ]; then
        source=$work/src-$side
        git -C "$top" worktree add --detach -q "$source" "$rev"
    else
        source=$top
    fi
    cmake -S "$source" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DLUMPEX_TESTS=OFF \
        >"$work/build-$side.log" 2>&1
    cmake --build "$work/build-$side" -j "$jobs" >>"$work/build-$side.log" 2>&1 ||
        { echo "the $side side does not build; see $work/build-$side.log" >&2; KEEP=1; exit 1; }
    mkdir -p "$work/bin-$side"
    cp "$work/build-$side/lumpex" "$work/build-$side/lumpkit" "$work/build-$side/tools/make_sample" \
        "$work/bin-$side/"
}
echo "building $old_rev and ${new_rev:-the work tree}"
build_side old "$old_rev"
build_side new "$new_rev"

# The inputs, made once by the old side and then only read.
in=$work/in
mkdir -p "$in"
(
    cd "$in"
    export PATH=$work/bin-old:$PATH
    make_sample sample.wad sample.pal
    lumpkit extract -q -f png -o sample-png sample.wad
    lumpkit extract -q -o sample-raw sample.wad
    lumpkit pack -q --pak -o sample.pak sample-raw
    lumpkit extract -q -f bmp -o sample-bmp sample.wad
    # Art as texture folders keep it: the prefixes of their names, _fbr,
    # names too long for a name field, an encoded name, a file pack skips.
    mkdir conv
    cp sample-png/CHECKER.png conv/star_water1.png
    cp sample-png/RAMP.png conv/plus_0button.png
    cp sample-png/CHECKER.png conv/light1_FBR.png
    cp sample-bmp/CHECKER.bmp conv/MINU_sky.bmp
    cp sample-png/RAMP.png conv/divd_slash_fbr.png
    cp sample-png/CHECKER.png conv/averyveryverylongname.png
    cp sample-png/CHECKER.png conv/%23hash.png
    cp sample-raw/PALETTE.lmp sample-raw/README.lmp sample-raw/TABLE.xxx conv/
    lumpkit pack -q -o tex.wad conv/*.png conv/*.bmp
    # Mip levels beside their level 0, with and without the Index.txt that
    # lists them, and a stray level whose level 0 is missing.
    lumpkit extract -q -f png --mips -o texmips tex.wad
    cp -r texmips texmips-bare && rm texmips-bare/Index.txt
    cp texmips/light1.mipmap2.png texmips-bare/stray.mipmap2.png
    cp texmips/light1.mipmap1.png texmips-bare/light1.mipmap1~1.png
    # An entry whose name is another's level file: that level is told apart.
    mkdir clash
    cp sample-png/CHECKER.png clash/a.png && cp sample-png/CHECKER.png clash/b.png
    printf 'BEGIN WAD2\r\n+ x.mipmap1 D #= a.png\r\n+ x D #= b.png\r\nEND WAD2\r\n' >clash/Index.txt
    lumpkit pack -q -o clash.wad clash
    # Index.txt files with odd lines, each in a folder of its own.
    odd() {
        mkdir "odd-$1"
        cp texmips/light1.png "odd-$1/W.png"
        cp sample-raw/PALETTE.lmp "odd-$1/"
        printf "$2" >"odd-$1/Index.txt"
    }
    odd unreadable 'BEGIN WAD2\r\n+ W D #= W.png\r\njunk\r\nEND WAD2\r\n'
    odd nopicture 'BEGIN WAD2\r\n+ PALETTE @ #= PALETTE.lmp\r\nEND WAD2\r\n'
    odd missing 'BEGIN WAD2\r\n+ W D #= W.png\r\n+ GONE D = GONE.mip\r\n+ GONE2 @ = sub/GONE2.lmp\r\nEND WAD2\r\n'
    odd unsafe 'BEGIN WAD2\r\n+ W D #= ../W.png\r\nEND WAD2\r\n'
    odd long 'BEGIN WAD2\r\n+ W0123456789abcdef D #= W.png\r\nEND WAD2\r\n'
    odd noblock 'BEGIN WAD2\r\n+ W D #= W.png\r\n'
    odd levels 'BEGIN WAD2\r\n+ W D #= W.png\r\n+ W D #= W.png\r\n+ W D = W.mipmap1.png\r\n+ W D #= W.mipmap2.png\r\n+ W D #= W.mipmap1.png\r\nEND WAD2\r\n'
    cp texmips/light1.mipmap1.png odd-levels/W.mipmap1.png
    cp texmips/light1.mipmap2.png odd-levels/W.mipmap2.png
    odd editor '\357\273\277BEGIN WAD2 \n\n+ PALETTE @ = PALETTE.lmp\n+ W D #= W.png\nEND WAD2'
    odd wad3 'BEGIN WAD3\r\n+ W C #= W.png\r\n+ W C #= W.mipmap1~1.png\r\nEND WAD3\r\n'
    cp texmips/light1.mipmap1.png odd-wad3/W.mipmap1~1.png
    if [ -d "$shared/corpus" ]; then
        cp "$shared"/corpus/*.wad .
        mkdir -p nest/maps
        cp "$shared"/corpus/gfx.wad nest/ && cp "$shared"/corpus/base.wad nest/maps/
        lumpkit pack -q --pak -o nest.pak nest
    fi
    if [ -d "$shared/texture-src" ]; then
        for folder in "$shared"/texture-src/lq_*; do
            ln -s "$folder" "$(basename "$folder")"
        done
        lumpkit pack -q --wad3 -o utility3.wad "$shared"/texture-src/lq_utility/*.png
    fi
    # Damaged copies: cut short, a directory past the end, a count of zero.
    head -c 100 sample.wad >short.wad
    cp sample.wad farout.wad && printf '\377\377\377\177' | dd of=farout.wad bs=1 seek=8 conv=notrunc status=none
    cp sample.pak short.pak && truncate -s 30 short.pak
    python3 - <<'PY'
import struct

def texture(name, w, h, seed, external=False, palette=False):
    head = name.encode().ljust(16, b"\0") + struct.pack("<II", w, h)
    if external:
        return head + struct.pack("<4I", 0, 0, 0, 0)
    sizes = [w * h >> (2 * i) for i in range(4)]
    offsets, at = [], 40
    for s in sizes:
        offsets.append(at)
        at += s
    pixels = bytes((seed + i * 7) % 256 for i in range(sum(sizes)))
    if palette:
        pixels += struct.pack("<H", 256) + bytes((i * 5 + seed) % 256 for i in range(768)) + b"\0\0"
    return head + struct.pack("<4I", *offsets) + pixels

def bsp(version, entities, textures):
    lump = struct.pack("<I", len(textures))
    at = 4 + 4 * len(textures)
    for t in textures:
        lump += struct.pack("<i", at)
        at += len(t)
    lump += b"".join(textures)
    body = entities + b"\0"
    header_size = 4 + 15 * 8
    lumps = [(header_size, len(body)), (0, 0), (header_size + len(body), len(lump))]
    lumps += [(0, 0)] * 12
    head = struct.pack("<i", version) + b"".join(struct.pack("<ii", o, l) for o, l in lumps)
    return head + body + lump

world = b'{\n"classname" "worldspawn"\n"wad" "sample3.wad;missing.wad"\n}\n'
with open("map29.bsp", "wb") as f:
    f.write(bsp(29, world, [texture("stone1", 16, 16, 3), texture("+0lava", 32, 16, 9)]))
with open("map30.bsp", "wb") as f:
    f.write(bsp(30, world, [texture("clip", 64, 64, 0, True), texture("{grate", 16, 32, 5, palette=True)]))
def wad2(entries):
    body, directory, at = b"", b"", 12
    for name, kind, data in entries:
        directory += struct.pack("<IIIcBxx", at, len(data), len(data), kind, 0)
        directory += name.ljust(16, b"\0")
        body += data
        at += len(data)
    return b"WAD2" + struct.pack("<II", len(entries), at) + body + directory

# Names and types that an index line cannot hold as they are: line breaks,
# a type byte of 0.
with open("oddnames.wad", "wb") as f:
    f.write(wad2([(b"PALETTE", b"@", bytes(i % 256 for i in range(768))),
                  (b"a\nb", b"B", struct.pack("<II", 2, 2) + b"\1\2\3\4"),
                  (b"Z", b"\0", b"zero"),
                  (b"c\rd", b"@", b"cr"),
                  (b"ln", b"\n", b"lf")]))
with open("room.map", "w") as f:
    f.write('{\n"classname" "worldspawn"\n"wad" "utility3.wad"\n')
    f.write("{\n")
    for name in ["clip", "hint", "skip", "nothere"]:
        f.write("( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) %s 0 0 0 1 1\n" % name)
    f.write("}\n}\n")
PY
    # Palettes from every source: a PAK whose gfx/palette.lmp colours a WAD
    # without a palette of its own, a map and a WAD3 inside it, PCX pictures.
    lumpkit extract -q -f pcx -o sample-pcx sample.wad
    mkdir -p palpak/gfx palpak/maps palpak/pics
    cp sample-raw/PALETTE.lmp palpak/gfx/palette.lmp
    cp sample-pcx/CHECKER.pcx palpak/pics/colormap.pcx
    cp tex.wad palpak/gfx/ && cp map30.bsp map29.bsp palpak/maps/
    if [ -f utility3.wad ]; then cp utility3.wad palpak/gfx/; fi
    lumpkit pack -q --pak -o palpak.pak palpak
    # Sprites of every kind and a Quake 2 texture, alone, cut short, and
    # inside a PAK whose pics/colormap.pcx colours the texture.
    lumpkit pack -q --sprite q1 -o q1.spr sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --sprite hl --interval 0.1 -o hl.spr sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --sprite 32 -o rgba.spr sample-png/CHECKER.png
    lumpkit pack -q --sprite hl --format index_alpha -o ia.spr sample-png/CHECKER.png
    lumpkit pack -q --wal -p sample.pal -o tex.wal sample-png/CHECKER.png
    head -c 2000 q1.spr >short.spr
    head -c 4300 tex.wal >short.wal
    mkdir -p q2pak/pics q2pak/textures q2pak/progs
    cp sample-pcx/CHECKER.pcx q2pak/pics/colormap.pcx
    cp tex.wal short.wal q2pak/textures/ && cp q1.spr hl.spr rgba.spr q2pak/progs/
    lumpkit pack -q --pak -o q2pak.pak q2pak
) >"$work/inputs.log" 2>&1 || { echo "making the inputs failed; see $work/inputs.log" >&2; KEEP=1; exit 1; }

# One case a line: a name, then the command, run by bash in a fresh folder
# with the inputs at $IN. A command that writes beside its archive copies it
# in first.
cases=$work/cases
{
    echo "lumpex-help|lumpex -h"
    echo "lumpex-none|lumpex"
    echo "lumpex-missing|lumpex nothere.wad"
    echo "lumpkit-help|lumpkit --help"
    for c in list check extract sheet pack collect replace; do
        echo "lumpkit-$c-help|lumpkit $c --help"
        echo "lumpkit-$c-bare|lumpkit $c"
    done
    for wad in sample short farout oddnames b_explob base gfx lights misc; do
        [ -f "$in/$wad.wad" ] || continue
        echo "lumpex-v-$wad|lumpex -v \$IN/$wad.wad"
        echo "lumpex-x-$wad|cp \$IN/$wad.wad . && lumpex $wad.wad"
        echo "lumpex-c-$wad|lumpex -c -d out \$IN/$wad.wad"
        echo "lumpex-some-$wad|lumpex -c -d out \$IN/$wad.wad PALETTE CONCHARS nothere"
    done
    for archive in sample.wad short.wad farout.wad oddnames.wad tex.wad clash.wad sample.pak short.pak nest.pak nest.pak:gfx.wad \
        b_explob.wad base.wad gfx.wad lights.wad misc.wad utility3.wad map29.bsp map30.bsp; do
        file=${archive%%:*}
        [ -f "$in/$file" ] || continue
        name=${archive//[:\/]/-}
        echo "list-$name|lumpkit list \$IN/$archive"
        echo "json-$name|lumpkit list --json \$IN/$archive"
        echo "check-$name|lumpkit check \$IN/$archive"
        echo "strict-$name|lumpkit check --strict \$IN/$archive"
        for format in raw png bmp; do
            echo "extract-$format-$name|lumpkit extract -j 3 -f $format -o out \$IN/$archive"
        done
        echo "mips-$name|lumpkit extract -f png --mips -p quake -o out \$IN/$archive"
        echo "default-$name|cp \$IN/$file . && lumpkit extract -q $archive"
        echo "sheet-$name|lumpkit sheet -o s.png \$IN/$archive"
        echo "sheet-small-$name|lumpkit sheet --cell 32 --columns 3 --filter '*a*' -o s.png \$IN/$archive"
    done
    for archive in palpak.pak palpak.pak:gfx/tex.wad palpak.pak:gfx/utility3.wad palpak.pak:maps/map30.bsp \
        palpak.pak:maps/map29.bsp; do
        name=${archive//[:\/]/-}
        echo "pal-extract-$name|lumpkit extract -f png --mips -o out \$IN/$archive"
        echo "pal-sheet-$name|lumpkit sheet -o s.png \$IN/$archive"
    done
    for palette in quake sample.pal sample.wad sample.pak palpak.pak palpak.pak:gfx/palette.lmp \
        palpak.pak:pics/colormap.pcx palpak.pak:gfx/tex.wad palpak.pak:nothere short.pak:x \
        sample-pcx/CHECKER.pcx nothere.pal sample-raw; do
        name=${palette//[:\/]/-}
        [ "$palette" = quake ] || palette=\$IN/$palette
        echo "p-extract-$name|lumpkit extract -f png -p $palette -o out \$IN/sample.wad"
        echo "p-raw-$name|lumpkit extract -p $palette -o out \$IN/palpak.pak:gfx/tex.wad"
        echo "p-sheet-$name|lumpkit sheet -p $palette -o s.png \$IN/palpak.pak:gfx/tex.wad"
        echo "p-paths-$name|lumpkit extract -f png -p $palette -o out \$IN/palpak.pak"
        echo "p-pack-$name|lumpkit pack -p $palette -o back.wad \$IN/sample-png"
    done
    for archive in q1.spr hl.spr rgba.spr ia.spr short.spr tex.wal short.wal q2pak.pak \
        q2pak.pak:progs/q1.spr q2pak.pak:progs/hl.spr q2pak.pak:progs/rgba.spr \
        q2pak.pak:textures/tex.wal q2pak.pak:textures/short.wal; do
        file=${archive%%:*}
        name=${archive//[:\/]/-}
        for format in raw png bmp pcx; do
            echo "x-$format-$name|lumpkit extract -j 3 -f $format -o out \$IN/$archive"
        done
        echo "x-mips-$name|lumpkit extract -f png --mips -o out \$IN/$archive"
        echo "x-bmips-$name|lumpkit extract -f bmp --mips -p \$IN/sample.pal -o out \$IN/$archive"
        echo "x-quake-$name|lumpkit extract -f png -p quake -o out \$IN/$archive"
        echo "x-badpal-$name|lumpkit extract -f png -p \$IN/sample.wad -o out \$IN/$archive"
        echo "x-names-$name|lumpkit extract -f png -p quake -o out \$IN/$archive 000.0 nothere"
        echo "x-some-$name|lumpkit extract -f png -p quake -o out \$IN/$archive 001.0"
        echo "x-again-$name|lumpkit extract -q -f png -p quake -o out \$IN/$archive; lumpkit extract -f png -p quake -o out \$IN/$archive; lumpkit extract --force -f png -p quake -o out \$IN/$archive"
        echo "x-default-$name|cp \$IN/$file . && lumpkit extract -f png -p quake $archive"
        echo "x-sheet-$name|lumpkit sheet -p quake -o s.png \$IN/$archive"
    done
    echo "x-inway-spr|mkdir -p out/000.0.png && lumpkit extract --force -f png -o out \$IN/q1.spr"
    echo "x-inway-wal|mkdir -p out/Wal.txt && lumpkit extract --force -f png -p quake -o out \$IN/tex.wal"
    echo "x-self-wal|cp \$IN/tex.wal Wal.txt && lumpkit extract -f png -p quake -o . Wal.txt"
    echo "p-quake-bare|lumpkit extract -f png -p quake -o out \$IN/sample.wad; lumpkit pack -p quake -o back.wad \$IN/sample-png"
    echo "pack-raw|lumpkit pack -o back.wad \$IN/sample-raw"
    echo "pack-png|lumpkit pack -o back.wad \$IN/sample-png"
    echo "pack-pak|lumpkit pack --pak -o back.pak \$IN/sample-raw"
    # PAKs from folders made in the case: paths read back through the name
    # mapping, every refusal, links and pipes, extraction's record of
    # converted pictures, and the round trips.
    cat <<'CASES'
pak-refused|mkdir -p t/.%2E t/a/b && echo 1 >t/.%2E/x && echo 2 >'t/#x' && echo 3 >'t/*x' && echo 4 >t/%00 && echo 5 >t/a/%00 && echo 6 >t/a/b/$(printf '%060d' 0) && lumpkit pack --pak -o t.pak t
pak-mapped|mkdir -p t/gfx t/%63on && echo 1 >t/%63on/x && echo 2 >'t/gfx/#lava.lmp' && echo 3 >t/a%2E && echo 4 >t/%2E && lumpkit pack --pak -o t.pak t && lumpkit list t.pak
pak-exact55|mkdir t && echo 1 >t/$(printf '%055d' 0) && echo 2 >t/$(printf '%056d' 0) && lumpkit pack --pak -o t.pak t; lumpkit pack --pak -o u.pak t/$(printf '%055d' 0) 2>&1; rm t/$(printf '%056d' 0) && lumpkit pack --pak -o t.pak t && lumpkit list t.pak
pak-link|mkdir t && echo 1 >t/a && ln -s a t/b && lumpkit pack --pak -o t.pak t
pak-pipe|mkdir t && echo 1 >t/a && mkfifo t/p && lumpkit pack --pak -o t.pak t; rm t/p; lumpkit list t.pak
pak-empty|mkdir t && lumpkit pack --pak -o t.pak t
pak-empty-files|mkdir t && : >t/a && : >t/b && lumpkit pack --pak -o t.pak t && lumpkit list t.pak
pak-converted|mkdir -p t/gfx && printf '\002\0\0\0\002\0\0\0abcd' >t/gfx/pic.lmp && echo 1 >t/gfx/other.lmp && lumpkit pack --pak -o t.pak t && lumpkit extract -f png -o x t.pak && lumpkit pack --pak -o back.pak x; lumpkit extract -o y t.pak && lumpkit pack --pak -o back.pak y && cmp t.pak back.pak
pak-record-bad|mkdir t && echo nope >t/%pictures.txt && echo 1 >t/a && lumpkit pack --pak -o t.pak t
pak-record-line|mkdir t && printf 'lumpkit: pictures converted from lumps\nonly\n' >t/%pictures.txt && echo 1 >t/a && lumpkit pack --pak -o t.pak t
pak-record-other|mkdir t && printf 'lumpkit: pictures converted from lumps\ngfx/none.png\tgfx/none.lmp\n' >t/%pictures.txt && echo 1 >t/a && lumpkit pack -v --pak -o t.pak t && lumpkit list t.pak
pak-exists|echo old >t.pak && mkdir t && echo 1 >t/a && lumpkit pack --pak -o t.pak t; cat t.pak; lumpkit pack --force --pak -o t.pak t && lumpkit list t.pak
pak-inside|mkdir t && echo 1 >t/a && lumpkit pack --pak -o t/t.pak t && lumpkit pack --force --pak -o t/t.pak t && lumpkit list t/t.pak
pak-nest|lumpkit pack -q --pak -o n.pak $IN/nest 2>&1; lumpkit extract -o n n.pak && lumpkit pack --pak -o m.pak n && cmp n.pak m.pak
pak-sample|lumpkit extract -o s $IN/sample.pak && lumpkit pack --pak -o s.pak s && cmp s.pak $IN/sample.pak
CASES
    echo "pack-exists|cp \$IN/sample.wad back.wad && lumpkit pack -o back.wad \$IN/sample-raw"
    echo "pack-force|cp \$IN/sample.wad back.wad && lumpkit pack --force -o back.wad \$IN/sample-raw"
    for folder in conv texmips texmips-bare clash odd-unreadable odd-nopicture odd-missing \
        odd-unsafe odd-long odd-noblock odd-levels odd-editor odd-wad3; do
        echo "pack-$folder|lumpkit pack -o back.wad \$IN/$folder"
    done
    echo "pack-conv-literal|lumpkit pack --literal-names -o back.wad \$IN/conv"
    echo "pack-conv-wad3|lumpkit pack --wad3 -v -o back.wad \$IN/conv"
    echo "pack-conv-files|lumpkit pack -o back.wad \$IN/conv/*"
    echo "pack-mips-files|lumpkit pack -o back.wad \$IN/texmips-bare/*.png"
    echo "pack-mips-wad3|lumpkit pack --wad3 -o back.wad \$IN/texmips-bare"
    echo "pack-raw-wad3|lumpkit pack --wad3 -o back.wad \$IN/sample-raw/*.lmp \$IN/sample-raw/*.pic"
    echo "lint-conv|lumpkit lint \$IN/conv"
    echo "lint-mips|lumpkit lint \$IN/texmips-bare"
    echo "lint-files|lumpkit lint \$IN/conv/*.png"
    for folder in lq_dev lq_liquidsky lq_palette lq_utility; do
        [ -e "$in/$folder" ] || continue
        echo "art-$folder|lumpkit pack -v -o art.wad \$IN/$folder/*.png"
        echo "art1-$folder|lumpkit pack -j 1 --fullbright all --dither fs -o art.wad \$IN/$folder/*.png"
        echo "art3-$folder|lumpkit pack --wad3 -o art.wad \$IN/$folder/*.png"
        echo "artdir-$folder|lumpkit pack --literal-names -o art.wad \$IN/$folder"
    done
    echo "collect-map|cp \$IN/room.map \$IN/utility3.wad . && lumpkit collect room.map"
    echo "collect-w|lumpkit collect -w \$IN/utility3.wad -o got.wad \$IN/room.map"
    echo "collect-bsp|lumpkit collect -w \$IN/utility3.wad -o got.wad \$IN/map30.bsp"
    echo "replace-29|lumpkit replace -o new.bsp \$IN/map29.bsp \$IN/sample.wad"
    echo "replace-30|lumpkit replace --embed -o new.bsp \$IN/map30.bsp \$IN/utility3.wad"
    echo "replace-30w|lumpkit replace -o new.bsp \$IN/map30.bsp \$IN/utility3.wad \$IN/nest.pak:gfx.wad"
} >"$cases"

run_side() {
    local side=$1 name command folder
    while IFS='|' read -r name command; do
        folder=$work/out-$side/$name
        mkdir -p "$folder/run"
        (
            cd "$folder/run"
            export PATH=$work/bin-$side:$PATH IN=../../../in
            code=0
            bash -c "$command" >../stdout 2>../stderr </dev/null || code=$?
            echo "$code" >../status
        )
    done <"$cases"
}
echo "running $(wc -l <"$cases") cases on each side"
run_side old
run_side new

if diff -r "$work/out-old" "$work/out-new" >"$work/diff" 2>&1; then
    echo "no difference in $(wc -l <"$cases") cases"
else
    echo "differences:"
    sed -n 1,200p "$work/diff"
    KEEP=1
    exit 1
fi
