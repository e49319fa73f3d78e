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
with open("unsound.wad", "wb") as f:
    f.write(wad2([(b"stone1", b"D", b"junk"), (b"+0LAVA", b"D", b"junk too")]))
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
    # Quake 2 textures: a folder of them, a PAK, and damaged ones beside.
    lumpkit pack -q --wal -p sample.pal -o walq sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --wal -p sample.pal -o walq.pak sample-png/CHECKER.png sample-png/RAMP.png
    cp -r walq walbad && printf 'junk' >walbad/junk.wal && cp sample.wad walbad/wad.wal
    mkdir -p walbad/sub && cp walq/RAMP.wal walbad/sub/
    lumpkit pack -q --pak -o walbad.pak walbad
    # A map's textures as art and as a WAD: the same names and sides.
    lumpkit extract -q -f png -o map29-png map29.bsp
    lumpkit pack -q -o map29.wad map29-png
    cp sample-png/CHECKER.png stone1.png && lumpkit pack -q -o sides.wad stone1.png
    # Sprites of each kind and Quake 2 textures, the folders extract makes of
    # them, a frame too large for Half-Life and a folder of art for --wal.
    python3 - <<'PY'
import struct, zlib
def png(path, width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes(rgba(x, y)) for x in range(width)) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
png("big.png", 520, 16, lambda x, y: (x % 256, y * 16, 200, 255 if x % 3 else 64))
png("glow.png", 32, 32, lambda x, y: (250, 120, 30, (x * 8) % 256))
PY
    lumpkit pack -q --sprite q1 -o q1.spr sample-png/CHECKER.png sample-png/RING.png
    lumpkit pack -q --sprite hl --interval 0.1 -o hl.spr sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --sprite hl --format index_alpha -o hlia.spr glow.png sample-png/RING.png
    lumpkit pack -q --sprite 32 -o rgba.spr sample-png/RING.png glow.png
    for s in q1 hl hlia rgba; do
        lumpkit extract -q -o spr-$s $s.spr
        lumpkit extract -q -f png -o sprpng-$s $s.spr
    done
    lumpkit pack -q --wal -p sample.pal -o checker.wal sample-png/CHECKER.png
    lumpkit extract -q -f png -p sample.pal -o wal-checker checker.wal
    lumpkit extract -q -f png --mips -p sample.pal -o walmips-checker checker.wal
    mkdir -p walart/sub
    cp sample-png/CHECKER.png walart/stone.png && cp sample-png/RAMP.png walart/sub/ramp.png
    cp walmips-checker/checker.mipmap1.png walart/stone.mipmap1.png
    cp sample-raw/README.lmp walart/ && cp -r wal-checker walart/desc
    # Sprites of every kind and a Quake 2 texture, alone, cut short, and
    # inside a PAK whose pics/colormap.pcx colours the texture.
    lumpkit pack -q --sprite q1 -o xq1.spr sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --sprite hl --interval 0.1 -o xhl.spr sample-png/CHECKER.png sample-png/RAMP.png
    lumpkit pack -q --sprite 32 -o xrgba.spr sample-png/CHECKER.png
    lumpkit pack -q --sprite hl --format index_alpha -o xia.spr sample-png/CHECKER.png
    lumpkit pack -q --wal -p sample.pal -o xtex.wal sample-png/CHECKER.png
    head -c 2000 xq1.spr >xshort.spr
    head -c 4300 xtex.wal >xshort.wal
    mkdir -p q2pak/pics q2pak/textures q2pak/progs
    cp sample-pcx/CHECKER.pcx q2pak/pics/colormap.pcx
    cp xtex.wal xshort.wal q2pak/textures/ && cp xq1.spr xhl.spr xrgba.spr q2pak/progs/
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
    for c in list check extract sheet pack collect replace lint find; do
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
    for archive in xq1.spr xhl.spr xrgba.spr xia.spr xshort.spr xtex.wal xshort.wal q2pak.pak \
        q2pak.pak:progs/xq1.spr q2pak.pak:progs/xhl.spr q2pak.pak:progs/xrgba.spr \
        q2pak.pak:textures/xtex.wal q2pak.pak:textures/xshort.wal; do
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
    echo "x-inway-spr|mkdir -p out/000.0.png && lumpkit extract --force -f png -o out \$IN/xq1.spr"
    echo "x-inway-wal|mkdir -p out/Wal.txt && lumpkit extract --force -f png -p quake -o out \$IN/xtex.wal"
    echo "x-self-wal|cp \$IN/xtex.wal Wal.txt && lumpkit extract -f png -p quake -o . Wal.txt"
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
    # Sprites: each kind from frames, cut from sheets, every option and
    # refusal; the folders extract made packed back, edited and damaged.
    cat <<'CASES'
