#!/usr/bin/env bash
# Package check: builds the package with `make package` (its tests skipped: CI runs
# them all), runs lintian --pedantic on it, installs it, reads what debhelper placed,
# drives the installed service with the installed orvanectl, upgrades to a second build
# (version +ci1) over an edited settings file, then removes and purges it.
# Exits non-zero on the first failure. usage: packaging/ci-check.sh   (as root)
#
# Anything of the package may listen on TCP port 4532 from the install to the purge, so
# that part holds /tmp/orvane-port-4532.lock; run under `flock` on that file, it goes on
# with the caller's lock (locking the inherited descriptor again succeeds at once).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
unit=orvane-proxy.service
defaults=/etc/default/orvane-proxy
enable_link=/etc/systemd/system/multi-user.target.wants/$unit
port_lock=/tmp/orvane-port-4532.lock
export DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck

step() { printf '== %s\n' "$*"; }
fail() { printf 'ci-check: FAIL: %s\n' "$*" >&2; exit 1; }

work=$(mktemp -d /tmp/orvane-ci-check.XXXXXX)
service_pid= installed_here=
cleanup() {
  set +e
  exec 8>&-
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid"
  [[ -n $installed_here ]] && dpkg -P orvane-proxy >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

"$repo/scripts/ensure-deps" package || fail "missing packages (see above)"
[[ $(id -u) == 0 ]] || fail "must run as root to install the package"
! dpkg-query -W orvane-proxy >/dev/null 2>&1 || fail "orvane-proxy is installed already"
version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)

step "make package"
make -C "$repo" package
deb=$repo/build/orvane-proxy_${version}_$arch.deb
for file in "$deb" "$repo/build/orvane-proxy-dbgsym_${version}_$arch.deb"; do
  [[ -f $file ]] || fail "make package made no $file"
done

step "lintian --pedantic"
# No error or warning, and no hardening-no-* tag of any level; the rest is shown.
lintian --pedantic --display-info --fail-on error,warning \
  "$repo/build/orvane-proxy_${version}_$arch.changes" 2>&1 | tee "$work/lintian" ||
  fail "lintian reports errors or warnings"
! grep -q 'hardening-no-' "$work/lintian" || fail "lintian: the binaries lack hardening"

lock_fd=
for fd in /proc/$$/fd/*; do
  [[ $(readlink "$fd") == "$port_lock" ]] && lock_fd=${fd##*/} && break
done
[[ -n $lock_fd ]] || { exec 9>"$port_lock"; lock_fd=9; }
flock -w 900 "$lock_fd" || fail "port 4532 lock not taken within 900 s"

step "dpkg -i $(basename "$deb")"
installed_here=yes
dpkg -i "$deb"
for path in /usr/sbin/orvane-proxy /usr/bin/orvanectl /lib/systemd/system/$unit "$defaults" \
    /etc/ufw/applications.d/orvane-proxy /usr/share/bash-completion/completions/orvanectl \
    /usr/share/doc/orvane-proxy/{README.Debian,changelog.gz,copyright}; do
  [[ -f $path ]] || fail "not installed: $path"
done
for conffile in "$defaults" /etc/ufw/applications.d/orvane-proxy; do
  dpkg-query -W -f '${Conffiles}\n' orvane-proxy | grep -q "^ $conffile " ||
    fail "$conffile is not a conffile"
done
grep -qx 'ExecStart=/usr/sbin/orvane-proxy' /lib/systemd/system/$unit || fail "unit's ExecStart="
# deb-systemd-helper enables the unit whether systemd runs or not (image, container).
[[ -L $enable_link ]] || fail "the unit is not enabled ($enable_link)"
# Control-flow protection cannot show on Debian 12: its C start-up files (Scrt1.o) lack
# the IBT/SHSTK property, so no program linked there has it.
hardening-check --nocfprotection /usr/sbin/orvane-proxy /usr/bin/orvanectl || fail "hardening-check"

step "manual pages, completion, unit"
for page in orvane-proxy orvanectl; do
  text=$(MANWIDTH=80 man -P cat "$page" 2>&1) && grep -q '^NAME' <<<"$text" || fail "man $page: $text"
done
for page in "$repo/packaging/orvane-proxy.8" "$repo/tools/orvanectl.1"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) && [[ -z $warnings ]] ||
    fail "groff warns about $page: $warnings"
done
# A new bash with bash-completion loads the file on the first completion, as here.
words=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion && __load_completion orvanectl || exit 1
  function=$(complete -p orvanectl | sed -nE "s/.* -F ([^ ]+) .*/\1/p")
  COMP_LINE="orvanectl " COMP_POINT=10 COMP_WORDS=(orvanectl "") COMP_CWORD=1
  "$function" orvanectl "" orvanectl && printf "%s\n" "${COMPREPLY[@]}"' 2>&1) &&
  grep -qx ls <<<"$words" || fail "completing 'orvanectl ' does not offer ls: $words"
