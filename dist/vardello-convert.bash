# bash completion for vardello-convert                                      -*- shell-script -*-

_vardello_convert() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --format) COMPREPLY=($(compgen -W 'bmp png' -- "$cur")); return ;;
        --pick) COMPREPLY=($(compgen -W 'size colours' -- "$cur")); return ;;
        --shrink) COMPREPLY=($(compgen -W 'average and' -- "$cur")); return ;;
        --depth) COMPREPLY=($(compgen -W '1 4 8 16 24 32' -- "$cur")); return ;;
        --icon-size) COMPREPLY=($(compgen -W '16 24 32 48 64 128 256' -- "$cur")); return ;;
        --thumbnail) COMPREPLY=($(compgen -W '16 24 32 48 64 128 256 512 1024' -- "$cur")); return ;;
        --ico) if $split; then COMPREPLY=($(compgen -W 'whole' -- "$cur")); return; fi ;;
        --group | --help | -h | --version) return ;;
        -o) _filedir; return ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--format --depth --icon-size --pick --shrink --ico --ico=whole --group
            --all --list --json --thumbnail -o -r --recursive -h --help --version' -- "$cur"))
        return
    fi
    _filedir
}
complete -F _vardello_convert vardello-convert
