#!/bin/sh
# The README's common jobs run as it shows them: each "$ lumpkit ..." line of
# that section is run in a folder holding the files it names, and the line
# printed under it must be one of the lines the run prints (standard output
# and standard error together). The files are made here from the sample
# archive: a folder of PNG art, a map source whose "wad" key names a WAD of
# that art but which also uses a texture no WAD holds, a compiled map of the
# art, an edited WAD of one texture, a picture to add, sprite frames and a
# Quake 2 PAK holding its palette. base.wad is the corpus's, and the jobs
# on it are skipped where the corpus is absent. Then every file the README
# and the docs it links to name in docs/ exists, and every `make TARGET` they
# name is a target of the Makefile.
# Usage: check_readme.sh <lumpkit> <make_sample> <source folder> <corpus folder>
set -u
lumpkit=$1
make_sample=$2
source=$3
corpus=$4
readme=$source/README.md
status=0

# Failures inside a pipeline's subshell count too: each leaves a mark.
fail() {
    echo "FAIL: $*"
    status=1
    : >"$work/failed"
}

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/jobs" "$work/setup"

# The little-endian 32-bit number $1, as four bytes.
le32() {
    printf '%b' "$(printf '\\0%03o\\0%03o\\0%03o\\0%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
        $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}

# A BSP29 map whose texture lump holds the textures of the WAD2 $1 (every
# entry a texture), in its order; every other lump is empty.
u32() { od -An -tu4 --endian=little -j"$2" -N4 "$1" | tr -d ' '; }
map_of() {
    count=$(u32 "$1" 4)
    directory=$(u32 "$1" 8)
    lump=$((4 + 4 * count))
    offsets=
    entry=0
    while [ "$entry" -lt "$count" ]; do
        offsets="$offsets $lump"
        lump=$((lump + $(u32 "$1" $((directory + 32 * entry + 4)))))
        entry=$((entry + 1))
    done
    le32 29
    index=0
    while [ "$index" -lt 15 ]; do
        case $index in
        0 | 1) le32 124 && le32 0 ;;
        2) le32 124 && le32 "$lump" ;;
        *) le32 $((124 + lump)) && le32 0 ;;
        esac
        index=$((index + 1))
    done
    le32 "$count"
    for offset in $offsets; do le32 "$offset"; done
    entry=0
    while [ "$entry" -lt "$count" ]; do
        at=$((directory + 32 * entry))
        tail -c +$(($(u32 "$1" "$at") + 1)) "$1" | head -c "$(u32 "$1" $((at + 4)))"
        entry=$((entry + 1))
    done
}

# The art: two of the sample's pictures as textures floor and wall.
(cd "$work/setup" && "$make_sample" sample.wad >/dev/null &&
    "$lumpkit" extract -q -f png -o pics sample.wad) || fail "the sample could not be made"
mkdir "$work/jobs/mytex" "$work/setup/edited"
cp "$work/setup/pics/CHECKER.png" "$work/jobs/mytex/floor.png"
cp "$work/setup/pics/RAMP.png" "$work/jobs/mytex/wall.png"
cp "$work/setup/pics/CHECKER.png" "$work/setup/edited/floor.png"
(cd "$work/setup" && "$lumpkit" pack -q -o art.wad ../jobs/mytex &&
    "$lumpkit" pack -q -o ../jobs/edited.wad edited) || fail "the art could not be packed"
