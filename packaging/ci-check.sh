#!/usr/bin/env bash
# Package check: builds orvane-proxy_<version>_<arch>.deb (or takes the one given),
# checks its contents, control data and manual pages, runs lintian on it, installs it,
# reads the installed pages and completion, drives the installed service through the
# installed orvanectl on a temporary tree, removes and purges the package, and prints
# the unit's systemd exposure score. Exits non-zero on the first failure.
#
# usage: packaging/ci-check.sh [PACKAGE.deb]
# Runs as root (dpkg -i). Holds /tmp/orvane-port-4532.lock while anything of the
# package may listen on TCP port 4532; run under `flock` on that same file, it goes on
# with the caller's lock.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
max_exposure=${ORVANE_MAX_EXPOSURE:-4.0}
port_lock=/tmp/orvane-port-4532.lock
unit=orvane-proxy.service
installed_unit=/usr/lib/systemd/system/$unit
enable_link=/etc/systemd/system/multi-user.target.wants/$unit

step() { printf '== %s\n' "$*"; }
fail() { printf 'ci-check: FAIL: %s\n' "$*" >&2; exit 1; }

work=$(mktemp -d /tmp/orvane-ci-check.XXXXXX)
service_pid=
installed_here=
cleanup() {
  exec 8>&-
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [[ -n $installed_here ]] && dpkg-query -W orvane-proxy >/dev/null 2>&1; then
    dpkg -P orvane-proxy >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Tools (dpkg-dev, lintian, groff, man-db, bash-completion, systemd-analyze, flock):
# the package purpose of the build's one list.
"$repo/scripts/ensure-deps" package || fail "missing tools (see above)"
[[ $(id -u) == 0 ]] || fail "must run as root to install the package"

# The newest changelog entry names the version, for the build as for this check.
version=$(dpkg-parsechangelog -l "$repo/packaging/changelog" -S Version) ||
  fail "packaging/changelog does not parse"
arch=$(dpkg --print-architecture)
expected_name=orvane-proxy_${version}_${arch}.deb

if [[ $# -ge 1 ]]; then
  deb=$1
else
  step "make package"
  make -C "$repo" package
  deb=$repo/build/$expected_name
fi
[[ -f $deb ]] || fail "no package at $deb"
[[ $(basename "$deb") == "$expected_name" ]] || fail "package file $(basename "$deb"), expected $expected_name"

step "control data of $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == orvane-proxy ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: dpkg-shlibdeps did not run"
conffiles=$(dpkg-deb -I "$deb" conffiles) || fail "the package has no conffiles"
grep -qx /etc/default/orvane-proxy <<<"$conffiles" || fail "/etc/default/orvane-proxy is not a conffile"
for script in postinst prerm postrm; do
  dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "maintainer script $script is missing"
done

step "file list"
dpkg-deb -c "$deb" | tee "$work/contents"
has_entry() {  # MODE-PREFIX PATH
  awk -v m="$1" -v p="./$2" '$NF == p && index($1, m) == 1 { found = 1 } END { exit !found }' \
    "$work/contents" || fail "package lacks $2 (mode $1)"
}
has_entry -rwxr-xr-x usr/bin/orvane-proxy
has_entry -rwxr-xr-x usr/bin/orvanectl
has_entry -rw-r--r-- usr/lib/systemd/system/$unit
has_entry -rw-r--r-- etc/default/orvane-proxy
has_entry -rw-r--r-- usr/share/doc/orvane-proxy/copyright
has_entry -rw-r--r-- usr/share/doc/orvane-proxy/changelog.gz
has_entry -rw-r--r-- usr/share/man/man8/orvane-proxy.8.gz
has_entry -rw-r--r-- usr/share/man/man1/orvanectl.1.gz
has_entry -rw-r--r-- usr/share/bash-completion/completions/orvanectl

step "manual pages render without a warning"
for page in "$repo/packaging/orvane-proxy.8" "$repo/tools/orvanectl.1"; do
  [[ -f $page ]] || fail "no manual page $page"
  groff_output=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $page: $groff_output"
  [[ -z $groff_output ]] || fail "groff warns about $page: $groff_output"
  echo "$(basename "$page"): clean"
done

step "lintian"
# Any error or warning fails; info tags are not shown. An override in
# packaging/lintian-overrides must say why its tag does not apply.
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings (above)"
echo "lintian: no errors or warnings"

# From here on the package may listen on port 4532 (its postinst starts the unit where
# systemd runs), so the port's lock is held until it is purged. A caller that runs this
# under `flock $port_lock` passed its locked descriptor down: locking that one again
# succeeds at once, where a new one would wait for the caller forever.
lock_fd=
for fd in /proc/$$/fd/*; do
  [[ $(readlink "$fd") == "$port_lock" ]] && lock_fd=${fd##*/} && break
done
own_lock=
if [[ -z $lock_fd ]]; then
  exec 9>"$port_lock"
  lock_fd=9 own_lock=yes
fi
flock -w 900 "$lock_fd" || fail "port 4532 lock not taken within 900 s"

step "dpkg -i"
installed_here=yes
dpkg -i "$deb"
dpkg-query -W -f '${Status}\n' orvane-proxy | grep -qx 'install ok installed' ||
  fail "package not configured: $(dpkg-query -W -f '${Status}' orvane-proxy)"
for path in /usr/bin/orvane-proxy /usr/bin/orvanectl; do
  [[ -x $path ]] || fail "$path not installed"
done
[[ -f $installed_unit && -f /etc/default/orvane-proxy ]] || fail "unit or defaults not installed"
grep -qx 'ExecStart=/usr/bin/orvane-proxy' "$installed_unit" || fail "unit does not run /usr/bin/orvane-proxy"
# deb-systemd-helper enables the unit whether systemd runs or not (image, container).
[[ -L $enable_link ]] || fail "postinst did not enable the unit ($enable_link missing)"

step "man orvane-proxy, man orvanectl"
[[ $(man -w orvane-proxy) == /usr/share/man/man8/orvane-proxy.8.gz ]] ||
  fail "man finds orvane-proxy at '$(man -w orvane-proxy 2>&1)'"
[[ $(man -w orvanectl) == /usr/share/man/man1/orvanectl.1.gz ]] ||
  fail "man finds orvanectl at '$(man -w orvanectl 2>&1)'"
page=$(MANWIDTH=80 man -P cat orvane-proxy 2>&1) || fail "man orvane-proxy: $page"
for word in ORVANE_ALLOW ORVANE_LOCAL_USERS 'EXIT STATUS' RenameEntry 'orvanectl(1)'; do
  grep -qF -- "$word" <<<"$page" || fail "man orvane-proxy does not show '$word'"
done
page=$(MANWIDTH=80 man -P cat orvanectl 2>&1) || fail "man orvanectl: $page"
grep -q '^NAME' <<<"$page" || fail "man orvanectl shows no NAME section"
echo "both pages found and rendered"

step "bash completion of orvanectl"
# A new bash with bash-completion loads the file on the first completion of the
# command, as here; completing the first word must offer the commands.
completion=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion || exit 1
  __load_completion orvanectl || exit 2
  registration=$(complete -p orvanectl) || exit 3
  echo "$registration"
  function=$(sed -nE "s/.* -F ([^ ]+) .*/\1/p" <<<"$registration")
  [[ -n $function ]] || exit 4
  COMP_LINE="orvanectl " COMP_POINT=10 COMP_WORDS=(orvanectl "") COMP_CWORD=1
  "$function" orvanectl "" orvanectl
  printf "%s\n" "${COMPREPLY[@]}"' 2>&1) || fail "completion does not load: $completion"
echo "$completion" | head -1
grep -qx ls <<<"$completion" || fail "completing 'orvanectl ' does not offer ls: $completion"

step "systemd-analyze verify"
# Settings it cannot parse are only warned about, so any word on this unit is a failure
# (warnings about other units of the host are not this package's business).
verify_output=$(systemd-analyze verify "$installed_unit" 2>&1) || fail "systemd-analyze verify: $verify_output"
[[ -n $verify_output ]] && echo "$verify_output"
if grep -q orvane-proxy <<<"$verify_output"; then fail "systemd-analyze verify warns about the unit"; fi

if [[ -d /run/systemd/system ]]; then
  step "unit started by postinst"
  systemctl is-active --quiet "$unit" || fail "postinst did not start $unit"
  systemctl is-enabled --quiet "$unit" || fail "postinst did not enable $unit"
  systemctl stop "$unit"
else
  # Else a running service would hold the port that the next step takes.
  echo "systemd is not running here: postinst enabled the unit and rightly did not start it"
fi

step "installed service on port 4532"
mkdir "$work/cwd" "$work/tree"
tree=$work/tree
mkfifo "$work/stdin"
(cd "$work/cwd" && exec env -u ORVANE_ALLOW -u ORVANE_LOCAL_USERS /usr/bin/orvane-proxy <"$work/stdin" >"$work/console" 2>&1) &
service_pid=$!
exec 8>"$work/stdin"

ctl() { /usr/bin/orvanectl --timeout 10 "$@"; }
ready=
for _ in $(seq 100); do
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/console" >&2; fail "service ended at start"; }
  if ctl ping >/dev/null 2>&1; then ready=yes; break; fi
  sleep 0.1
done
[[ -n $ready ]] || { cat "$work/console" >&2; fail "service does not answer on port 4532"; }
[[ $(head -n 1 "$work/console") == "Orvane - Unix Proxy" ]] || fail "first console line: $(head -n 1 "$work/console")"

ctl mkdir "$tree/a/b/c" || fail "mkdir of a chain"
[[ -d $tree/a/b/c ]] || fail "mkdir made no directory"
listing=$(ctl ls "$tree/*") || fail "ls"
grep -qx a <<<"$listing" || fail "ls does not show a: $listing"
ctl ls -l "$tree/*" >/dev/null || fail "ls -l"
listing=$(ctl ls --json "$tree/*") || fail "ls --json"
grep -q '"a"' <<<"$listing" || fail "ls --json does not show a: $listing"
ctl stat "$tree/a" >/dev/null || fail "stat"
echo data >"$tree/f"
ctl ln -s /etc/hostname "$tree/f" || fail "ln -s over a file"
[[ -L $tree/f && $(readlink "$tree/f") == /etc/hostname ]] || fail "ln -s made no link"
ctl settime "$tree/a/b/c" 1000000000 || fail "settime"
[[ $(stat -c %Y "$tree/a/b/c") == 1000000000 ]] || fail "settime left mtime $(stat -c %Y "$tree/a/b/c")"
ctl mv "$tree/a/b/c" "$tree/c2" || fail "mv"
[[ -d $tree/c2 && ! -e $tree/a/b/c ]] || fail "mv did not move"
ctl rm "$tree/f" || fail "rm"
[[ ! -e $tree/f && ! -L $tree/f ]] || fail "rm left the link"
for dir in "$tree/c2" "$tree/a/b" "$tree/a"; do ctl rmdir "$dir" || fail "rmdir $dir"; done
[[ -z $(ls -A "$tree") ]] || fail "tree not empty: $(ls -A "$tree")"
status=0; ctl rmdir "$tree/missing" 2>/dev/null || status=$?
[[ $status == 1 ]] || fail "a failure the agent reports gives exit $status, expected 1"
ctl mkdir relative || fail "mkdir of a relative path"
[[ -d $work/cwd/relative ]] || fail "relative path not resolved against the working directory"

# A second instance cannot bind the port: a failed start, which the unit restarts.
status=0; timeout 10 /usr/bin/orvane-proxy </dev/null >/dev/null 2>&1 || status=$?
[[ $status == 1 ]] || fail "start on a taken port exited $status, expected 1"

echo >&8
exec 8>&-
for _ in $(seq 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$service_pid" 2>/dev/null && fail "a line on standard input did not release the service"
status=0; wait "$service_pid" || status=$?
service_pid=
[[ $status == 0 ]] || fail "released service exited $status, expected 0"

status=0
ORVANE_ALLOW='10.0.0.300/33' timeout 10 /usr/bin/orvane-proxy </dev/null >/dev/null 2>&1 || status=$?
[[ $status == 1 ]] || fail "start with a malformed ORVANE_ALLOW exited $status, expected 1"
status=0
ORVANE_LOCAL_USERS='no-such-user-here' timeout 10 /usr/bin/orvane-proxy </dev/null >/dev/null 2>&1 || status=$?
[[ $status == 1 ]] || fail "start with a malformed ORVANE_LOCAL_USERS exited $status, expected 1"

step "dpkg -r, then dpkg -P"
dpkg -r orvane-proxy
[[ ! -e /usr/bin/orvane-proxy && ! -e /usr/bin/orvanectl && ! -e $installed_unit ]] ||
  fail "dpkg -r left files behind"
[[ ! -e /usr/share/man/man8/orvane-proxy.8.gz && ! -e /usr/share/bash-completion/completions/orvanectl ]] ||
  fail "dpkg -r left the manual page or the completion behind"
[[ -f /etc/default/orvane-proxy ]] || fail "dpkg -r removed the conffile /etc/default/orvane-proxy"
dpkg -P orvane-proxy
[[ ! -e /etc/default/orvane-proxy ]] || fail "dpkg -P left /etc/default/orvane-proxy"
[[ ! -L $enable_link ]] || fail "dpkg -P left the enablement link $enable_link"
installed_here=
[[ -n $own_lock ]] && flock -u "$lock_fd"

step "systemd-analyze security"
exposure_line=$(systemd-analyze security --offline=true "$repo/packaging/$unit" 2>&1 |
  grep 'Overall exposure level') || fail "systemd-analyze security printed no score"
echo "$exposure_line"
exposure=$(sed -nE 's/.*: ([0-9]+\.[0-9]+).*/\1/p' <<<"$exposure_line")
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e != "" && e + 0 <= m + 0) }' ||
  fail "exposure $exposure above $max_exposure"

echo "package check: OK ($expected_name, exposure $exposure)"
