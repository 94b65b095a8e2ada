#!/usr/bin/env bash
# Runs the bash completion of palisade-cli on command lines as bash would hand them over, and checks
# that it, and the manual page, know every command and option the executable itself knows.
#   check_cli_docs.sh COMPLETION_FILE MANUAL_PAGE PALISADE_CLI
set -uo pipefail
completion=$(realpath "$1")
manual=$(realpath "$2")
cli=$(realpath "$3")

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

# Words one per line to one line (xargs would run echo, which takes "--help" for itself).
one_line() {
    paste -sd' ' -
}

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
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | one_line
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

expect "palisade-cli re" "read record"
expect "palisade-cli record " "export init show"
expect "palisade-cli record init --" "--adapter --device --family --help --json --quiet --record --serial-end --serial-start --trace --version --yes"
expect "palisade-cli batch --record " "bench.json image.epr image.hex tables"
expect "palisade-cli pro" "program-id program-key protect"
expect "palisade-cli --js" "--json"
expect "palisade-cli --adapter " "linedriver: serial: sim sim:"
expect "palisade-cli --adapter sim:" "bench.json image.epr image.hex tables"
expect "palisade-cli --adapter sim:be" "bench.json"
expect "palisade-cli --adapter sim:bench.json l" "list"
expect "palisade-cli --adapter sim:bench.json --device FB00000000000109 ver" "verify"
expect "palisade-cli --trace " "bench.json image.epr image.hex tables"
expect "palisade-cli --device " ""
expect "palisade-cli read --format " "bin epr hex ihex"
expect "palisade-cli write --format " "bin epr hex ihex"
expect "palisade-cli verify --format i" "ihex"
expect "palisade-cli read -o im" "image.epr image.hex"
expect "palisade-cli write image." "image.epr image.hex"
expect "palisade-cli write image.epr " ""
expect "palisade-cli --json verify " "bench.json image.epr image.hex tables"
expect "palisade-cli status " "write"
expect "palisade-cli batch --image ima" "image.epr image.hex"
expect "palisade-cli batch --log " "bench.json image.epr image.hex tables"
expect "palisade-cli auth --key " ""

expect "palisade-cli status write " "00 01 02 03 04 05 06"
expect "palisade-cli status write 0" "00 01 02 03 04 05 06"
expect "palisade-cli status write 03 " ""
expect "palisade-cli protect " "0 1 2 3 4 5"
expect "palisade-cli protect 0 " "0 1 2 3 4 5"
expect "palisade-cli read -o image.epr --j" "--json"

# The executable is the reference: every command it lists (and every command of those), and every
# long option of the program and of each command, is offered by the completion and described in
# the manual page.
subcommands() {
    awk '/^[A-Za-z]+:$/ {section = $1} section == "Subcommands:" && /^  [a-z]/ {print $1}'
}
long_options() {
    grep -o -- '--[a-z][a-z-]*' | sort -u | one_line
}
# The page's text with roff's escaped hyphens as typed.
page=$(sed 's/\\-/-/g' "$manual")
described() {
    local what=$1 where=$2
    if ! grep -qF -- "$what" <<<"$page"; then
        echo "FAIL: the manual page does not describe $what ($where)"
        ((failures++))
    fi
}

commands=$("$cli" --help | subcommands)
if [[ -z $commands ]]; then
    echo "FAIL: no commands found in \"$cli --help\""
    ((failures++))
fi
expect "palisade-cli " "$(printf '%s\n' $commands | sort | one_line)"
expect_among "palisade-cli --" "$("$cli" --help | long_options)"
for option in $("$cli" --help | long_options); do
    described "$option" "palisade-cli --help"
done
for command in $commands; do
    described ".B $command" "a command"
    options=$("$cli" "$command" --help | long_options)
    expect_among "palisade-cli $command --" "$options"
    for option in $options; do
        described "$option" "palisade-cli $command --help"
    done
    nested=$("$cli" "$command" --help | subcommands)
    if [[ -n $nested ]]; then
        expect "palisade-cli $command " "$(printf '%s\n' $nested | sort | one_line)"
        for sub in $nested; do
            described ".B $command $sub" "a command"
        done
    fi
done

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "the completion and the manual page know what palisade-cli knows"
