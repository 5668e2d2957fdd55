#!/usr/bin/env bash
# orvanectl's bash completion, sourced into this bash as an interactive shell
# would: it registers itself without falling back to local file names, completes
# commands and options at each place of a command line, completes nothing where
# a remote path or a value goes, and offers for each command exactly the options
# that command's --help lists. Usage: orvanectl_completion_test.sh ORVANECTL TOOLS_DIR
set -uo pipefail
export LC_ALL=C  # sort order of the expected words
ctl=$1
completion=$2/orvanectl.bash-completion
. "$(dirname "$0")/support/orvanectl_help_words.sh"
# shellcheck source=/dev/null
. "$completion"

failures=0
fail() { echo "FAIL: $*"; ((failures += 1)); }

# complete_line WORD... : what the completion offers for the last word, sorted.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _orvanectl
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    [[ $got == "$want" ]] || fail "orvanectl completion of [$*]: got [$got], want [$want]"
}

registered=$(complete -p orvanectl 2>&1)
[[ $registered == "complete -F _orvanectl orvanectl" ]] ||
    fail "registered as [$registered]; remote paths must not fall back to local files"

expect "help ln ls mkdir mv ping rm rmdir settime stat" orvanectl ""
expect "rm rmdir" orvanectl r
expect "--help --host --port --timeout --version" orvanectl --
expect "settime stat" orvanectl -p 4532 s
expect "ln ls" orvanectl --port = 4532 l
expect "ln ls" orvanectl -H agent --timeout 3 l
expect "" orvanectl --host ""
expect "" orvanectl --timeout = ""
expect "--escape --help --json --literal -1 -N -R -U -a -b -d -h -l" orvanectl ls -
expect "--escape" orvanectl ls --e
expect "--escape --help --json --literal" orvanectl -H agent stat --
expect "--help -f -h -s" orvanectl ln -
expect "" orvanectl ls "/srv/"
expect "" orvanectl ls -l ""
expect "" orvanectl mv /a ""
expect "mkdir mv" orvanectl help m
expect "" orvanectl help ls ""

expect "-T" orvanectl mv -T

# Each command's options against its own --help. Every command takes --help, and
# -h as help unless -h is an option of its own (ls -h).
listed=$(help_words "$ctl")
for command in $(awk '$1 == "command" {print $2}' <<<"$listed"); do
    want=$(awk -v c="$command" '$1 == c {print $2}' <<<"$listed" | sort | tr '\n' ' ' | sed 's/ $//')
    help_forms='--help'
    [[ " $want " == *" -h "* ]] || help_forms='-h|--help'
    got=$(complete_line orvanectl "$command" - | tr ' ' '\n' | grep -vxE -- "$help_forms" | sort | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$want" ]] || fail "options of $command: completion offers [$got], --help lists [$want]"
done

if ((failures > 0)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "orvanectl completion offers the tool's commands and options"