spr-q1|lumpkit pack --sprite q1 -o a.spr $IN/sample-png/CHECKER.png $IN/sample-png/RING.png && lumpkit list a.spr
spr-q1-opts|lumpkit pack --sprite q1 --type oriented --origin 3,-4 --interval 0.25 --sync --dither fs --fullbright all -p $IN/sample.pal -o a.spr $IN/sample-png/CHECKER.png $IN/glow.png && lumpkit list a.spr
spr-q1-indexed|lumpkit pack --sprite q1 -o a.spr $IN/sample-png/CHECKER.png $IN/sample-png/CONCHARS.png
spr-hl|lumpkit pack --sprite hl --type facing_upright --format additive -o a.spr $IN/sample-png/CHECKER.png $IN/sample-png/RAMP.png $IN/glow.png
spr-hl-one|lumpkit pack --sprite hl --format alpha_test -o a.spr $IN/glow.png
spr-hl-p|lumpkit pack --sprite hl -p $IN/sample.pal --format alpha_test -o a.spr $IN/sample-png/CHECKER.png $IN/glow.png
spr-hl-ia|lumpkit pack --sprite hl --format index_alpha -o a.spr $IN/glow.png $IN/sample-png/RING.png; lumpkit pack --sprite hl --format index_alpha -o b.spr $IN/sample-png/RAMP.png
spr-hl-big|lumpkit pack --sprite hl --cells 1x1 -o a.spr $IN/big.png $IN/big.png
spr-32|lumpkit pack --sprite 32 --cells 2x2 --interval 1e-1 -o a.spr $IN/sample-png/CHECKER.png && lumpkit list a.spr
spr-cells|lumpkit pack --sprite q1 --cells ' 4 X 2 ' -o a.spr $IN/sample-png/RAMP.png && lumpkit list a.spr
spr-cells-uneven|lumpkit pack --sprite q1 --cells 3x3 -o a.spr $IN/sample-png/CHECKER.png
spr-bad-options|for o in '--type upright' '--format additive' '--sprite hl --format glow' '--origin 1' '--origin 1,' '--origin ,1' '--origin x,y' '--interval 0' '--interval -1' '--interval nan' '--interval 1s' '--cells 0x2' '--cells 2' '--cells x2' '--cells 2x' '-p quake --sprite 32' '-p quake --sprite hl --format index_alpha' '--pak' '--wad3'; do lumpkit pack --sprite q1 $o -o a.spr $IN/glow.png; echo "status $?"; done
spr-bad-files|lumpkit pack --sprite q1 -o a.spr; echo $?; lumpkit pack --sprite q1 $IN/glow.png; echo $?; lumpkit pack --sprite q1 -o a.spr $IN/nothere.png; echo $?; lumpkit pack --sprite q1 -o a.spr $IN/sample-raw; echo $?; lumpkit pack --sprite q1 -o a.spr $IN/spr-q1; echo $?; lumpkit pack --sprite q1 -o a.spr $IN/sample-raw/README.lmp; echo $?; mkdir d && lumpkit pack --sprite q1 -o a.spr d; echo $?; lumpkit pack --sprite q1 -o a.spr $IN/glow.png $IN/sample-png; echo $?
spr-exists|echo old >a.spr && lumpkit pack --sprite q1 -o a.spr $IN/glow.png; cat a.spr; lumpkit pack --force --sprite q1 -o a.spr $IN/glow.png && lumpkit list a.spr
spr-dir-back|for s in q1 hl hlia rgba; do lumpkit pack -o $s.spr $IN/spr-$s && cmp $s.spr $IN/$s.spr; lumpkit pack -o p$s.spr $IN/sprpng-$s && cmp p$s.spr $IN/$s.spr; done
spr-dir-default|cp -r $IN/spr-q1 q1.dir && cp -r $IN/spr-hl hl && lumpkit pack q1.dir && lumpkit pack hl && cmp q1.spr $IN/q1.spr && cmp hl.spr $IN/hl.spr; lumpkit pack .; echo $?
spr-dir-p|lumpkit pack -p $IN/sample.pal -o a.spr $IN/sprpng-q1; lumpkit pack -p $IN/nothere.pal -o b.spr $IN/sprpng-q1; echo $?
spr-dir-options|for o in --type=oriented --format=additive --origin=1,1 --interval=1 --sync --cells=2x2; do lumpkit pack $o -o a.spr $IN/spr-q1; echo "status $?"; done
spr-dir-edited|cp -r $IN/sprpng-q1 e && cp $IN/glow.png e/001.0.png && lumpkit pack -o a.spr e; cp $IN/sample-png/RING.png e/001.0.png && lumpkit pack -o a.spr e && cp -r $IN/sprpng-hl h && cp $IN/sample-png/RAMP.png h/000.1.png && lumpkit pack -o b.spr h; cp -r $IN/sprpng-hlia i && cp $IN/sample-png/RING.png i/001.0.png && lumpkit pack -o c.spr i; lumpkit list a.spr c.spr
spr-dir-damaged|cp -r $IN/spr-q1 a && rm a/001.0.raw && lumpkit pack -o a.spr a; cp -r $IN/spr-q1 b && head -c 10 $IN/spr-q1/001.0.raw >b/001.0.raw && lumpkit pack -o b.spr b; cp -r $IN/spr-hl c && head -c 30 $IN/spr-hl/palette.lmp >c/palette.lmp && lumpkit pack -o c.spr c; cp -r $IN/spr-q1 d && sed -i 's/^frames 2/frames 3/' d/Sprite.txt && lumpkit pack -o d.spr d; cp -r $IN/spr-q1 e && sed -i 's/^version 1/version 9/' e/Sprite.txt && lumpkit pack -o e.spr e; cp -r $IN/sprpng-q1 f && cp $IN/sample-png/CHECKER.png f/001.0.png && lumpkit pack -o f.spr f; cp -r $IN/spr-q1 g && ln -sf 000.0.raw g/001.0.raw && lumpkit pack -o g.spr g; cp -r $IN/spr-q1 h && rm h/001.0.raw && mkdir h/001.0.raw && lumpkit pack -o h.spr h; cp -r $IN/spr-q1 i && sed -i 's/ 64 64 / 0 64 /' i/Sprite.txt && lumpkit pack -o i.spr i; cp -r $IN/sprpng-q1 j && echo no >j/000.0.png && lumpkit pack -o j.spr j; ls
CASES
    # Quake 2 textures: pictures, folders of art and described folders into a
    # folder, one file and a PAK; every option and refusal.
    cat <<'CASES'
