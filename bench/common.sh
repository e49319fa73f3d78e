# What the benchmark scripts that take <build folder> <data folder> [rounds]
# share; sourced, after `set -euo pipefail`, as
#
#   . "$(dirname "$0")/common.sh"; bench_setup NAME DEFAULT_ROUNDS "$@"
#
# It sets build (absolute), data (the data folder's NAME subfolder, made),
# rounds, and convert (ImageMagick's own: /usr/local/bin may hold other
# programs of that name).
bench_setup() {
    local name=$1 default_rounds=$2
    shift 2
    if [ $# -lt 2 ]; then
        echo "Usage: $0 <build folder> <data folder> [rounds]" >&2
        exit 2
    fi
    build=$(cd "$1" && pwd)
    mkdir -p "$2/$name"
    data=$(cd "$2/$name" && pwd)
    rounds=${3:-$default_rounds}
    case $rounds in
    '' | *[!0-9]* | 0) echo "bench: rounds must be a positive number, not '$rounds'" >&2; exit 2 ;;
    esac
    convert=/usr/bin/convert-im6.q16
    [ -x "$convert" ] || convert=/usr/bin/convert
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs each of COMMANDS once a round, in turn (after BEFORE, when set, which
# is not timed); prints each one's LABEL and its median microseconds, as
# LABEL|MICROSECONDS lines.
measure() {
    local -a times
    local round c
    for ((round = 0; round < rounds; round++)); do
        for ((c = 0; c < ${#COMMANDS[@]}; c++)); do
            [ -z "${BEFORE:-}" ] || eval "$BEFORE"
            local start=$EPOCHREALTIME
            eval "${COMMANDS[c]}" >/dev/null 2>&1
            local stop=$EPOCHREALTIME
            times[c * rounds + round]=$((${stop/./} - ${start/./}))
        done
    done
    for ((c = 0; c < ${#COMMANDS[@]}; c++)); do
        local m
        m=$(for ((round = 0; round < rounds; round++)); do echo "${times[c * rounds + round]}"; done | median)
        echo "${LABELS[c]}|$m"
    done
}

# The table of a measure whose first command is the reference, with the goal.
table() {
    local goal=$1 results
    results=$(measure)
    local floor
    floor=$(head -n 1 <<<"$results" | cut -d'|' -f2)
    printf '\n| command | median | against the first | goal |\n|---|---|---|---|\n'
    local first=1
    while IFS='|' read -r label us; do
        awk -v l="$label" -v t="$us" -v f="$floor" -v g="$([ $first = 1 ] && echo - || echo "$goal")" \
            'BEGIN { printf "| %s | %.4f s | %.2fx | %s |\n", l, t / 1e6, t / f, g }'
        first=0
    done <<<"$results"
}
