#!/bin/sh
# A manual page (doc/lumpex.1 or doc/lumpkit.1) formats without a single
# warning, and its rendered text gives the command line, the index lines and
# the messages exactly as the program prints them, so a reader can search for
# the text on the screen.
# Usage: check_manual.sh <manual page>
# Exits 77 (skipped) when groff is not installed.
set -u
page=$1
status=0

if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed (Debian: groff-base)"
    exit 77
fi

fail() {
    echo "FAIL: $*"
    status=1
}

warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff -ww -man -z exited with $?"
[ -z "$warnings" ] || fail "groff warns:
$warnings"

if command -v mandoc >/dev/null 2>&1; then
    lint=$(mandoc -Tlint "$page" 2>&1) || fail "mandoc -Tlint exited with $?"
    [ -z "$lint" ] || fail "mandoc -Tlint reports:
$lint"
else
    echo "mandoc is not installed (Debian: mandoc); lint skipped"
fi

# man-db's own check, where man-db is installed: what a user's man would say.
if command -v man >/dev/null 2>&1; then
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man --warnings exited with $?"
    [ -z "$warnings" ] || fail "man --warnings reports:
$warnings"
fi

# Plain ASCII on wide lines without hyphenation, so that each tag line stands
# whole on a line of its own; bold and underlining are switched off.
rendered=$(groff -ww -man -Tascii -rLL=200n -rHY=0 -P-cbou "$page" 2>&1) ||
    fail "rendering exited with $?"

# Lines that must appear, each whole (leading indentation aside), for each
# page. Texts in italics in the page (the parts a run fills in) are the
# placeholder words.
required_lines() {
    case $(basename "$1") in
    lumpex.1)
        cat <<'LINES'
lumpex [-h] [-v] [-c] [-d directory] file.wad [entryname...]
Program Error: *** message ***
Missing argument.  Use lumpex -h for help.
Invalid argument (argument).  Use lumpex -h for help.
File not found (file.wad)
File is not a WAD2 file (file.wad)
Cannot read main directory from file.wad
Could not find entry entryname in directory
Could not unpack entry entryname from file.wad
Could not unpack all entries from file.wad
BEGIN WAD2
+ name type = file
+ name type #= file
END WAD2
+ PALETTE @ = PALETTE.lmp
+ CONBACK E #= CONBACK.bmp
Creating index file path
Saving size bytes to path
Saved total bytes in count files.
num    offset     size    size   type cmpr  entry name
(hex)      (dec)   (dec)
0  0x0000000c     768     768   @    0    PALETTE
1  0x0000030c   64000   64000   E    0    CONBACK
Total size for   2 entries:    64768 bytes.
Size of the WAD2 directory:       64 bytes.
Total (header + data + dir):   64844 bytes.
LINES
        ;;
    lumpkit.1)
        cat <<'LINES'
