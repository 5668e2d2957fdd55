#!/usr/bin/env bash
# README as typed: every ``` block of README.md that starts with a "# " line is a
# root shell session. Each "# " line is a command, and the lines up to the next one
# are what it prints (standard output and error). The sessions run in order in one
# bash with job control on, as in an interactive shell, against the agent on port
# 4532, with /srv/demo moved into a scratch folder and an empty /tmp of a private
# mount namespace (the raw example removes /tmp/x); the shell itself may print
# nothing (no "Terminated"). Compared with times, durations and directory sizes
# masked and runs of blanks squeezed.
# usage: readme_test.sh README.md ORVANE_PROXY ORVANECTL     exit 77: skipped
set -uo pipefail

readme=$1 proxy=$2 ctl=$3
skip() { echo "SKIP: $*"; exit 77; }

[[ $(id -u) == 0 ]] || skip "needs root: the demo runs as root, as README says"
if [[ -z ${ORVANE_README_NAMESPACE:-} ]]; then
  unshare --mount --propagation private true 2>/dev/null ||
    skip "needs a private mount namespace (unshare --mount) for an empty /tmp"
  ORVANE_README_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

scratch=$(mktemp -d "$PWD/readme-test.XXXXXX") || exit 1
[[ $scratch != /tmp/* ]] || skip "the build folder is under /tmp, which the test replaces"
agent_pid=
cleanup() {
  [[ -n $agent_pid ]] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# The sessions: commands[i] and what README says it prints, expected[i].
commands=() expected=()
in_block=0 session=0 first=0
while IFS= read -r line; do
  if [[ $line == '```'* ]]; then
    if ((in_block)); then in_block=0; else in_block=1 first=1; fi
    continue
  fi
  ((in_block)) || continue
  if ((first)); then
    first=0
    [[ $line == '# '* ]] && session=1 || session=0
  fi
  ((session)) || continue
  if [[ $line == '# '* ]]; then
    commands+=("${line#'# '}")
    expected+=("")
  else
    expected[-1]+=$line$'\n'
  fi
done <"$readme"
((${#commands[@]} >= 10)) || { echo "README holds ${#commands[@]} session commands, too few" >&2; exit 1; }

# The source folder as `make run` leaves it: the client in build/release. The
# programs are copied there first, since they may be under /tmp too.
mkdir -p "$scratch/build/release" "$scratch/out"
cp "$proxy" "$scratch/build/release/orvane-proxy" || exit 1
cp "$ctl" "$scratch/build/release/orvanectl" || exit 1
proxy=$scratch/build/release/orvane-proxy ctl=$scratch/build/release/orvanectl
demo=$scratch/srv/demo
mount -t tmpfs -o mode=1777 orvane-readme-tmp /tmp || exit 1

(cd "$scratch" && exec env -u NOTIFY_SOCKET $(env | sed -n 's/^\(ORVANE_[A-Z_]*\)=.*/-u \1/p') \
   "$proxy" </dev/null >"$scratch/agent.log" 2>&1) &
agent_pid=$!
for _ in $(seq 100); do
  "$ctl" ping >/dev/null 2>&1 && break
  sleep 0.1
done
"$ctl" ping >/dev/null 2>&1 || { echo "the agent does not answer on port 4532:" >&2; cat "$scratch/agent.log" >&2; exit 1; }

# One script, one command per group, each group's output in its own file.
{
  echo 'set -m'
  echo "cd '$scratch'"
  for i in "${!commands[@]}"; do
    printf '{ %s\n} >%s 2>&1\n' "${commands[i]//\/srv\/demo/$demo}" "$scratch/out/$i"
  done
} >"$scratch/session.sh"
env -u CDPATH bash --norc --noprofile "$scratch/session.sh" </dev/null >"$scratch/shell.out" 2>&1

mask() {
  sed -E -e "s|$demo|/srv/demo|g" \
         -e 's/20[2-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z/<now>/g' \
         -e 's/"time":1[6-9][0-9]{8}/"time":<now>/g' \
         -e 's/[0-9]+\.[0-9]+ ?(ms|µs|us|s)\b/<t>/g' \
         -e 's/^(d[-a-z]{4}) +[0-9]+ /\1 <size> /' \
         -e 's/[[:blank:]]+/ /g'
}

failed=0
for i in "${!commands[@]}"; do
  if ! diff_text=$(diff <(printf '%s' "${expected[i]}" | mask) <(mask <"$scratch/out/$i")); then
    failed=1
    printf 'README command differs: # %s\n%s\n' "${commands[i]}" "$diff_text"
  fi
done
if [[ -s $scratch/shell.out ]]; then
  failed=1
  echo "the shell itself printed:"
  cat "$scratch/shell.out"
fi
((failed)) || echo "README: ${#commands[@]} commands as typed, all as shown"
exit "$failed"
