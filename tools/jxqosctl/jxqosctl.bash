# bash completion for jxqosctl; the options of each command are the tool's
# command table's (a test holds this file against it).
_jxqosctl()
{
    local cur prev words cword
    _init_completion || return
    local commands="setup change flush plan status verify help"
    local call="--line-type --egress-variant --ingress-variant --egress-dev --hw-dev --ingress-dev --egress-rate --egress-overhead --ingress-rate --ingress-overhead --wan-queue --ingress-queue --guest-v4 --guest-v6"
    local flush_call="--line-type --egress-variant --ingress-variant --egress-dev --hw-dev --ingress-dev --wan-queue --ingress-queue --guest-v4 --guest-v6"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    case $prev in
    --egress-dev | --hw-dev | --ingress-dev | --dev)
        COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur"))
        return
        ;;
    --platform)
        COMPREPLY=($(compgen -W "generic airoha brcm dakota grx isisc nss ppe rev_a rev_b rev_c" -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W "text json dot" -- "$cur"))
        return
        ;;
    esac
    local options
    case ${words[1]} in
    setup | change) options="$call --help" ;;
    flush) options="$flush_call --help" ;;
    plan)
        if ((cword == 2)); then
            COMPREPLY=($(compgen -W "setup change flush matrix --help" -- "$cur"))
            return
        fi
        options="$call --platform --json --format --check --timeout --help"
        ;;
    status) options="--dev --json --stats --format --watch --timeout --help" ;;
    verify) options="--from-scripts $call --platform --json --timeout --help" ;;
    help)
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
        ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _jxqosctl jxqosctl
