#!/usr/bin/env bash
# Runs the bash completion of palisade-cli on command lines as bash would hand them over, and checks
# that it offers every command and option the executable itself knows.
#   check_completion.sh COMPLETION_FILE PALISADE_CLI
set -uo pipefail
completion=$1
cli=$2

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck disable=SC1090
source "$completion" || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/palisade-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch bench.json image.epr image.hex
mkdir tables

failures=0

# What the completion offers for LINE (the cursor at its end), sorted, on one line. Bash splits
# the line at blanks and makes every colon a word of its own; the completion must join them again.
offered() {
    local line=$1
    local split=${line//:/ : }
    read -ra COMP_WORDS <<<"$split"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _palisade_cli palisade-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | xargs
}

expect() {
    local line=$1 want=$2 got
    got=$(offered "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: \"$line\" offered \"$got\", expected \"$want\""
        ((failures++))
    fi
}

# Every word of WANT is among what LINE offers.
expect_among() {
    local line=$1 want=$2 got word
    got=" $(offered "$line") "
    for word in $want; do
        if [[ $got != *" $word "* ]]; then
            echo "FAIL: \"$line\" did not offer \"$word\" (offered:$got)"
            ((failures++))
        fi
    done
}

expect "palisade-cli re" "read"
expect "palisade-cli pro" "program-id program-key protect"
expect "palisade-cli --js" "--json"
expect "palisade-cli --adapter " "serial: sim sim:"
expect "palisade-cli --adapter sim:" "bench.json image.epr image.hex tables"
expect "palisade-cli --adapter sim:be" "bench.json"
expect "palisade-cli --adapter sim:bench.json l" "list"
expect "palisade-cli --adapter sim:bench.json --device FB00000000000109 ver" "verify"
expect "palisade-cli --trace " "bench.json image.epr image.hex tables"
expect "palisade-cli --device " ""
expect "palisade-cli read --format " "bin epr hex"
expect "palisade-cli read -o im" "image.epr image.hex"
expect "palisade-cli write image." "image.epr image.hex"
expect "palisade-cli write image.epr " ""
expect "palisade-cli --json verify " "bench.json image.epr image.hex tables"
expect "palisade-cli status " "write"
expect "palisade-cli status write " ""
expect "palisade-cli batch --image ima" "image.epr image.hex"
expect "palisade-cli batch --log " "bench.json image.epr image.hex tables"
expect "palisade-cli auth --key " ""

# The executable is the reference: every command it lists, and every long option of the program
# and of each command, is offered.
commands=$("$cli" --help | awk '/^[A-Za-z]+:$/ {section = $1} section == "Subcommands:" && /^  [a-z]/ {print $1}')
if [[ -z $commands ]]; then
    echo "FAIL: no commands found in \"$cli --help\""
    ((failures++))
fi
expect "palisade-cli " "$(printf '%s\n' $commands | sort | xargs)"
expect_among "palisade-cli --" "$("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | xargs)"
for command in $commands; do
    expect_among "palisade-cli $command --" \
        "$("$cli" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | xargs)"
done

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion offers what palisade-cli knows"