map_of "$work/setup/art.wad" >"$work/jobs/e1m1.bsp"
"$lumpkit" check "$work/jobs/e1m1.bsp" >"$work/out" 2>&1 || fail "the map made is faulty: $(cat "$work/out")"
cat >"$work/jobs/mymap.map" <<'MAP'
{
"classname" "worldspawn"
"wad" "mytex.wad"
{
( 0 0 0 ) ( 0 64 0 ) ( 64 0 0 ) floor 0 0 0 1 1
( 0 0 64 ) ( 64 0 64 ) ( 0 64 64 ) wall 0 0 0 1 1
( 0 0 0 ) ( 64 0 0 ) ( 0 0 64 ) wall 0 0 0 1 1
( 0 64 0 ) ( 0 64 64 ) ( 64 64 0 ) wall 0 0 0 1 1
( 0 0 0 ) ( 0 0 64 ) ( 0 64 0 ) wall 0 0 0 1 1
( 64 0 0 ) ( 64 64 0 ) ( 64 0 64 ) sky1 0 0 0 1 1
}
}
MAP
# The edit jobs' new wall, two sprite frames, and a Quake 2 PAK whose
# colormap.pcx (the sample's palette, written as PCX) is the palette.
cp "$work/setup/pics/CHECKER.png" "$work/jobs/wall.png"
cp "$work/setup/pics/RING.png" "$work/jobs/torch0.png"
cp "$work/setup/pics/CHECKER.png" "$work/jobs/torch1.png"
mkdir -p "$work/setup/q2/pics"
(cd "$work/setup" && "$lumpkit" extract -q -f pcx -o pcx sample.wad CHECKER &&
    cp pcx/CHECKER.pcx q2/pics/colormap.pcx &&
    "$lumpkit" pack -q --pak -o ../jobs/pak0.pak q2) || fail "the Quake 2 PAK could not be made"
[ -f "$corpus/base.wad" ] && cp "$corpus/base.wad" "$work/jobs/"

# The section's commands, each with the line under it, in order.
awk '/^## /{ jobs = ($0 == "## Common jobs") } jobs' "$readme" >"$work/section"
grep -q '^    \$ lumpkit ' "$work/section" || fail "README.md has no common jobs"
expect=
while IFS= read -r line; do
    case $line in
    '    $ '*)
        command=${line#    \$ }
        command=$(printf '%s\n' "${command%%#*}" | sed 's/ *$//')
        expect=yes
        ;;
    '    '*)
        [ -n "$expect" ] || continue
        expect=
        shown=${line#    }
        case $command in
        *base.wad*) [ -f "$work/jobs/base.wad" ] || {
            echo "skipped without the corpus: $command"
            continue
        } ;;
        esac
        # shellcheck disable=SC2086 # the command's words, as a shell splits them
        set -- $command
        shift
        (cd "$work/jobs" && "$lumpkit" "$@" >"$work/out" 2>&1)
        grep -Fxq -- "$shown" "$work/out" || fail "$command printed:
$(cat "$work/out")
not the README's line: $shown"
        ;;
    *) expect= ;;
    esac
done <"$work/section"

# The README's links and the paths it names in docs/, in it and in the docs
# it links to; the make targets all of them name as commands (in code).
printf '%s\n' "$readme" >"$work/pages"
grep -o '](docs/[^)]*\.md)' "$readme" | sed 's/^](//; s/)$//' | sort -u | while IFS= read -r page; do
    [ -f "$source/$page" ] && printf '%s\n' "$source/$page" >>"$work/pages"
done
while IFS= read -r page; do
    grep -ho 'docs/[A-Za-z0-9_.-]*\.[a-z]*' "$page"
done <"$work/pages" | sort -u | while IFS= read -r path; do
    [ -e "$source/$path" ] || fail "the README or a doc names $path, which is missing"
done
while IFS= read -r page; do
    grep -ho -e '`make [a-z][a-z-]*' -e '^    make [a-z][a-z-]*' "$page"
done <"$work/pages" | sed 's/^[` ]*make //' | sort -u | while IFS= read -r target; do
    # A target is a word before the colon of a rule line.
    grep -Eq "^([A-Za-z-]+ )*$target( [A-Za-z-]+)*:" "$source/Makefile" ||
        fail "the README or a doc names make $target, which the Makefile lacks"
done

[ ! -e "$work/failed" ] || status=1
exit $status
