# Whether this user may make the user namespaces that the tests under the other Debian release's
# Wine need: their sandbox (bubblewrap), and with `root`, the making of that release's root
# (mmdebstrap), which as an ordinary user also needs subordinate ids. Source it; it defines a
# function and sets no options.

# Prints nothing and succeeds when all is there; otherwise prints what is missing, the setting
# that decides it and how to run the rest of the tests, and fails.
userns_check() {
  local error
  local rest="or run the tests without the other release's Wine:"
  rest+=" ./scripts/test.sh --without-other-wine"
  if ! error=$(unshare --user --map-root-user true 2>&1) ||
     ! error=$(bwrap --unshare-user --ro-bind / / true 2>&1); then
    echo "this user cannot make a user namespace (${error:-no reason given}), which the sandbox" \
         "of the other release's Wine needs. The kernel's setting user.max_user_namespaces must" \
         "be above 0" \
         "(on Ubuntu also kernel.apparmor_restrict_unprivileged_userns=0), and a container" \
         "must allow them; $rest"
    return 1
  fi
  [ "${1:-}" = root ] && [ "$(id -u)" -ne 0 ] || return 0
  local user name file
  user=$(id -u)
  name=$(id -un)
  for file in /etc/subuid /etc/subgid; do
    if ! grep -qE "^($name|$user):[0-9]+:[0-9]+$" "$file" 2>/dev/null; then
      echo "$file gives $name no subordinate ids, which mmdebstrap needs to make the other" \
           "release's root without privileges: add a range (sudo usermod --add-subuids" \
           "100000-165535 --add-subgids 100000-165535 $name), $rest"
      return 1
    fi
  done
  command -v newuidmap >/dev/null && command -v newgidmap >/dev/null && return 0
  echo "newuidmap and newgidmap are missing: ./scripts/install-deps.sh other-wine installs them"
  return 1
}