verify=$(systemd-analyze verify /lib/systemd/system/$unit 2>&1) || fail "systemd-analyze verify: $verify"
! grep -q orvane-proxy <<<"$verify" || fail "systemd-analyze verify warns: $verify"
exposure=$(systemd-analyze security --offline=true /lib/systemd/system/$unit 2>&1 |
  sed -nE 's/.*Overall exposure level.*: ([0-9.]+).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
awk -v e="$exposure" -v m="${ORVANE_MAX_EXPOSURE:-4.0}" 'BEGIN { exit !(e != "" && e <= m + 0) }' ||
  fail "exposure '$exposure' above ${ORVANE_MAX_EXPOSURE:-4.0}"

# Where systemd runs, postinst started the unit; else the service is started by hand.
# Either way it must serve; `ping_served` waits for it.
ctl() { /usr/bin/orvanectl --timeout 10 "$@"; }
ping_served() {
  for _ in $(seq 100); do ctl ping >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "nothing answers on port 4532"
}
if [[ -d /run/systemd/system ]]; then
  systemctl is-active --quiet "$unit" || fail "postinst did not start $unit"
else
  step "serving by hand (systemd does not run here: postinst rightly did not start it)"
  mkfifo "$work/stdin"
  (cd / && exec env -u ORVANE_ALLOW -u ORVANE_LOCAL_USERS /usr/sbin/orvane-proxy \
     <"$work/stdin" >"$work/console" 2>&1) &
  service_pid=$!
  exec 8>"$work/stdin"
fi
ping_served
tree=$work/tree
mkdir "$tree"
ctl mkdir -p "$tree/a/b" && [[ -d $tree/a/b ]] || fail "mkdir -p of a chain"
ctl stat "$tree/a" >/dev/null || fail "stat"
ctl mv "$tree/a/b" "$tree/c" && [[ -d $tree/c ]] || fail "mv"
ctl rmdir "$tree/c" && ctl rmdir "$tree/a" && [[ -z $(ls -A "$tree") ]] || fail "rmdir"
if [[ -n $service_pid ]]; then
  echo >&8 && exec 8>&-
  status=0; wait "$service_pid" || status=$?
  service_pid=
  [[ $status == 0 ]] || fail "a line on standard input: exit $status, expected 0"
fi

step "upgrade to a second build over an edited $defaults"
# The same tree with one more changelog entry, built again.
mkdir "$work/src" "$work/src/tree"
tar -C "$repo" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src/tree" -xf -
(cd "$work/src/tree" &&
  DEBEMAIL=ci@orvane.invalid DEBFULLNAME="Orvane CI" dch --local +ci "Upgrade check." &&
  dpkg-buildpackage -us -uc -b -J"$(nproc)" >"$work/build2.log" 2>&1) ||
  { tail -n 30 "$work/build2.log" >&2; fail "the second build"; }
next_deb=$(ls "$work/src"/orvane-proxy_"$version"+ci1_*.deb) || fail "no second .deb"
edit='ORVANE_LOG=changes  # kept across upgrades'
echo "$edit" >>"$defaults"
dpkg -i "$next_deb" </dev/null
[[ $(dpkg-query -W -f '${Version}' orvane-proxy) == "$version+ci1" ]] || fail "not upgraded"
[[ $(tail -n 1 "$defaults") == "$edit" ]] || fail "the upgrade lost the edit of $defaults"
! compgen -G "$defaults.dpkg-*" >/dev/null || fail "dpkg left $(echo "$defaults".dpkg-*)"
[[ -L $enable_link ]] || fail "the upgrade disabled the unit"
if [[ -d /run/systemd/system ]]; then
  systemctl is-active --quiet "$unit" || fail "$unit not running after the upgrade"
  ping_served
fi

step "dpkg -r, then dpkg -P"
dpkg -r orvane-proxy
[[ ! -e /usr/sbin/orvane-proxy && ! -e /lib/systemd/system/$unit && ! -e /usr/bin/orvanectl ]] ||
  fail "dpkg -r left files behind"
[[ -f $defaults ]] || fail "dpkg -r removed the conffile $defaults"
dpkg -P orvane-proxy
[[ ! -e $defaults && ! -e /etc/ufw/applications.d/orvane-proxy ]] || fail "dpkg -P left a conffile"
[[ ! -L $enable_link ]] || fail "dpkg -P left $enable_link"
installed_here=

echo "package check: OK (orvane-proxy $version, upgraded to $version+ci1)"