wal-file|lumpkit pack --wal -p $IN/sample.pal -o a.wal $IN/sample-png/CHECKER.png && cmp a.wal $IN/checker.wal
wal-opts|lumpkit pack --wal -p $IN/sample.pal --dither fs --flags LIGHT,WARP --contents 'WATER,MIST' --value 0x7f --next other -o a.wal $IN/glow.png && lumpkit list a.wal
wal-numbers|lumpkit pack --wal -p $IN/sample.pal --flags 17 --contents 0x20 --value -5 -o out $IN/glow.png && lumpkit list out/glow.wal
wal-dir|lumpkit pack --wal -p $IN/sample.pal -o out $IN/walart && find out | sort && lumpkit list out/desc.wal
wal-pak|lumpkit pack --wal -p $IN/sample.pal -o a.pak $IN/walart $IN/glow.png && lumpkit list a.pak
wal-indexed|lumpkit pack --wal -p quake -o out $IN/sample-png/CHECKER.png $IN/sample-png/CONCHARS.png
wal-desc|lumpkit pack -p $IN/sample.pal -o a.wal $IN/wal-checker && cmp a.wal $IN/checker.wal; lumpkit pack -o b.wal $IN/walmips-checker && cmp b.wal $IN/checker.wal; lumpkit pack --wal -o c.pak $IN/wal-checker $IN/walmips-checker; lumpkit pack --wal -p $IN/sample.pal -o d.pak $IN/wal-checker $IN/walmips-checker; lumpkit pack --wal -p $IN/sample.pal -o e.pak $IN/wal-checker $IN/glow.png && lumpkit list e.pak
wal-desc-edited|cp -r $IN/wal-checker e && cp $IN/glow.png e/checker.png && lumpkit pack -p $IN/sample.pal -o a.wal e; lumpkit pack -o b.wal e; cp -r $IN/walmips-checker f && cp $IN/sample-png/RAMP.png f/checker.png && lumpkit pack -p $IN/sample.pal -o c.wal f; cp -r $IN/walmips-checker g && cp $IN/glow.png g/checker.mipmap1.png && lumpkit pack -p $IN/sample.pal -o d.wal g; cp -r $IN/wal-checker h && sed -i 's/^offsets .*/offsets 100 0 0 0/' h/Wal.txt && lumpkit pack -p $IN/sample.pal -o h.wal h; cp -r $IN/wal-checker i && sed -i '/^length/d' i/Wal.txt && lumpkit pack -p $IN/sample.pal -o i.wal i; cp -r $IN/wal-checker j && sed -i '/^offsets/d' j/Wal.txt && lumpkit pack -p $IN/sample.pal -o j.wal j; cp -r $IN/wal-checker k && cp $IN/sample-png/RING.png k/checker.png && lumpkit pack -p $IN/sample.pal -o k.wal k; cp -r $IN/wal-checker l && echo junk >>l/Wal.txt && lumpkit pack -o l.wal l; cp -r $IN/wal-checker m && rm m/checker.png && lumpkit pack -o m.wal m; cp -r $IN/wal-checker n && sed -i 's/^name .*/name ..\/x/' n/Wal.txt && lumpkit pack -o out n; ls; find out
wal-bad-options|for o in '--pak' '--wad3' '--fit' '--fullbright all' '--indexed keep' '--flags LIGHT,BRIGHT' '--contents WET' '--value 1x' '--value 99999999999' "--next $(printf '%032d' 0)" '--next ../x' '--next a\b'; do lumpkit pack --wal -p $IN/sample.pal $o -o out $IN/glow.png; echo "status $?"; done; lumpkit pack --wal $IN/glow.png; echo $?
wal-refusals|lumpkit pack --wal -o out $IN/glow.png; echo $?; lumpkit pack --wal -p $IN/sample.pal -o out $IN/sample-png/RING.png; echo $?; lumpkit pack --wal -p $IN/sample.pal -o a.wal $IN/glow.png $IN/sample-png/CHECKER.png; echo $?; lumpkit pack --wal -p $IN/sample.pal --next x -o out $IN/glow.png $IN/sample-png/CHECKER.png; echo $?; lumpkit pack --wal -p $IN/sample.pal -o out $IN/nothere.png $IN/glow.png; echo $?; mkdir e && lumpkit pack --wal -p $IN/sample.pal -o out e; echo $?; lumpkit pack --wal -p $IN/nothere.pal -o out $IN/glow.png; echo $?; lumpkit pack --wal -p $IN/sample.pal -o out $IN/sample-raw/README.lmp; echo $?; ls
wal-names|mkdir -p t/x t/y && cp $IN/glow.png t/x/a.png && cp $IN/glow.png t/x/A.bmp && cp $IN/glow.png t/$(printf '%032d' 0).png && lumpkit pack --wal -p $IN/sample.pal -o out t; echo $?; rm t/0*.png t/x/A.bmp && ln -s ../x/a.png t/y/b.png && lumpkit pack --wal -p $IN/sample.pal -o out t; echo $?; rm t/y/b.png && cp $IN/glow.png 't/y/a b.png' && lumpkit pack --wal -p $IN/sample.pal -o t.pak t && lumpkit list t.pak; mkdir -p u/x && cp $IN/glow.png u/x/a.png && cp $IN/glow.png u/x/A.bmp && lumpkit pack --wal -p $IN/sample.pal -o out u; echo $?
wal-exists|mkdir out && echo old >out/glow.wal && lumpkit pack --wal -p $IN/sample.pal -o out $IN/glow.png $IN/sample-png/CHECKER.png; echo $?; cat out/glow.wal; lumpkit pack --force --wal -p $IN/sample.pal -o out $IN/glow.png; echo old >a.pak && lumpkit pack --wal -p $IN/sample.pal -o a.pak $IN/glow.png; echo $?; cat a.pak
CASES
    echo "collect-map|cp \$IN/room.map \$IN/utility3.wad . && lumpkit collect room.map"
    echo "collect-w|lumpkit collect -w \$IN/utility3.wad -o got.wad \$IN/room.map"
    echo "collect-bsp|lumpkit collect -w \$IN/utility3.wad -o got.wad \$IN/map30.bsp"
    echo "replace-29|lumpkit replace -o new.bsp \$IN/map29.bsp \$IN/sample.wad"
    echo "replace-30|lumpkit replace --embed -o new.bsp \$IN/map30.bsp \$IN/utility3.wad"
    echo "replace-30w|lumpkit replace -o new.bsp \$IN/map30.bsp \$IN/utility3.wad \$IN/nest.pak:gfx.wad"
    # The map commands' every way: the WADs of a "wad" key looked for and
    # refused, maps that cannot be read, outputs that may not go.
    cat <<'CASES'
