#!/usr/bin/env bash
# Usage: scripts/other-host.sh [REPO [REVISION]]
#
# Runs the README's two commands, scripts/run.sh and scripts/test.sh, on the other Debian release
# than this host's. It makes a fresh system of that release, adds an ordinary user with sudo, and
# runs both commands as that user in a fresh clone of REVISION. REPO is this clone and REVISION is
# HEAD by default. The logs stay in build/other-host.
#
# Exit status: 0 when both commands passed, 1 when one failed, 2 for wrong arguments, and 3 when
# this machine cannot make the system (no user namespaces, no subordinate ids, no archive). It
# tells exit 3 before it installs anything.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/temporary.sh"

# How the system is made, and why so: docs/testing.md ("The other Debian release").

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WORK="$ROOT/build/other-host"
SYSTEM="$WORK/system"
# The ids the system has: root, the system's users and groups up to nogroup (65534), and the
# test user's own subordinate range inside them (see inside_system).
ID_COUNT=65537
PACKAGES=git,sudo,ca-certificates,procps,iproute2

fail() { echo "other-host: $*" >&2; exit 1; }
cannot() { echo "other-host: the other host cannot be checked here: $*" >&2; exit 3; }

[ $# -le 2 ] || { echo "usage: $0 [REPO [REVISION]]" >&2; exit 2; }
repo=${1:-$ROOT}
revision=${2:-HEAD}
commit=$(git -C "$repo" rev-parse --verify -q "$revision^{commit}") ||
  { echo "other-host: $repo has no commit '$revision'" >&2; exit 2; }

# This host's release names the other one.
other=$("$ROOT/scripts/lib/debian-release.sh" other 2>&1) || cannot "$other"
read -r suite number _ <<<"$other"
release="Debian $number"

# What this machine lacks to make the system is told before anything is installed: first the user
# namespace, and as an ordinary user the subordinate ids it maps.
error=$(unshare --user --map-root-user true 2>&1) ||
  cannot "this user cannot make a user namespace (${error:-no reason given}). The kernel's" \
         "setting user.max_user_namespaces must be above 0 (on Ubuntu also" \
         "kernel.apparmor_restrict_unprivileged_userns=0), and a container must allow them"
uid=$(id -u)
gid=$(id -g)
if [ "$uid" -ne 0 ]; then
  name=$(id -un)
  for file in /etc/subuid /etc/subgid; do
    range=$(awk -F: -v name="$name" -v id="$uid" -v need=$((ID_COUNT - 1)) \
              '($1 == name || $1 == id) && $3 >= need { print $2; exit }' "$file" 2>/dev/null)
    [ -n "$range" ] ||
      cannot "$file gives $name no range of $((ID_COUNT - 1)) subordinate ids, which the" \
             "system's users need: add one (sudo usermod --add-subuids 100000-165535" \
             "--add-subgids 100000-165535 $name)"
    if [ "$file" = /etc/subuid ]; then subuid=$range; else subgid=$range; fi
  done
fi

# slirp4netns makes the system's network device through /dev/net/tun, which Debian's udev
# opens to every user.
[ "$uid" -eq 0 ] || { [ -r /dev/net/tun ] && [ -w /dev/net/tun ]; } ||
  cannot "/dev/net/tun is not open to $(id -un) ($(stat -c %A /dev/net/tun 2>/dev/null ||
          echo missing)), and slirp4netns needs it for the system's route to the archive:" \
         "Debian's udev makes it crw-rw-rw- (sudo chmod 0666 /dev/net/tun)"

source "$ROOT/scripts/lib/debian-archive.sh"
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || cannot "no Debian archive found in /etc/apt/sources.list.d/*.sources or" \
                        "/etc/apt/sources.list"

"$ROOT/scripts/install-deps.sh" other-host

