#!/usr/bin/env bash
# The package under systemd, in a booted Debian 12 container: installs the newest
# build/orvane-proxy_*.deb (from `make package`) into a prepared root, boots it with
# systemd-nspawn (private network: loopback only), and checks the unit as an admin
# meets it: Type=notify, a status line naming where it listens, a refused local peer
# counted there and shown by `journalctl -p warning`, and a malformed ORVANE_ALLOW
# that fails `systemctl restart` with an error in the journal. Each check prints
# PASS or FAIL on a line of its own; the exit status is 1 when any failed.
#
# Not part of `make test` or CI: it needs root, systemd-nspawn, a prepared root
# (debootstrap bookworm ROOT) and a minute. The root is left as it was found: the
# package stays installed, /etc/default/orvane-proxy is restored, the container
# is powered off.
# usage: packaging/container-check.sh [ROOT]    (as root; ROOT: /var/lib/machines/orvane-bookworm)
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/lib/machines/orvane-bookworm}
defaults=/etc/default/orvane-proxy
unit=orvane-proxy

die() { printf 'container-check: %s\n' "$*" >&2; exit 2; }
failures=0
check() {  # check NAME COMMAND...: runs it, prints PASS or FAIL with its output
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    printf 'PASS  %s\n' "$name"
  else
    printf 'FAIL  %s\n' "$name"
    failures=$((failures + 1))
  fi
  [[ -z $output ]] || sed 's/^/      /' <<<"$output"
}

[[ $(id -u) == 0 ]] || die "run it as root"
command -v systemd-nspawn >/dev/null || die "no systemd-nspawn (Debian: systemd-container)"
[[ -x $root/lib/systemd/systemd ]] || die "$root holds no Debian root with systemd (debootstrap bookworm $root)"
deb=$(ls -t "$repo"/build/orvane-proxy_*.deb 2>/dev/null | grep -v dbgsym | head -n 1)
[[ -n $deb ]] || die "no build/orvane-proxy_*.deb: run make package first"

work=$(mktemp -d /tmp/orvane-container-check.XXXXXX)
nspawn_pid= saved_defaults=
cleanup() {
  if [[ -n $nspawn_pid ]]; then
    # SIGTERM makes systemd-nspawn power the container off.
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  if [[ -n $saved_defaults ]]; then
    cp -p "$saved_defaults" "$root$defaults"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install $(basename "$deb") into $root"
cp "$deb" "$root/var/tmp/orvane-proxy.deb"
systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$root" \
    dpkg -i /var/tmp/orvane-proxy.deb >"$work/install.log" 2>&1 </dev/null ||
  { cat "$work/install.log" >&2; rm -f "$root/var/tmp/orvane-proxy.deb"; die "dpkg -i failed"; }
rm -f "$root/var/tmp/orvane-proxy.deb"
saved_defaults=$work/defaults
cp -p "$root$defaults" "$saved_defaults"

echo "== boot"
systemd-nspawn --quiet --keep-unit --register=no -b --private-network --console=pipe \
    -D "$root" </dev/null >"$work/console.log" 2>&1 &
nspawn_pid=$!
leader=
for _ in $(seq 100); do
  leader=$(ps -o pid= --ppid "$nspawn_pid" | head -n 1 | tr -d ' ')
  [[ -n $leader ]] && [[ $(cat "/proc/$leader/comm" 2>/dev/null) == systemd ]] && break
  leader=
  sleep 0.1
done
[[ -n $leader ]] || { cat "$work/console.log" >&2; die "the container's systemd did not start"; }
inside() {
  nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 SYSTEMD_COLORS=0 "$@"
}
# systemctl answers once the container's systemd has set up its socket.
state=
for _ in $(seq 60); do
  state=$(inside timeout 90 systemctl is-system-running --wait 2>&1) && break
  [[ $state == *"connect to bus"* ]] || break
  sleep 0.5
done
echo "system: $state"

settled() {  # the unit no longer starting, at most 20 s
  for _ in $(seq 40); do
    case $(inside systemctl show -p ActiveState --value "$unit") in
      active | failed | inactive) return 0 ;;
    esac
    sleep 0.5
  done
}
status_line() { inside systemctl show -p StatusText --value "$unit"; }

echo "== as installed: protected mode, root only"
settled
inside systemctl --no-pager --lines=0 status "$unit" | sed 's/^/      /'
check "the unit is Type=notify" \
  bash -c '[[ $1 == notify ]] || { echo "Type=$1"; exit 1; }' - "$(inside systemctl show -p Type --value "$unit")"
check "active after boot" inside systemctl is-active "$unit"
check "status line names where it listens" \
  bash -c 'echo "$1"; [[ $1 == "serving on 0.0.0.0:4532 "* ]]' - "$(status_line)"

echo "== orvanectl as root"
inside orvanectl ping
sleep 2
check "status line counts its request" \
  bash -c 'echo "$1"; [[ $1 == *"; 0 connections, 1 request, 0 refused" ]]' - "$(status_line)"

echo "== a local peer that is not root"
inside runuser -u nobody -- bash -c 'exec 3<>/dev/tcp/127.0.0.1/4532; echo x >&3; sleep 1' 2>&1
sleep 2
check "status line counts the refusal" \
  bash -c 'echo "$1"; [[ $1 == *" 1 request, 1 refused" ]]' - "$(status_line)"
check "journalctl shows the refusal" \
  bash -c 'grep "refused connection from 127.0.0.1 uid 65534" <<<"$1"' - \
  "$(inside journalctl -u "$unit" -b --no-pager -o cat)"
check "journalctl -p warning shows the refusal (lines with their priority)" \
  bash -c 'grep "refused connection from 127.0.0.1 uid 65534" <<<"$1"' - \
  "$(inside journalctl -u "$unit" -b -p warning --no-pager -o cat)"

echo "== ORVANE_ALLOW=10.0.0.256"
echo 'ORVANE_ALLOW=10.0.0.256' >>"$root$defaults"
restart_output=$(inside systemctl restart "$unit" 2>&1)
restart_status=$?
check "systemctl restart fails" \
  bash -c 'echo "exit $1: $2"; [[ $1 != 0 ]]' - "$restart_status" "$restart_output"
inside systemctl --no-pager --lines=3 status "$unit" | sed 's/^/      /'
check "journalctl names the bad entry" \
  bash -c 'grep -m1 "Invalid ORVANE_ALLOW entry: 10.0.0.256" <<<"$1"' - \
  "$(inside journalctl -u "$unit" -b --no-pager -o cat)"
check "journalctl -p err shows the failed start (lines with their priority)" \
  bash -c 'grep -m1 "Invalid ORVANE_ALLOW entry: 10.0.0.256" <<<"$1"' - \
  "$(inside journalctl -u "$unit" -b -p err --no-pager -o cat)"

echo "== settings restored"
cp -p "$saved_defaults" "$root$defaults"
inside systemctl reset-failed "$unit"
check "systemctl restart succeeds again" inside systemctl restart "$unit"
check "status line after the restart" \
  bash -c 'echo "$1"; [[ $1 == "serving on 0.0.0.0:4532 "*"0 refused" ]]' - "$(status_line)"

echo "== journalctl -u $unit -p warning"
inside journalctl -u "$unit" -b -p warning --no-pager -o short | sed 's/^/      /'

if ((failures)); then
  echo "container check: $failures check(s) failed"
  exit 1
fi
echo "container check: all passed"
