# bash completion for jbig(1)
_jbig_words() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
    fi
    local common="-h --help -q --quiet -v --verbose -f --force -n --no-clobber -o --output-dir -j --jobs -T --threads --module --version"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            info|decode|encode|layers|test|help) command=${words[i]}; break ;;
        esac
    done
    case $prev in
        --to) COMPREPLY=($(compgen -W "pbm pgm ppm pam png tiff" -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "jbig plain plain-lsb" -- "$cur")); return ;;
        --planes) COMPREPLY=($(compgen -W "plain gray" -- "$cur")); return ;;
        --tiff-compression) COMPREPLY=($(compgen -W "g4 g3 lzw deflate none jbig" -- "$cur")); return ;;
        --template) COMPREPLY=($(compgen -W "3 2 auto" -- "$cur")); return ;;
        --at) COMPREPLY=($(compgen -W "search stats" -- "$cur")); return ;;
        --l0) COMPREPLY=($(compgen -W "auto" -- "$cur")); return ;;
        --gray) COMPREPLY=($(compgen -W "on off auto" -- "$cur")); return ;;
        -o|--output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module) COMPREPLY=($(compgen -f -X '!*.so*' -- "$cur")); return ;;
        --multipage) COMPREPLY=($(compgen -f -X '!*.@(tif|tiff)' -- "$cur")); return ;;
        -j|--jobs|-T|--threads|--layer|--layers|--size|--page|--mx|--max-pixels) return ;;
    esac
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$common" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "info decode encode layers test help" -- "$cur"))
        fi
        return
    fi
    local opts
    case $command in
        info) opts="--json --json-lines --page" ;;
        test) opts="--page --planes --max-pixels" ;;
        decode) opts="-t --test --keep-extension --layer --size --to --planes --format --tiff-compression --multipage --page --partial --max-pixels" ;;
        encode) opts="--to --keep-extension --layers --size --format --page --all-pages --partial --best --template --mx --at --l0 --gray" ;;
        layers) opts="--keep-extension --to --planes --format --tiff-compression --partial --max-pixels" ;;
        help) COMPREPLY=($(compgen -W "info decode encode layers test" -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $common" -- "$cur"))
    else
        local pattern='!*.@(jbg|jbig|bie|tif|tiff)'
        [[ $command == encode ]] && pattern='!*.@(pbm|pgm|ppm|pnm|pam|png|tif|tiff|jbg)'
        COMPREPLY=($(compgen -f -X "$pattern" -- "$cur") $(compgen -d -- "$cur"))
        compopt -o filenames 2>/dev/null
    fi
}
# The file patterns (*.@(jbg|tif)) need extglob, which only bash-completion's
# loader turns on: on for the completion, then as it was.
_jbig() {
    local extglob
    extglob=$(shopt -p extglob)
    shopt -s extglob
    _jbig_words
    eval "$extglob"
}
complete -F _jbig jbig
