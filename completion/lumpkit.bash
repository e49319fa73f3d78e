# bash completion for lumpkit                              -*- shell-script -*-
#
# Installed as share/bash-completion/completions/lumpkit, where
# bash-completion loads it the first time lumpkit is completed; it needs
# nothing of bash-completion's own functions, so sourcing it by hand works
# as well. tests/install/check_completion.sh holds it to the options that
# the program's help lists.

# The options of a command, one word each: the spellings of one option
# joined by |, then =KIND when it takes a value; a value KIND ending in +
# marks an option that may be given again. KIND is one of
#   e:a.b.c   one of the words a, b, c
#   f:x.y     files ending in .x or .y (any case), and folders to go into
#   d         folders
#   palette   any file, and the word quake
#   rules     lint's rule names, separated by commas
#   n         a number or a text: nothing to offer
_lumpkit_spec()
{
    case $1 in
    '') table='-h|--help --version' ;;
    list) table='-h|--help --json --wal' ;;
    check) table='-h|--help --strict' ;;
    extract)
        table='-h|--help -o|--output=d -f|--format=e:raw.png.bmp.pcx -p|--palette=palette --mips
              -j|--jobs=n --force -q|--quiet'
        ;;
    sheet)
        table='-h|--help -o|--output=f:png -p|--palette=palette --cell=n --columns=n --max-cells=n
              --filter=n --force -q|--quiet'
        ;;
    pack)
        table='-h|--help -o|--output=f:wad.pak.spr.wal -p|--palette=palette --fullbright=e:never.exact.all
              --dither=e:none.fs --indexed=e:keep.map --fit --wad3 --pak --wal --flags=n
              --contents=n --value=n --next=n --literal-names -j|--jobs=n
              --force -v|--verbose -q|--quiet --sprite=e:q1.hl.32
              --type=e:vp_parallel.vp_parallel_upright.facing_upright.oriented.vp_parallel_oriented
              --format=e:normal.additive.index_alpha.alpha_test --origin=n --interval=n --sync
              --cells=n'
        ;;
    collect) table='-h|--help -w|--wad=f:wad.pak+ -o|--output=f:wad --force -q|--quiet' ;;
    replace) table='-h|--help -o|--output=f:bsp --embed --force -q|--quiet' ;;
    lint)
        table='-h|--help --engine=e:quake.goldsrc -w|--wad=f:wad.pak+ --select=rules+ --ignore=rules+
              --strict --json -q|--quiet'
        ;;
    find) table='-h|--help --json' ;;
    add)
        table='-h|--help -o|--output=f:wad.pak --force --dry-run -q|--quiet -p|--palette=palette
              --fullbright=e:never.exact.all --indexed=e:keep.map --fit --as=n --keep'
        ;;
    remove | rename) table='-h|--help -o|--output=f:wad.pak --force --dry-run -q|--quiet' ;;
    merge)
        table='-h|--help -o|--output=f:wad.pak --dedupe=e:first.last.error --only=n+ --exclude=n+
              --without=f:wad.pak.bsp.map+ --force --dry-run -q|--quiet'
        ;;
    *) return 1 ;;
    esac
}

# What the operand at position $2 (0 for the first) of command $1 is, as a
# KIND above; "n" where nothing is offered.
_lumpkit_operand()
{
    case $1 in
    list | find) kind=f:wad.pak.bsp.spr.wal ;;
    check) kind=f:wad.pak.bsp.spr ;;
    extract | sheet) kind=f:wad.pak.bsp ;;
    pack) kind=f:lmp.pic.bit.mip.png.bmp.pcx ;;
    collect) kind=f:map.bsp ;;
    replace) kind=f:wad.pak ;;
    lint) kind=f:wad.pak.bsp.map.png.bmp ;;
    add | remove | rename) kind=f:wad.pak ;;
    merge) kind=f:wad.pak.bsp ;;
    *) kind=n ;;
    esac
    # The operands that are not files: extract's entry names, a second map
    # or archive where one is taken, and find's pattern; replace's map.
    case $1:$2 in
    extract:[1-9]* | sheet:[1-9]* | collect:[1-9]* | find:0) kind=n ;;
    replace:0) kind=f:bsp ;;
    add:[1-9]*) kind=f:lmp.pic.bit.mip.png.bmp ;;
    remove:[1-9]* | rename:[1-9]*) kind=n ;;
    esac
}

# lint's rules, as the manual's RULES section lists them.
_lumpkit_rules='side-multiple side-limit name-length name-empty name-chars name-twin header-name
not-texture fullbright animation mask decal spray missing wad-not-found shadowed
embedded-also-in-wad'

