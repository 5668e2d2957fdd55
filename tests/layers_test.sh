#!/usr/bin/env bash
# The layers hold: a source in a folder includes project headers only from the folders
# that folder may use. Prints each include that breaks the rule and fails on any.
# usage: layers_test.sh SOURCE_ROOT
set -euo pipefail
root=${1:?usage: layers_test.sh SOURCE_ROOT}
cd "$root"

# folder -> the project folders its sources may include (its own folder always).
declare -A may_use=(
  [app]="server protocol base"
  [server]="fsops protocol base"
  [protocol]="base"
  [fsops]="protocol base"
  [client]="protocol base"
  [tools]="client protocol base"
  [base]=""
)
project_folders="app server protocol fsops client tools base tests bench fuzz"

broken=0
for folder in "${!may_use[@]}"; do
  [ -d "$folder" ] || continue
  allowed=" $folder ${may_use[$folder]} "
  while IFS=: read -r file line text; do
    used=${text#*\"}
    used=${used%%/*}
    case " $project_folders " in *" $used "*) ;; *) continue ;; esac
    case "$allowed" in *" $used "*) continue ;; esac
    echo "$file:$line: $folder/ may not include $used/: $text"
    broken=1
  done < <(grep -rn --include='*.h' --include='*.cc' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$folder" || true)
done
if [ "$broken" -ne 0 ]; then
  echo "layers: includes above cross the folder table of DESIGN.md" >&2
  exit 1
fi
echo "layers: every include follows the folder table"
