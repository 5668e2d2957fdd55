#!/usr/bin/env bash
# orvanectl(1) against the tool: the commands, the global options and each
# command's options that `orvanectl --help` and `orvanectl COMMAND --help` list
# must be exactly those of the manual page, and the page must render without a
# warning. Usage: orvanectl_man_page_test.sh ORVANECTL TOOLS_DIR
set -euo pipefail
ctl=$1
page=$2/orvanectl.1
. "$(dirname "$0")/support/orvanectl_help_words.sh"

# The page's words in the same form: under OPTIONS the tag line after each .TP;
# under COMMANDS each .SS heading (command name, then its synopsis) and the tag
# lines of the .TP entries below it. With "described", only the .TP tags.
page_words() {
    local only_described=${1:-}
    sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/\\\(aq/'"'"'/g' "$page" | awk '
        /^\.SH / { section = $2; gsub(/"/, "", section); tag = 0; next }
        /^\.TP/ { tag = 1; next }
        section == "OPTIONS" && tag { print "global\t" $0; tag = 0; next }
        section == "COMMANDS" && /^\.SS / {
            heading = substr($0, 5); gsub(/"/, "", heading)
            split(heading, parts, " "); command = parts[1]
            print "command\t" command
            if (only_described == "") print command "\t" substr(heading, length(command) + 1)
            next
        }
        section == "COMMANDS" && tag { print command "\t" $0; tag = 0; next }
        { tag = 0 }' only_described="$only_described" |
        while IFS=$'\t' read -r where text; do
            if [[ $where == command ]]; then
                echo "command $text"
            else
                option_words <<<"$text" | sed "s/^/$where /"
            fi
        done | sort -u
}

status=0
listed=$(help_words "$ctl")
if ! diff -u --label "orvanectl --help" --label "$page" <(echo "$listed") <(page_words); then
    echo "FAIL: the manual page and the tool's help list different commands or options"
    status=1
fi
if ! diff -u --label "options in the page" --label "options described in the page" \
    <(page_words) <(page_words described); then
    echo "FAIL: an option in a command's synopsis has no entry of its own in the page"
    status=1
fi
[[ $(grep -c '^command ' <<<"$listed") -ge 9 ]] || { echo "FAIL: too few commands read"; status=1; }

if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [[ -n $warnings ]]; then
        echo "FAIL: groff warns about the page:"
        echo "$warnings"
        status=1
    fi
else
    echo "note: groff is not installed, the page's rendering was not checked"
fi
((status == 0)) && echo "orvanectl(1) lists the tool's commands and options"
exit $status
