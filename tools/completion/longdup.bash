# bash completion for longdup and its front ends longdup-zstd and longdup-xz,
# loaded by bash-completion on first use from
# share/bash-completion/completions/longdup, or from longdup-zstd or
# longdup-xz there, links to the same file: bash-completion looks a command
# up by its name. Two forms for longdup: options, zstd's way (longdup -d
# FILE.ld..., longdup -e FILE...), when the first word begins with -;
# otherwise the positional one (longdup e|d INPUT OUTPUT [AVGLEN INDEX_MIB
# WINDOW_MIB]).

# -o, alone or ending a cluster of short options (-do, -cfo), takes the next
# word as its file; an o inside a cluster takes the rest of the word.
_longdup_takes_file()
{
    [[ $1 == -[!-]* && ${1%%o*} == "${1%o}" && $1 == *o ]]
}

_longdup_options()
{
    local cur=$1 prev=$2 i word stream=false
    local -a words=("${@:3}")

    if _longdup_takes_file "$prev"; then
        _filedir
        return
    fi
    case $prev in
        --avglen | --index | --window | --memory | -M | --threads | -T)
            # A number with its unit: nothing to offer.
            return
            ;;
    esac

    # Which mode the words so far ask for (what reads a stream completes .ld
    # files), and whether -- ended the options; the file name after -o is
    # not an option.
    local options_end=false cluster
    for ((i = 1; i < ${#words[@]}; i++)); do
        word=${words[i]}
        case $word in
            --)
                options_end=true
                break
                ;;
            -e | -z | --encode) stream=false ;;
            -d | --decode | -t | --test | -l | --list) stream=true ;;
            --*) ;;
            -*)
                # A cluster of short options, as zstd takes them (-dc, -tq).
                cluster=${word%%o*}
                [[ $cluster == *[ez]* ]] && stream=false
                [[ $cluster == *[dtl]* ]] && stream=true
                ;;
        esac
        _longdup_takes_file "$word" && ((i++))
    done

    if [[ $cur == -* ]] && ! $options_end; then
        COMPREPLY=($(compgen -W '-e --encode -z -d --decode -l --list
            -t --test -c --stdout -o -f --force -k --keep --rm -q --quiet
            -v --verbose --no-progress --check --no-check --avglen= --index= --window=
            -M --memory= -T --threads= -h --help -V --version --' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    if $stream; then
        _filedir ld
    else
        _filedir
    fi
}

_longdup()
{
    local cur prev words cword split
    _init_completion -s || return
    # --window=<TAB>: the value of an option that takes one, or of one that
    # does not exist; either way no file.
    if $split; then
        return
    fi

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            _longdup_options "$cur" "$prev" "${words[@]:0:cword}"
        else
            COMPREPLY=($(compgen -W 'e d' -- "$cur"))
        fi
        return
    fi
    if [[ ${words[1]} == -* ]]; then
        _longdup_options "$cur" "$prev" "${words[@]:0:cword}"
        return
    fi

    # The positional form: a mode word starting with d decodes, any other
    # encodes; then INPUT and OUTPUT, then the encoder's three numbers.
    case $cword in
        2)
            if [[ ${words[1]} == d* ]]; then
                _filedir ld
            else
                _filedir
            fi
            ;;
        3) _filedir ;;
    esac
} &&
    complete -F _longdup longdup

# Whether the word of a front end's option ($2, for compressor $1) leaves
# its value to the next argument, as the front end reads them: zstd's -D
# and -o without =VALUE, xz's C, F, M, S and T ending a cluster, and the
# long options that take a value.
_longdup_front_takes_value()
{
    local word=$2 cluster
    case $1-$word in
        zstd---memory | zstd---memlimit | zstd---memlimit-decompress | zstd---block-size | \
        zstd---maxdict | zstd---dictID | zstd---stream-size | zstd---size-hint | \
        zstd---target-compressed-block-size | zstd---threads | zstd---auto-threads | \
        zstd---trace | zstd---patch-from | xz---suffix | xz---format | xz---check | \
        xz---block-size | xz---block-list | xz---memlimit-compress | xz---memlimit-decompress | \
        xz---memlimit-mt-decompress | xz---memlimit | xz---memory | xz---threads | xz---flush-timeout)
            return 0
            ;;
        zstd--[!-]*) [[ $word == *[Do] && $word != *=* ]] ;;
        xz--[!-]*)
            cluster=${word%%[CFMST]*}
            [[ $cluster != "$word" && ${word#"$cluster"} == ? ]]
            ;;
        *) return 1 ;;
    esac
}

# longdup-zstd and longdup-xz: -d and the compressor's common options, then
# one file: after -d an archive of the front end's suffix, else any file.
_longdup_front()
{
    local cur prev words cword split
    _init_completion -s || return
    # --long=<TAB>, --threads=<TAB>: a value.
    if $split; then
        return
    fi
    local compressor=${1##*/}
    compressor=${compressor#longdup-}
    local suffix=ldz value_letters=Do
    if [[ $compressor == xz ]]; then
        suffix=ldx value_letters=CFMST
    fi

    if _longdup_front_takes_value "$compressor" "$prev"; then
        # zstd's -D names a dictionary; the other values are numbers or words.
        [[ $prev == -*D ]] && _filedir
        return
    fi

    # Which direction the words so far ask for (the last of d and z, as the
    # compressor reads them), whether -- ended the options, and whether the
    # one file is named already.
    local i word cluster modes stream=false options_end=false have_file=false
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if $options_end || [[ $word != -?* ]]; then
            have_file=true
            continue
        fi
        case $word in
            --) options_end=true ;;
            --decompress | --uncompress) stream=true ;;
            --compress) stream=false ;;
            --*) ;;
            *)
                # shellcheck disable=SC2295 # a bracket expression on purpose
                cluster=${word%%[$value_letters]*}
                modes=${cluster//[!dz]/}
                [[ $modes == *d ]] && stream=true
                [[ $modes == *z ]] && stream=false
                ;;
        esac
        _longdup_front_takes_value "$compressor" "$word" && ((i++))
    done

    if [[ $cur == -* ]] && ! $options_end; then
        local opts
        if [[ $compressor == xz ]]; then
            opts='-d --decompress -z --compress -k --keep -f --force -v --verbose
                -0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -e --extreme -T0 --threads=
                --memlimit= -Q --no-warn'
        else
            opts='-d --decompress -z --compress -k --keep -f --force -v --verbose
                -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15 -16 -17 -18 -19
                --ultra --fast= -T0 --threads= --long= -D --rsyncable'
        fi
        COMPREPLY=($(compgen -W "$opts -h --help -V --version --" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    if $have_file; then
        return
    fi
    if $stream; then
        _filedir "$suffix"
    else
        _filedir
    fi
} &&
    complete -F _longdup_front longdup-zstd longdup-xz

# ex: filetype=sh
