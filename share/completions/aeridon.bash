# bash completion for aeridon: the commands, each command's options, the fans by the numbers
# "aeridon status --json" gives them, and the sensor groups.

_aeridon_fans() {
    aeridon status --json 2>/dev/null | grep -o '"index":[0-9]*' | cut -d: -f2
}

_aeridon() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    local commands="set-percent set-rpm auto status keys doctor follow service"
    local follow_options="--target --sensor --interval --hysteresis --auto-below --fan --timestamps --json --help"

    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$current"))
        return
    fi
    case $previous in
        --fan)
            COMPREPLY=($(compgen -W "$(_aeridon_fans)" -- "$current"))
            return
            ;;
        --sensor)
            COMPREPLY=($(compgen -W "cpu gpu hottest" -- "$current"))
            return
            ;;
        --target | --interval | --hysteresis | --auto-below | --watch)
            return
            ;;
    esac
    local options
    case ${COMP_WORDS[1]} in
        set-percent | set-rpm | auto) options="--fan --help" ;;
        status) options="--json --watch --fan --help" ;;
        keys) options="--json --help" ;;
        doctor) options="--help" ;;
        follow) options=$follow_options ;;
        service)
            if [[ $COMP_CWORD -eq 2 ]]; then
                options="install uninstall status --help"
            elif [[ ${COMP_WORDS[2]} == install ]]; then
                options=$follow_options
            fi
            ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$current"))
}

complete -F _aeridon aeridon
