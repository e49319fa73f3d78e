#!/bin/sh
# The manual page formats without a single warning, and its rendered text
# gives the command line, the index lines and every fatal message exactly as
# the tool prints them, so a reader can search for the text on the screen.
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

# Plain ASCII on wide lines without hyphenation, so that each tag line stands
# whole on a line of its own; bold and underlining are switched off.
rendered=$(groff -ww -man -Tascii -rLL=200n -rHY=0 -P-cbou "$page" 2>&1) ||
    fail "rendering exited with $?"

# Lines that must appear, each whole (leading indentation aside). Texts in
# italics in the page (the parts a run fills in) are the placeholder words.
while IFS= read -r line; do
    [ -n "$line" ] || continue
    printf '%s\n' "$rendered" | sed 's/^ *//' | grep -Fxq -- "$line" ||
        fail "rendered page lacks the line: $line"
done <<'LINES'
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

exit $status