mkdir -p "$WORK"
# One run at a time in a tree: each removes what another would leave.
exec {lock}>"$WORK/lock"
flock -n "$lock" || fail "another run uses $WORK"
# A run killed outright leaves its pipes to slirp4netns too.
rm -f "$WORK"/*.log "$WORK/screenshot.png" "$WORK/slirp4netns.exit" "$WORK/slirp4netns.ready"
tarball="$WORK/system.tar"
bundle="$WORK/source.bundle"
namespace=""
slirp=""
slirp_hold=""
# Ends the system: its first process removes its files once every other process there has ended
# (see inside_namespace), and slirp4netns ends when the pipe it watches closes.
cleanup() {
  local first
  if [ -n "$namespace" ] && kill -0 "$namespace" 2>/dev/null; then
    first=$(cat "/proc/$namespace/task/$namespace/children" 2>/dev/null || true)
    # shellcheck disable=SC2086 # the children's pids, a word each
    [ -z "$first" ] || kill -TERM $first 2>/dev/null || true
    for _ in $(seq 600); do kill -0 "$namespace" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$namespace" 2>/dev/null || true
  fi
  [ -z "$slirp_hold" ] || exec {slirp_hold}>&-
  [ -z "$slirp" ] || { kill "$slirp" 2>/dev/null || true; wait "$slirp" 2>/dev/null || true; }
  rm -rf "$tarball" "$bundle" "$WORK/source.git" "$WORK"/slirp4netns.{exit,ready} \
    "$WORK/namespace.sh"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== $release ($suite) from $uri, for $commit of $repo"
started=$SECONDS
# One fetch more for a flaky archive: a failure twice over is the archive's or the network's.
made=""
for _ in 1 2; do
  if mmdebstrap --mode=unshare --variant=important --include="$PACKAGES" "$suite" "$tarball" \
       "$uri" >"$WORK/mmdebstrap.log" 2>&1; then
    made=1
    break
  fi
done
[ -n "$made" ] || { tail -n 20 "$WORK/mmdebstrap.log" >&2
                    cannot "mmdebstrap of $suite from $uri failed (see $WORK/mmdebstrap.log)"; }
echo "Made the fresh system in $((SECONDS - started)) s"

# The commit and its history, in a bundle the test user clones from.
rm -rf "$WORK/source.git"
git init -q --bare --initial-branch=main "$WORK/source.git"
git -C "$repo" push -q --no-verify "$WORK/source.git" "$commit:refs/heads/main"
git -C "$WORK/source.git" bundle create -q "$bundle" HEAD refs/heads/main
rm -rf "$WORK/source.git"

# Runs as the namespace's first process, with this host's programs: it unpacks the system with
# its owners, enters it in a mount namespace of its own and runs inside_system there. Its own
# view of the files stays this host's, so that it can remove the system afterwards, once every
# process in the namespace has ended, and with them the mounts.
inside_namespace() {
  local system=$1 tarball=$2 bundle=$3 work=$4 suite=$5 judge=$6
  local child="" status=0
  # mount, pivot_root and hostname are in sbin, which an ordinary user's PATH may leave out.
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  # Written by the host once the namespace exists: the ids, then the network.
  # A file of /proc has no size: it is read.
  for _ in $(seq 300); do grep -q . /proc/self/uid_map && grep -q . /proc/self/gid_map && break
                          sleep 0.1; done
  for _ in $(seq 300); do grep -q '^tap0[[:space:]]*00000000' /proc/net/route && break
                          sleep 0.1; done
  grep -q '^tap0[[:space:]]*00000000' /proc/net/route ||
    { echo "other-host: the system got no route to the archive" >&2; return 1; }
  remove_system() {
    if grep -qF " $system" /proc/self/mountinfo; then
      echo "other-host: something is still mounted in $system; it is left" >&2
      return 1
    fi
    rm -rf "$system"
  }
  # Only as the first process of its own pid namespace: elsewhere kill -1 would reach every
  # process of this user on the host.
  [ $$ -eq 1 ] || { echo "other-host: not the first process of a pid namespace" >&2; return 1; }
  end_all() {
    kill -KILL -1 2>/dev/null || true
    wait 2>/dev/null || true
    remove_system
  }
  trap 'end_all; exit 143' TERM
  remove_system  # left by a run that was killed outright
  mkdir "$system"
  tar -C "$system" --numeric-owner -xf "$tarball" --exclude='./dev/*'
  rm -f "$tarball"
  cp "$bundle" "$system/srv/vitreon.bundle"
  chmod 644 "$system/srv/vitreon.bundle"
  cp "$judge" "$system/root/cube_in_shot.py"
  { declare -f inside_system; echo inside_system; } >"$system/root/other-host-run.sh"
  echo 'nameserver 10.0.2.3' >"$system/etc/resolv.conf"
  echo other-host >"$system/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tother-host\n' >"$system/etc/hosts"
  hostname other-host
  # Debian 13 mounts /tmp as a tmpfs; Debian 12 keeps it on the root's disk.
  local tmp=""
  [ "$suite" != trixie ] || tmp=1
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  unshare --mount --propagation private -- bash -c '
    set -e
    system=$1
    mount --rbind "$system" "$system"
    mount -t proc proc "$system/proc"
    mount --rbind /sys "$system/sys"
    mount --rbind /dev "$system/dev"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$system/dev/shm"
    [ -z "$2" ] || mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$system/tmp"
    cd "$system"
    pivot_root . mnt
    umount -l /mnt
    cd /
    exec env --default-signal=INT -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      /bin/bash /root/other-host-run.sh
  ' other-host "$system" "$tmp" 3>"$work/run.log" 4>"$work/test.log" &
  child=$!
  wait "$child" || status=$?
  cp "$system/home/vitreon/vitreon/build/screenshot.png" "$work/screenshot.png" 2>/dev/null ||
    true
  end_all || status=1
  return "$status"
}

# Runs as root in the system: makes the test user, clones the commit as that user, runs the
# README's two commands as them, prints what they did and judges it. Their output goes to fd 3
# (run.sh) and fd 4 (test.sh), the logs in build/other-host.
inside_system() {
  set -u
  local user=vitreon home=/home/vitreon verdict=0
  # useradd gives the user the subordinate range 100000-165535, which lies outside the ids this
  # system has. The range given instead overlaps the system's own ids, as only the user's own
  # nested namespaces (mmdebstrap, bubblewrap) use it, in a system made for this one run.
  useradd -m -s /bin/bash "$user"
  echo "$user:1:65536" >/etc/subuid
  echo "$user:1:65536" >/etc/subgid
  echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/"$user"
  chmod 440 /etc/sudoers.d/"$user"
  runuser -u "$user" -- git -c init.defaultBranch=main clone -q /srv/vitreon.bundle \
    "$home/vitreon" ||
    { echo "other-host: the clone failed" >&2; return 1; }
  echo "As $user, with sudo, in a fresh clone of" \
       "$(runuser -u "$user" -- git -C "$home/vitreon" log -1 --format='%h %s' | cut -c 1-70)"

  # Runs one command of the README as the user in their clone, its output to the given fd, and
  # prints its wall time and exit code.
  timed() {
    local fd=$1 limit=$2 command=$3 start status=0
    start=$(date +%s)
    # The logs' descriptors are not the command's: mmdebstrap's apt hooks, for one, must find
    # their own below 10, where dash can name them.
    timeout --kill-after=30 "$limit" runuser -l "$user" -c "cd vitreon && $command" \
      </dev/null >&"$fd" 2>&1 3>&- 4>&- || status=$?
    local took=$(( $(date +%s) - start ))
    printf '%s: %d min %d s, exit %d\n' "$command" $((took / 60)) $((took % 60)) "$status"
    return "$status"
  }

  echo "== ./scripts/run.sh (log: build/other-host/run.log)"
  local run_status=0
  timed 3 30m ./scripts/run.sh || run_status=$?
  local line fps shot=$home/vitreon/build/screenshot.png
  line=$(grep -h 'Vitreon ran' /proc/self/fd/3 2>/dev/null | tail -n 1 || true)
  echo "run.sh said: ${line:-nothing of a run}"
  fps=$(printf '%s' "$line" | sed -n 's/.*(\([0-9]*\) FPS).*/\1/p')
  [ "$run_status" -eq 0 ] || verdict=1
  if [ -z "$fps" ]; then
    echo "run.sh showed no frame rate: the window never drew a frame"
    verdict=1
  else
    echo "run.sh's frame rate: $fps FPS"
  fi
  # The cube's black and lit white checks, judged by this tree's scripts/lib/cube_in_shot.py,
  # whichever revision is checked.
  if [ -f "$shot" ] && command -v convert >/dev/null && command -v python3 >/dev/null; then
    python3 /root/cube_in_shot.py "$shot" || verdict=1
  else
    echo "run.sh left no screenshot to judge"
    verdict=1
  fi

  echo "== ./scripts/test.sh (log: build/other-host/test.log)"
  local test_status=0 closing failed
  timed 4 60m ./scripts/test.sh || test_status=$?
  # A revision from before skips were counted ends without ", N skipped".
  closing=$(grep -hE '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' /proc/self/fd/4 \
    2>/dev/null | tail -n 1 || true)
  echo "test.sh's closing line: ${closing:-none}"
  failed=${closing#*passed, }
  [ "$test_status" -eq 0 ] && [ -n "$closing" ] && [ "${failed%%,*}" = "0 failed" ] || verdict=1
  return "$verdict"
}