# The word $1 as the shell will read it, in word: a leading quote and the
# backslashes before characters taken away, so that "art dir and art\ dir
# find the folder art dir (bash quotes the names it puts back).
_lumpkit_dequote()
{
    local rest=$1
    word=''
    case $rest in
    \'* | \"*)
        word=${rest:1}
        word=${word%"${rest:0:1}"}
        return
        ;;
    esac
    while [[ $rest == *\\* ]]; do
        word+=${rest%%\\*}
        rest=${rest#*\\}
        word+=${rest:0:1}
        rest=${rest:1}
    done
    word+=$rest
}

# Files of the extensions in $1 (dot-separated) whose names begin with $2,
# and folders, appended to COMPREPLY.
_lumpkit_files()
{
    local exts=" ${1//./ } " path ext word
    _lumpkit_dequote "$2"
    compopt -o filenames 2>/dev/null
    while IFS= read -r path; do
        if [[ -d $path ]]; then
            COMPREPLY+=("$path")
            continue
        fi
        [[ $path == *.* ]] || continue
        ext=${path##*.}
        [[ $exts == *" ${ext,,} "* ]] && COMPREPLY+=("$path")
    done < <(compgen -f -- "$word")
}

# The values of KIND $1 that begin with $2, appended to COMPREPLY.
_lumpkit_values()
{
    local word path
    case $1 in
    e:*)
        local values=${1:2}
        for word in ${values//./ }; do
            [[ $word == "$2"* ]] && COMPREPLY+=("$word")
        done
        ;;
    f:*) _lumpkit_files "${1:2}" "$2" ;;
    d)
        _lumpkit_dequote "$2"
        compopt -o filenames 2>/dev/null
        while IFS= read -r path; do COMPREPLY+=("$path"); done < <(compgen -d -- "$word")
        ;;
    palette)
        [[ quake == "$2"* ]] && COMPREPLY+=(quake)
        _lumpkit_dequote "$2"
        compopt -o filenames 2>/dev/null
        while IFS= read -r path; do COMPREPLY+=("$path"); done < <(compgen -f -- "$word")
        ;;
    rules)
        # Each rule once, after those already given before the last comma.
        local given='' last=$2
        if [[ $2 == *,* ]]; then
            given=${2%,*},
            last=${2##*,}
        fi
        for word in $_lumpkit_rules; do
            [[ ,$given == *,"$word",* ]] && continue
            [[ $word == "$last"* ]] && COMPREPLY+=("$given$word")
        done
        ;;
    esac
}

# The KIND of the value that option $1 of the command whose options are
# $table takes, in kind: empty for a flag; status 1 for an option the
# command has not.
_lumpkit_kind()
{
    local entry names
    for entry in $table; do
        names=${entry%%=*}
        if [[ "|$names|" == *"|$1|"* ]]; then
            kind=''
            [[ $entry == *=* ]] && kind=${entry#*=}
            kind=${kind%+}
            return 0
        fi
    done
    return 1
}

_lumpkit()
{
    COMPREPLY=()
    local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]}
    local -a words=("${COMP_WORDS[@]}")
    local table kind command='' at=1 i word option

    # The command is the first word that does not begin with a dash.
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            at=$((i + 1))
            break
        fi
    done
    _lumpkit_spec "$command" || return 0

    # A value given as --option=value: bash splits it at the = into three
    # words, or keeps it whole where COMP_WORDBREAKS lacks the =.
    if [[ $cur == -*=* ]]; then
        option=${cur%%=*}
        if _lumpkit_kind "$option" && [[ -n $kind ]]; then
            _lumpkit_values "$kind" "${cur#*=}"
            local j
            for j in "${!COMPREPLY[@]}"; do COMPREPLY[j]=$option=${COMPREPLY[j]}; done
        fi
        return 0
    fi
    option=''
    if [[ $cur == = ]]; then
        option=${words[cword - 1]}
        cur=''
    elif ((cword >= 2)) && [[ ${words[cword - 1]} == = ]]; then
        option=${words[cword - 2]}
    elif ((cword >= 2)) && [[ ${words[cword - 1]} == -* ]]; then
        option=${words[cword - 1]}
    fi
    if [[ -n $option ]] && _lumpkit_kind "$option" && [[ -n $kind ]]; then
        _lumpkit_values "$kind" "$cur"
        return 0
    fi

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            for word in -h --help --version; do
                [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
            done
        else
            for word in list check extract sheet pack collect replace lint find add remove rename merge; do
                [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
            done
        fi
        return 0
    fi

    # The operands before this word, and the options already given; after
    # -- every word is an operand.
    local operands=0 ended='' given=' '
    for ((i = at; i < cword; i++)); do
        word=${words[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -?* ]]; then
            if _lumpkit_kind "${word%%=*}"; then
                given+="${word%%=*} "
                # Its value is the next word, or the two after it when bash
                # split --option=value.
                if [[ -n $kind && $word != *=* ]]; then
                    if [[ ${words[i + 1]} == = ]]; then
                        i=$((i + 2))
                    else
                        i=$((i + 1))
                    fi
                fi
            fi
        elif [[ $word != = ]]; then
            operands=$((operands + 1))
        fi
    done

    if [[ -z $ended && $cur == -* ]]; then
        # Every option not given yet, and those that may be given again.
        local entry names name seen
        for entry in $table; do
            names=${entry%%=*}
            seen=''
            if [[ $entry != *+ ]]; then
                for name in ${names//|/ }; do
                    [[ $given == *" $name "* ]] && seen=1
                done
            fi
            [[ -n $seen ]] && continue
            for name in ${names//|/ }; do
                [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
            done
        done
        return 0
    fi

    _lumpkit_operand "$command" "$operands"
    _lumpkit_values "$kind" "$cur"
    return 0
}

complete -F _lumpkit lumpkit