lumpkit list [--json] [--wal] archive...
lumpkit check [--strict] archive...
lumpkit extract [-f format] [-p palette] [--mips] [-j n] [-o directory] [--force] [-q] archive [name...]
lumpkit pack [-o archive] [-p palette] [--fullbright policy] [--dither method] [--indexed keep|map] [--fit] [--wad3] [--pak] [--literal-names] [-j n] [--force] [-v] [-q] directory
lumpkit pack -o archive [options] file...
lumpkit pack --sprite q1|hl|32 -o name.spr [--type type] [--format format] [--origin centre|x,y] [--interval seconds] [--sync] [--cells columnsxrows] [-p palette] [--force] [-q] frame...
lumpkit sheet [-p palette] [-o file] [--cell n] [--columns n] [--max-cells n] [--filter pattern] [--force] [-q] archive
lumpkit add [-o out] [--force] [-p palette] [--fullbright policy] [--indexed keep|map] [--fit] [--as name] [--keep] [--dry-run] [-q] archive file...
lumpkit remove [-o out] [--force] [--dry-run] [-q] archive pattern...
lumpkit rename [-o out] [--force] [--dry-run] [-q] archive old new
lumpkit merge -o out [--dedupe first|last|error] [--only pattern]... [--exclude pattern]... [--without ref]... [--force] [--dry-run] [-q] archive...
A added, R replaced, D removed, written to archive
archive: no entry matches 'pattern'
lumpkit [-h|--help|--version]
Try 'lumpkit --help' for more information.
sample.wad: WAD2, 8 entries
index type  disk_size       size     offset cmpr name
0 @           768        768         31    0 PALETTE
7 T           256        256      97427    0 TABLE
8 entries, 97652 bytes of data, 256 bytes of directory, 97939 bytes in the file
{"archive": "sample.wad", "index": 0, "name": "PALETTE", "type": "@", "offset": 31, "disk_size": 768, "size": 768, "compression": 0, "external": false}
archive: entry N (name): finding
archive: finding
archive: ok
archive: N errors, M warnings
archive: ok, N textures kept in WADs
archive: ok, 1 texture kept in a WAD
header is cut short (file n bytes)
not a WAD2 or WAD3 archive
directory lies outside the file (offset o, n entries, file n bytes)
data lies outside the file (offset o, n bytes, file n bytes)
pixels lie outside the entry
width or height is 0
level N lies outside the entry
palette is n bytes, not 768
name is empty
name fills all 16 bytes with no zero
name holds bytes outside 0x20..0x7e
name is equal to entry N's ignoring case
compression byte is n, not 0
disk size n differs from size n
shares its data with entry N
data overlaps entry N's
BEGIN WAD2
+ name type = file
+ name type #= file
END WAD2
+ CONCHARS E #= CONCHARS.png
files files, bytes bytes, written to directory
archive: no pics/colormap.pcx for its Quake 2 textures' palette, so they are copied raw; give -p (a palette file, or pak0.pak:pics/colormap.pcx) to convert them
file: not a readable PCX picture (problem); extract it with -f raw
archive: cannot open: reason
archive: not a WAD2 or WAD3 archive
archive: the header or directory cannot be read (lumpkit check tells why)
archive: no entry named name
archive: entry N (name): its data lies outside the file; skipped
archive: entry N (name): not a readable picture (problem); copied raw
path exists; nothing was written (--force overwrites)
path: cannot create: reason
cannot write to standard output
archive: is a folder, not an archive
directory: cannot create the folder: reason; nothing was written
path is a named pipe, not a file; nothing was written (not even --force replaces one)
path: a named pipe took its name during the run; not replaced (not even --force replaces one)
path: cannot write: reason
path: the output folder directory is gone; not written
archive: a pipe or another stream that cannot be sought, where an archive is read from; save it to a file and check that
pak: entry is an entry, and an entry inside an entry is more nesting than lumpkit reads (one level); extract entry first
lumpkit pack [options] directory | -o archive [options] file...
lumpkit: nothing was written
archive was not written
n entries, bytes bytes, written to archive
path: not a kind of file pack takes (.lmp, .pic, .bit, .mip, .png, .bmp); skipped
path: the file name does not read back as an entry name ('%', '#' and bytes outside ASCII are written %HH)
path: the entry name name is longer than 16 bytes
directory: nothing to pack; nothing was written
directory: not a folder
directory: no name to give the archive; name it with -o ARCHIVE
directory/Index.txt: no complete BEGIN ... END block
line cannot be read
line can be read in more than one way
entry name longer than 16 bytes
line names no file
file is absolute or may lie outside the folder
directory/Index.txt: line N: directory/file: no such file
directory/Index.txt: line N: directory/file: not a file
directory/Index.txt: line N: type T entry name holds no picture of a known size
path: 61 x 61: the entry CONBACK must be 320 x 200
path: W x H: a texture's width and height must be multiples of 8 (--fit scales them to multiples of 16)
path: W x H resized to w x h
path: w x h: level N of a W x H texture must be w x h
path: truecolour picture; its colours were mapped to the nearest of palette
lumpkit: palette: the built-in Quake palette
n truecolour pictures and m indexed pictures mapped to palette
path: indexed picture; its colours were mapped to the nearest of palette
path: the entry name name is 16 bytes; engines need a zero byte after it, so 15 is the most
lumpkit: files given one by one need -o ARCHIVE to name the archive
lumpkit pack -o lq_dev.wad lq_dev/*.png
path: truecolour picture; given a palette of its own
n truecolour pictures given palettes of their own
path: --wad3 is for a folder without Index.txt or for files; the index gives the archive's kind; nothing was written
lumpkit sheet [options] archive
archive: entry N (name): unreadable (problem)
n pictures in c columns, WxH pixels, written to file
archive: no pictures to draw
archive: no pictures to draw (none matches the filter)
lumpkit pack -p pak0.pak -o base-new.wad base.dir
lumpkit sheet -p pak0.pak base.wad
lumpkit collect [-w wad]... [-o archive] [--force] [-q] map
map:line: problem; nothing was written
map: the WAD part is not found (looked for paths); its textures are not taken
map: the WAD part: path is no WAD2 or WAD3 archive that can be read; its textures are not taken
wad: WAD3 textures, which cannot go into a WAD2; passed over
map: name is in none of the WADs
archive is a file being read; nothing was written
n textures from m WADs, bytes bytes, written to archive (kind); k missing
lumpkit collect -w mine.wad -w pak0.pak:gfx/base.wad -o mymap.wad mymap.bsp
lumpkit replace [-o out] [--force] [--embed] [-q] map wad...
wad: a BSP29 map takes the textures of a WAD2, not of a WAD3; nothing was written
wad: not a WAD2 or WAD3 archive; nothing was written
map: entry N (name): the map's is WxH, wad's is WxH; left
map: entry N (name): wad's texture of that name cannot be read (lumpkit check tells why); left
map: entry N (name): the map takes it from a WAD as it runs; left so (--embed puts wad's into the map)
r of n textures replaced, s of other sides, u unreadable in the WADs, e left in WADs, k in none of the WADs; written to out
map: without -o the map itself is replaced, which needs --force; nothing was written
out is the map being read; nothing was written (without -o, --force replaces the map itself)
out is a file being read; nothing was written
map: not a BSP map
map: the header or texture lump cannot be read (lumpkit check tells why)
map: a lump lies over the header or the texture lump, which are written anew; nothing was written (lumpkit check tells more)
map: with the new textures the map would pass 2 GiB, the most its offsets reach; nothing was written
lumpkit replace --force e1m1.bsp edited.wad
lumpkit lint [--engine engine] [-w wad]... [--select rules] [--ignore rules] [--strict] [--json] [-q] file...
lumpkit find [--json] pattern path...
file: entry: rule: message
lumpkit: unknown rule 'name' in --select
lumpkit: N errors, N warnings, N information
map: its entities, line line: problem; its WADs are not looked at
file:line: problem (not a map, nor an archive or an image)
file: no faces and no "wad" key (not a map, nor an archive or an image)
file: entry N (name): cannot be read as a texture (lumpkit check tells why)
archive: name (type, width x height)
side-multiple
side-limit
name-length
name-empty
name-chars
name-twin
header-name
not-texture
fullbright
animation
mask
decal
spray
missing
wad-not-found
shadowed
embedded-also-in-wad
LINES
        ;;
    esac
}

required=$(required_lines "$page")
[ -n "$required" ] || fail "no lines are known for $page"
while IFS= read -r line; do
    [ -n "$line" ] || continue
    printf '%s\n' "$rendered" | sed 's/^ *//' | grep -Fxq -- "$line" ||
        fail "rendered page lacks the line: $line"
done <<EOF
$required
EOF

# A paragraph that says a run of twelve words twice was edited by pasting,
# not written: each paragraph of the rendered page is searched for one.
repeats=$(printf '%s\n' "$rendered" | awk '
    function check(    n, i, j, key, words) {
        n = split(paragraph, words, " ")
        delete seen
        for (i = 1; i + 11 <= n; i++) {
            key = words[i]
            for (j = 1; j < 12; j++)
                key = key " " words[i + j]
            if (key in seen)
                print key
            seen[key] = 1
        }
        paragraph = ""
    }
    /^[[:space:]]*$/ { check(); next }
    { paragraph = paragraph " " $0 }
    END { check() }')
[ -z "$repeats" ] || fail "a paragraph repeats itself:
$repeats"

exit $status