# The namespace's script, and in it the system's, each a function and the call of it.
{ declare -f inside_namespace inside_system; echo 'inside_namespace "$@"'; } >"$WORK/namespace.sh"

# The namespace's first process waits for its ids and its network, which are given from here.
unshare --user --mount --net --pid --ipc --uts --fork --kill-child=SIGTERM -- \
  bash "$WORK/namespace.sh" "$SYSTEM" "$tarball" "$bundle" "$WORK" "$suite" \
  "$ROOT/scripts/lib/cube_in_shot.py" {lock}>&- &
namespace=$!
for _ in $(seq 100); do [ -e "/proc/$namespace/ns/user" ] &&
  [ "$(readlink "/proc/$namespace/ns/user")" != "$(readlink /proc/self/ns/user)" ] && break
  sleep 0.05; done
if [ "$uid" -eq 0 ]; then
  echo "0 0 $ID_COUNT" >"/proc/$namespace/uid_map"
  echo "0 0 $ID_COUNT" >"/proc/$namespace/gid_map"
else
  newuidmap "$namespace" 0 "$uid" 1 1 "$subuid" $((ID_COUNT - 1))
  newgidmap "$namespace" 0 "$gid" 1 1 "$subgid" $((ID_COUNT - 1))
fi
mkfifo "$WORK/slirp4netns.exit"
slirp4netns --configure --mtu=65520 --disable-host-loopback --exit-fd=3 --ready-fd=4 \
  "$namespace" tap0 3<"$WORK/slirp4netns.exit" 4>"$WORK/slirp4netns.ready" \
  >"$WORK/slirp4netns.log" 2>&1 &
slirp=$!
exec {slirp_hold}>"$WORK/slirp4netns.exit"
for _ in $(seq 100); do [ -s "$WORK/slirp4netns.ready" ] && break
                        kill -0 "$slirp" 2>/dev/null || break; sleep 0.1; done
[ -s "$WORK/slirp4netns.ready" ] ||
  cannot "slirp4netns did not give the system its network: $(tail -n 3 "$WORK/slirp4netns.log")"

status=0
wait "$namespace" || status=$?
namespace=""
echo
if [ "$status" -eq 0 ]; then
  echo "The other host, $release: passed"
else
  echo "The other host, $release: FAILED (logs in $WORK)"
  exit 1
fi
