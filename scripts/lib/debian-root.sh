# shellcheck shell=bash
# Shared by the scripts that make a root of a Debian release and run commands in it:
# scripts/other-wine-root.sh for the other release's Wine, and scripts/toolchain-root.sh for the
# release's compilers. Source it. It defines functions, and sets no options.
#
# It needs no privileges. mmdebstrap builds the root in a user namespace of its own. As an
# ordinary user, that namespace maps the subordinate ids that /etc/subuid and /etc/subgid give the
# user. mmdebstrap hands the root over as a tarball on a pipe, and tar unpacks it as the caller.
# So every file of the root is the caller's, and `rm -rf build` removes it. Root takes the same
# path. Nothing is mounted on the host, and the system's apt configuration is left as it is.
#
# A root is unpacked beside its place. It is moved there, with its stamp written, only once its
# check has passed. So an interrupted run leaves at most that half-made folder, which the next run
# deletes, and never a root that looks whole. Two runs at once take turns on a lock beside it.

DEBIAN_ROOT_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Succeeds when the root at TARGET was made from exactly this suite and these packages.
debian_root_current() {
  local target=$1 suite=$2
  shift 2
  [ -f "$target/.vitreon-stamp" ] &&
    [ "$(cat "$target/.vitreon-stamp")" = "suite: $suite; packages: $*; made by mmdebstrap" ]
}

# Runs a command in the root at TARGET, in a sandbox of its own that ends with it: a user
# namespace mapping only the caller, /proc, the host's devices, a /tmp of its own, and no network.
# BINDS come before the command, as bubblewrap's own options (--ro-bind A B, --bind A B, ...),
# ended by --. The environment is only PATH, HOME=/tmp and LC_ALL=C.UTF-8: without a HOME, Wine
# looks the caller up in the root's /etc/passwd, where an ordinary user's uid is not.
debian_root_run() {
  local target=$1
  shift
  local binds=()
  while [ "$1" != -- ]; do binds+=("$1"); shift; done
  shift
  bwrap --bind "$target" / --proc /proc --dev-bind /dev /dev --tmpfs /tmp "${binds[@]}" \
    --unshare-user --unshare-pid --unshare-net --unshare-ipc --die-with-parent \
    /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp LC_ALL=C.UTF-8 "$@"
}

# mmdebstrap makes the root in a folder of its own under TMPDIR, which the subordinate ids must
# reach: every folder above it must let others in (o+x). A home of mode 0700, or a folder made
# under umask 077, does not. Prints the first temporary folder that does and that the caller can
# write, of TMPDIR, /tmp and /var/tmp; or, when none does, why, and fails.
debian_root_reachable_tmp() {
  local folder path part mode
  for folder in "${TMPDIR:-/tmp}" /tmp /var/tmp; do
    if [ ! -d "$folder" ] || [ ! -w "$folder" ]; then continue; fi
    path=$(cd "$folder" && pwd -P) || continue
    part=$path
    while mode=$(stat -c %a "${part:-/}") && ((8#$mode & 1)); do
      [ -n "$part" ] || { echo "$path"; return 0; }
      part=${part%/*}
    done
  done
  echo "no temporary folder that others may enter: mmdebstrap's subordinate ids must reach the" \
    "folder it makes the root in, and ${TMPDIR:+TMPDIR ($TMPDIR), }/tmp and /var/tmp each lie" \
    "under a folder without o+x. Set TMPDIR to a writable folder whose every parent has o+x"
  return 1
}

# Makes TARGET, a root of SUITE with PACKAGES from the archive the system installs from, unless
# it is there already; LABEL names it in messages ("Debian 13 with Wine 10"), and CHECK is a
# command run in the new root that must succeed before it counts as made.
#   debian_root_make TARGET SUITE LABEL CHECK... -- PACKAGE...
debian_root_make() {
  local target=$1 suite=$2 label=$3
  shift 3
  local check=()
  while [ "$1" != -- ]; do check+=("$1"); shift; done
  shift
  local partial="$target.partial" log
  log="$(dirname "$target")/mmdebstrap.log"
  debian_root_current "$target" "$suite" "$@" && return 0
  local tool
  for tool in mmdebstrap bwrap flock; do
    command -v "$tool" >/dev/null || {
      echo "$tool is missing: ./scripts/install-deps.sh release installs it" >&2
      return 1
    }
  done
  source "$DEBIAN_ROOT_SCRIPTS/userns.sh"
  local why
  why=$(userns_check root) || { echo "$why" >&2; return 1; }
  source "$DEBIAN_ROOT_SCRIPTS/debian-archive.sh"
  local uri work_tmp
  work_tmp=$(debian_root_reachable_tmp) || { echo "$work_tmp" >&2; return 1; }
  uri=$(archive_uri | head -n 1)
  [ -n "$uri" ] || {
    echo "no Debian archive found in /etc/apt/sources.list.d/*.sources or" \
      "/etc/apt/sources.list, so $suite cannot be fetched" >&2
    return 1
  }
  mkdir -p "$(dirname "$target")"
  # In a subshell, so that the lock ends with it; the root may have been made while waiting.
  (
    flock 9 || exit 1
    debian_root_current "$target" "$suite" "$@" && exit 0
    local started=$SECONDS
    echo "== $label: making it in $target, from $uri"
    rm -rf "$partial"
    mkdir -p "$partial"
    # The devices are left out: the sandbox brings its own /dev. Recommends are not installed,
    # as mmdebstrap does by default.
    local include
    include=$(IFS=,; echo "$*")
    { TMPDIR=$work_tmp mmdebstrap --mode=unshare --variant=minbase --include="$include" \
        "$suite" - "$uri" |
        tar -C "$partial" -x --no-same-owner --no-same-permissions --exclude='./dev/*'; } \
      2>"$log" || {
      tail -n 20 "$log" >&2
      echo "mmdebstrap of $suite from $uri failed (see $log)" >&2
      exit 1
    }
    local checked
    checked=$(debian_root_run "$partial" -- "${check[@]}" 2>&1) || {
      echo "the new root of $label fails its check (${check[*]}): $checked" >&2
      exit 1
    }
    # Called in a condition, where set -e does not hold: each step says how it went.
    { echo "suite: $suite; packages: $*; made by mmdebstrap" >"$partial/.vitreon-stamp" &&
        rm -rf "$target" && mv -T "$partial" "$target"; } || exit 1
    echo "Made the root of $label ($(echo "$checked" | head -n 1)) in $((SECONDS - started)) s"
  ) 9>"$target.lock"
}
