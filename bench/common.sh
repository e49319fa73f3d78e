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
