# SPDX-License-Identifier: MIT
# Bash completion of vyctl: its verbs, each verb's options and their values. The words come from
# the help texts of the vyctl being completed, so they follow its version; each is read once per
# shell.

declare -gA _vyctl_words

# The words of a help text ("$1 $2 --help"), one "WORD VALUE" a line: each verb (in vyctl's own
# help) with "verb", each option with the placeholder of its value ("-" for none).
_vyctl_read()
{
    local main=1
    [[ -n $2 ]] && main=0
    "$1" ${2:+"$2"} --help 2>/dev/null | awk -v main="$main" '
        { indent = match($0, /[^ ]/) - 1 }
        indent < 1 || indent > 4 { next }
        main && /^ +[a-z][a-z-]*  / { print $1, "verb"; next }
        /^ +-/ {
            sub(/^ +/, ""); sub(/  .*/, "")
            n = split($0, w, " ")
            for (i = 1; i <= n; i++)
                if (w[i] ~ /^-/) print w[i], (i < n && w[i + 1] !~ /^-/) ? w[i + 1] : "-"
        }'
}

# The words of "$1 $2 --help", from the cache.
_vyctl_help()
{
    local key="$1 $2"
    [[ -n ${_vyctl_words[$key]+set} ]] || _vyctl_words[$key]=$(_vyctl_read "$1" "$2")
    printf '%s\n' "${_vyctl_words[$key]}"
}

# Local socket names something listens on (without their '@': vyctl adds it).
_vyctl_local_names()
{
    awk 'NR > 1 && $4 == "00010000" && $NF ~ /^@./ { print substr($NF, 2) }' /proc/net/unix \
        2>/dev/null
}

_vyctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' prog=${COMP_WORDS[0]} verb=${COMP_WORDS[1]-}
    local prefix='' words value i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    prog=${prog/#\~/$HOME}
    COMPREPLY=()
    command -v "$prog" >/dev/null 2>&1 || return 0

    if ((COMP_CWORD == 1)); then
        words=$(_vyctl_help "$prog" "" | awk '{ print $1 }')
        mapfile -t COMPREPLY < <(compgen -W "$words --help" -- "$cur")
        return 0
    fi
    # After "--" (serve's PROGRAM and its ARGs): a command, then files.
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            if ((i == COMP_CWORD - 1)); then
                mapfile -t COMPREPLY < <(compgen -c -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return 0
        fi
    done
    # "--name=VALUE": bash makes "=" a word of its own unless COMP_WORDBREAKS lacks it.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi
    words=$(_vyctl_help "$prog" "$verb")
    value=$(awk -v o="$prev" '$1 == o { print $2 }' <<<"$words")
    if [[ -z $prefix && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 }' <<<"$words") --help" -- "$cur")
        return 0
    fi
    if [[ -z $value || $value == - ]]; then
        [[ -n $prefix ]] && return 0
        # An operand.
        case $verb in
        decode) value=FILE ;;
        versions) value=DIR ;;
        *) return 0 ;;
        esac
    fi
    case $value in
    FILE | DIR)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "$([[ $value == DIR ]] && echo -d || echo -f)" -- "$cur")
        ;;
    NAME)
        # The names call can reach: local sockets something listens on.
        [[ $verb == call && $prev == --local ]] &&
            mapfile -t COMPREPLY < <(compgen -W "$(_vyctl_local_names)" -- "$cur")
        ;;
    esac
    COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return 0
}

complete -F _vyctl vyctl