collect-key-none|cp $IN/map29.bsp . && lumpkit collect map29.bsp
collect-key-found|cp $IN/map29.bsp . && cp $IN/map29.wad sample3.wad && lumpkit collect map29.bsp && lumpkit list map29.wad
collect-key-notwad|cp $IN/map29.bsp . && cp $IN/sample.pak sample3.wad && mkdir missing.wad && lumpkit collect map29.bsp
collect-key-bad|cp $IN/map29.bsp . && cp $IN/farout.wad sample3.wad && mkfifo missing.wad && lumpkit collect map29.bsp; rm missing.wad
collect-key-short|cp $IN/map29.bsp . && cp $IN/short.wad sample3.wad && ln -s nowhere missing.wad && lumpkit collect map29.bsp; rm missing.wad
collect-key-mapwad|cp $IN/map29.bsp . && cp $IN/map30.bsp sample3.wad && lumpkit collect -o x.wad map29.bsp
collect-key-repeat|mkdir sub && cp $IN/map29.wad sub/a.wad && printf '{\n"classname" "worldspawn"\n"wad" "a.wad;a.wad;C:\\\\x\\\\a.wad;/no/where/b.wad"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) stone1 0 0 0 1 1\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) +0lava 0 0 0 1 1\n}\n}\n' >sub/r.map && lumpkit collect sub/r.map && lumpkit list sub/r.wad
collect-key-30|cp $IN/map30.bsp . && cp $IN/utility3.wad sample3.wad && lumpkit collect map30.bsp; cp $IN/sample.wad sample3.wad && lumpkit collect --force map30.bsp
collect-nokey|printf '{\n"classname" "worldspawn"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) stone1 0 0 0 1 1\n}\n}\n' >a.map && lumpkit collect a.map; printf '{\n"classname" "worldspawn"\n"wad" ";"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) stone1 0 0 0 1 1\n}\n}\n' >b.map && lumpkit collect b.map
collect-notex|printf '{\n"classname" "worldspawn"\n"wad" "x.wad"\n}\n' >a.map && lumpkit collect a.map
collect-long|printf '{\n"classname" "worldspawn"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) stone1 0 0 0 1 1\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) averyveryverylongtexturename 0 0 0 1 1\n}\n}\n' >a.map && lumpkit collect -w $IN/map29.wad a.map; lumpkit collect -w $IN/sample.wad -o b.wad a.map
collect-badmap|printf '{\n"classname" "worldspawn"\n{\n( 0 0 0 ( 1 0 0 ) stone1\n' >a.map && lumpkit collect -w $IN/map29.wad a.map; printf '{ "a" "b\n' >b.map && lumpkit collect -w $IN/map29.wad b.map
collect-badbsp|head -c 200 $IN/map29.bsp >a.bsp && lumpkit collect -w $IN/map29.wad a.bsp; printf '\035\0\0\0' >b.bsp && lumpkit collect -w $IN/map29.wad b.bsp
collect-pipe|cat $IN/room.map | lumpkit collect -w $IN/utility3.wad -o a.wad /dev/stdin; cat $IN/map29.bsp | lumpkit collect -w $IN/map29.wad -o b.wad /dev/stdin
collect-odd|lumpkit collect -w $IN/map29.wad -o x.wad $IN/sample.pak; lumpkit collect -w $IN/map29.wad $IN/palpak.pak:maps/map29.bsp; lumpkit collect -w $IN/map29.wad nothere.map; lumpkit collect -w $IN/map29.wad $IN; lumpkit collect -w $IN/sample.pak -o x.wad $IN/map29.bsp; lumpkit collect -w nothere.wad -o x.wad $IN/map29.bsp
collect-output|cp $IN/map29.wad . && lumpkit collect -w map29.wad -o map29.wad $IN/map29.bsp; echo x >y.wad && lumpkit collect -w $IN/map29.wad -o y.wad $IN/map29.bsp; lumpkit collect --force -w $IN/map29.wad -o y.wad $IN/map29.bsp && lumpkit list y.wad
collect-passed|lumpkit collect -w $IN/utility3.wad -w $IN/map29.wad -w $IN/unsound.wad -o x.wad $IN/map29.bsp; lumpkit collect -w $IN/unsound.wad -w $IN/map29.wad -o y.wad $IN/map29.bsp && lumpkit list y.wad
replace-same|lumpkit replace -o new.bsp $IN/map29.bsp $IN/map29.wad && lumpkit list new.bsp && cmp new.bsp $IN/map29.bsp
replace-sides|lumpkit replace -o new.bsp $IN/map29.bsp $IN/sides.wad $IN/map29.wad; lumpkit list new.bsp; lumpkit replace -o new2.bsp $IN/map29.bsp $IN/sides.wad
replace-unsound|lumpkit replace -o new.bsp $IN/map29.bsp $IN/unsound.wad; lumpkit replace -o new2.bsp $IN/map29.bsp $IN/unsound.wad $IN/map29.wad
replace-inplace|cp $IN/map29.bsp . && lumpkit replace map29.bsp $IN/map29.wad; lumpkit replace --force map29.bsp $IN/sample.wad; lumpkit replace --force map29.bsp $IN/sides.wad $IN/map29.wad && cmp map29.bsp $IN/map29.bsp
replace-refused|lumpkit replace -o a.bsp $IN/map29.bsp $IN/utility3.wad; lumpkit replace -o a.bsp $IN/map30.bsp $IN/sample.wad; lumpkit replace -o a.bsp $IN/map29.bsp $IN/sample.pak; lumpkit replace -o a.bsp $IN/map29.bsp nothere.wad; lumpkit replace -o a.bsp $IN/palpak.pak:maps/map29.bsp $IN/sample.wad; lumpkit replace -o a.bsp $IN/sample.wad $IN/sample.wad; lumpkit replace -o a.bsp nothere.bsp $IN/sample.wad; head -c 200 $IN/map29.bsp >b.bsp && lumpkit replace -o a.bsp b.bsp $IN/sample.wad; ls
replace-output|cp $IN/map29.bsp $IN/map29.wad . && lumpkit replace -o map29.bsp map29.bsp map29.wad; lumpkit replace -o map29.wad map29.bsp map29.wad; ln -s map29.bsp l.bsp && lumpkit replace -o l.bsp map29.bsp map29.wad; echo x >o.bsp && lumpkit replace -o o.bsp map29.bsp map29.wad; ls
replace-embed|lumpkit replace --embed -o new.bsp $IN/map30.bsp $IN/utility3.wad && lumpkit list new.bsp; lumpkit replace -o new2.bsp $IN/map30.bsp $IN/utility3.wad
lint-wads|lumpkit lint $IN/sample.wad $IN/tex.wad $IN/unsound.wad $IN/oddnames.wad $IN/short.wad $IN/farout.wad nothere.wad
lint-json|lumpkit lint --json --strict $IN/tex.wad $IN/map29.bsp $IN/conv
lint-rules|lumpkit lint --select name-length,side-multiple $IN/tex.wad $IN/conv; lumpkit lint --ignore fullbright --engine goldsrc $IN/tex.wad
lint-maps|lumpkit lint $IN/map29.bsp $IN/map30.bsp; lumpkit lint -w $IN/map29.wad -w $IN/sample.wad $IN/map29.bsp; lumpkit lint -w $IN/sample.pak $IN/map29.bsp; lumpkit lint -w $IN/map30.bsp $IN/map29.bsp
lint-key|cp $IN/map29.bsp $IN/map30.bsp . && cp $IN/map29.wad sample3.wad && lumpkit lint map29.bsp map30.bsp; lumpkit lint -w sample3.wad map29.bsp; cp $IN/map30.bsp missing.wad && lumpkit lint map29.bsp
lint-source|cp $IN/room.map $IN/utility3.wad . && lumpkit lint room.map; lumpkit lint $IN/room.map; printf '{\n"classname" "worldspawn"\n"wad" "a.wad;b.wad"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) averyveryverylongtexturename 0 0 0 1 1\n}\n}\n' >a.map && cp $IN/map29.wad a.wad && lumpkit lint a.map
lint-odd|printf '{ "a" "b\n' >a.map && lumpkit lint a.map; : >empty.map && lumpkit lint empty.map; printf 'hello' >b.txt && lumpkit lint b.txt; printf '\211PNG\r\n\032\njunk' >c.png && lumpkit lint c.png $IN/conv/star_water1.png; mkdir e && lumpkit lint e; lumpkit lint $IN/sample-raw
lint-paks|lumpkit lint $IN/palpak.pak $IN/sample.pak $IN/short.pak
find-all|lumpkit find '*' $IN/sample.wad $IN/map30.bsp $IN/map29.bsp $IN/palpak.pak $IN/oddnames.wad $IN/short.wad; lumpkit find --json 'c*' $IN/palpak.pak $IN/tex.wad
find-folder|lumpkit find 'stone*' $IN; lumpkit find nothing $IN/sample.wad
list-wal|lumpkit list $IN/walq $IN/walq/CHECKER.wal; lumpkit list --wal $IN/walq.pak $IN/sample.pak; lumpkit list --json $IN/walq $IN/walq/RAMP.wal; lumpkit list --json --wal $IN/walq.pak
list-walbad|lumpkit list $IN/walbad; lumpkit list --wal $IN/walbad.pak; lumpkit list --json --wal $IN/walbad.pak; mkdir e && lumpkit list e
CASES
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
