# shellcheck shell=bash
# Whether this user may make the user namespaces that the Debian roots need
# (scripts/lib/debian-root.sh). The other release's Wine for the tests and the release's toolchain
# each run in such a sandbox (bubblewrap). Making a root (mmdebstrap) needs them too, and as an
# ordinary user also needs subordinate ids. Source it. It defines a function, and sets no options.

# Prints nothing and succeeds when all is there; otherwise prints what is missing and the setting
# that decides it, and fails.
userns_check() {
  local error
  if ! error=$(unshare --user --map-root-user true 2>&1) ||
     ! error=$(bwrap --unshare-user --ro-bind / / true 2>&1); then
    echo "this user cannot make a user namespace (${error:-no reason given}), which the" \
         "sandboxes of the Debian roots need (scripts/lib/debian-root.sh). The kernel's setting" \
         "user.max_user_namespaces must be above 0 (on Ubuntu also" \
         "kernel.apparmor_restrict_unprivileged_userns=0), and a container must allow them"
    return 1
  fi
  [ "${1:-}" = root ] && [ "$(id -u)" -ne 0 ] || return 0
  local user name file
  user=$(id -u)
  name=$(id -un)
  for file in /etc/subuid /etc/subgid; do
    if ! grep -qE "^($name|$user):[0-9]+:[0-9]+$" "$file" 2>/dev/null; then
      echo "$file gives $name no subordinate ids, which mmdebstrap needs to make a Debian root" \
           "without privileges: add a range (sudo usermod --add-subuids 100000-165535" \
           "--add-subgids 100000-165535 $name)"
      return 1
    fi
  done
  command -v newuidmap >/dev/null && command -v newgidmap >/dev/null && return 0
  echo "newuidmap and newgidmap are missing: ./scripts/install-deps.sh release installs them"
  return 1
}
