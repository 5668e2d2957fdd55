# Sourced by the orvanectl document tests (safe under set -e -o pipefail): the commands and options that
# orvanectl's own help lists, one "WHERE WORD" line each, sorted:
#   "command ls", "global --host", "ls -l", "ls --json", ...
# -h/--help after a command is left out: every command takes it.

# Option words of an option column ("-b, --escape" or "-H, --host HOST") or of a
# synopsis ("[-1lUR] [-b|-N] [--json] PATTERN"); "-1lUR" stands for -1 -l -U -R.
option_words() {
    { grep -oE -- '(^|[^A-Za-z0-9_-])(--[A-Za-z][A-Za-z-]*|-[A-Za-z0-9][A-Za-z0-9]*)' || true; } |
        sed -E 's/^[^-]*//' |
        while read -r word; do
            if [[ $word == --* || ${#word} -eq 2 ]]; then
                echo "$word"
            else
                for ((k = 1; k < ${#word}; k++)); do echo "-${word:k:1}"; done
            fi
        done
}

# The first column of option rows: lines starting "  -", cut at two blanks.
option_column() { { grep -E '^  -' || true; } | sed -E 's/^  //; s/  .*//'; }

help_words() {
    local ctl=$1 command synopsis
    local tool
    tool=$("$ctl" --help)
    local commands
    commands=$(sed -n '/^commands:$/,/^$/p' <<<"$tool" | grep -E '^  ' | awk '{print $1}')
    {
        for command in $commands; do echo "command $command"; done
        sed -n '/^options:$/,/^$/p' <<<"$tool" | option_column | option_words | sed 's/^/global /'
        for command in $commands; do
            local text
            text=$("$ctl" "$command" --help)
            synopsis=$(head -n 1 <<<"$text" | sed -E "s/^usage: orvanectl \[global options\] $command//")
            { option_words <<<"$synopsis"; option_column <<<"$text" | option_words; } |
                sed "s/^/$command /"
        done
    } | sort -u
}
