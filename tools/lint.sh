#!/bin/sh
# clang-tidy (its checks in .clang-tidy) and cppcheck over every source file
# in a build folder's compile commands; make lint configures that folder. Any
# finding of either fails the run.
# Usage: tools/lint.sh <build folder with compile_commands.json> [jobs]
set -u
build=$1
jobs=${2:-2}
commands=$build/compile_commands.json
[ -f "$commands" ] || {
    echo "lint.sh: $commands is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
    exit 2
}
status=0

# CMake writes one '"file": "<path>"' line for each source.
files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" | sort -u)
[ -n "$files" ] || {
    echo "lint.sh: no source files in $commands" >&2
    exit 2
}

log=$build/clang-tidy.log
# shellcheck disable=SC2086 # one word per file; the paths have no blanks
printf '%s\n' $files | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1 ||
    status=1
# Each run ends with its count of warnings in other people's headers, which
# the header filter already hides.
grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' "$log"

cppcheck --project="$commands" -j "$jobs" --quiet --error-exitcode=1 --inline-suppr \
    --enable=warning,performance,portability \
    --template='{file}:{line}: {severity}: {message} [{id}]' || status=1

[ "$status" = 0 ] && echo "lint: clang-tidy and cppcheck found nothing"
exit $status
