# bash completion for longdup, loaded by bash-completion on first use from
# share/bash-completion/completions/longdup. Two forms: options, zstd's way
# (longdup -d FILE.ld..., longdup -e FILE...), when the first word begins
# with -; otherwise the positional one (longdup e|d INPUT OUTPUT [AVGLEN
# INDEX_MIB WINDOW_MIB]).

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
        --avglen | --index | --window)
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
            -v --verbose --avglen= --index= --window= -h --help -V --version
            --' -- "$cur"))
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

# ex: filetype=sh
