# bash completion for jxqosctl; the options of each command are the tool's
# command table's (a test holds this file against it).
_jxqosctl()
{
    local cur prev words cword
    _init_completion || return
    local commands="setup change flush plan status verify help"
    local call="--line-type --egress-variant --ingress-variant --egress-dev --hw-dev --ingress-dev --egress-rate --egress-overhead --ingress-rate --ingress-overhead --wan-queue --ingress-queue --guest-v4 --guest-v6"
    local matrix="--egress-dev --hw-dev --ingress-dev --egress-rate --egress-overhead --ingress-rate --ingress-overhead --wan-queue --ingress-queue --guest-v4 --guest-v6"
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
        if [[ ${words[2]} == matrix ]]; then
            options="$matrix --platform --json --help"
        else
            options="$call --platform --json --format --check --timeout --help"
        fi
        ;;
    status) options="--dev --json --quiet --stats --format --watch --timeout --help" ;;
    verify)
        if ((cword == 2)); then
            COMPREPLY=($(compgen -W "setup --from-scripts --dev --json --timeout --help" -- "$cur"))
            return
        fi
        if [[ ${words[2]} == setup ]]; then
            options="$call --platform --dev --json --timeout --help"
        else
            options="--from-scripts --dev --json --timeout --help"
        fi
        ;;
    help)
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
        ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _jxqosctl jxqosctl
