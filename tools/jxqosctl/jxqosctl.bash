# bash completion for jxqosctl; the commands, forms and options are the tool's
# command table's (a test holds this file against it). As the tool reads a
# line: flags may stand before the command, a command may be a unique prefix,
# and status and verify take devices after "dev" or as bare words.
_jxqosctl()
{
    local cur prev words cword
    _init_completion || return
    local commands="setup change flush plan status verify help"
    local call="--line-type --egress-variant --ingress-variant --egress-dev --hw-dev --ingress-dev --egress-rate --egress-overhead --ingress-rate --ingress-overhead --wan-queue --ingress-queue --guest-v4 --guest-v6"
    local matrix="--egress-dev --hw-dev --ingress-dev --egress-rate --egress-overhead --ingress-rate --ingress-overhead --wan-queue --ingress-queue --guest-v4 --guest-v6"
    local flush_call="--line-type --egress-variant --ingress-variant --egress-dev --hw-dev --ingress-dev --wan-queue --ingress-queue --guest-v4 --guest-v6"
    local devices
    devices=$(ls /sys/class/net 2>/dev/null)

    # The command: the first word that is no flag, by its name or a prefix
    # of one command alone.
    local i at=0 command="" name matches=0
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -* ]] && continue
        at=$i
        for name in $commands; do
            if [[ $name == "${words[i]}" ]]; then
                command=$name
                matches=1
                break
            fi
            if [[ $name == "${words[i]}"* ]]; then
                command=$name
                ((matches++))
            fi
        done
        ((matches == 1)) || command=""
        break
    done
    if ((at == 0)); then
        COMPREPLY=($(compgen -W "$commands -j -s -q --json --stats --quiet --help --version" -- "$cur"))
        return
    fi
    case $prev in
    --egress-dev | --hw-dev | --ingress-dev | --dev)
        COMPREPLY=($(compgen -W "$devices" -- "$cur"))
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
    local options form=${words[at + 1]} takes_devices="" first_words=""
    ((cword == at + 1)) && form=""
    case $command in
    setup | change) options="$call --timeout --help" ;;
    flush) options="$flush_call --timeout --help" ;;
    plan)
        if ((cword == at + 1)); then
            COMPREPLY=($(compgen -W "setup change flush matrix --help" -- "$cur"))
            return
        fi
        if [[ matrix == "$form"* ]]; then
            options="$matrix --platform --json --format --help"
        else
            options="$call --platform --json --format --check --timeout --help"
        fi
        ;;
    status)
        options="--dev --json --quiet --stats --format --watch --timeout --help"
        takes_devices=1
        ;;
    verify)
        takes_devices=1
        if [[ $form == setup ]]; then
            options="$call --platform --dev --json --format --timeout --help"
        else
            options="--from-scripts --dev --json --format --timeout --help"
            ((cword == at + 1)) && first_words=setup
        fi
        ;;
    help)
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
        ;;
    esac
    if [[ $takes_devices ]]; then
        if [[ $prev == dev ]]; then
            COMPREPLY=($(compgen -W "$devices" -- "$cur"))
            return
        fi
        if [[ $cur != -* ]]; then
            COMPREPLY=($(compgen -W "$first_words dev $devices" -- "$cur"))
            return
        fi
    fi
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _jxqosctl jxqosctl
