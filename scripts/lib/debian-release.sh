#!/usr/bin/env bash
# The Debian releases that the project knows as hosts, and which of them is the other one. The
# tests run under the host's own Wine, and under the other release's Wine in a sandbox
# (scripts/other-wine-root.sh, scripts/lib/other-wine.sh).
#
#   debian-release.sh other [OS_RELEASE [DEBIAN_VERSION]]
#
# It prints the other release as "CODENAME VERSION WINE", where WINE is the major version of the
# Wine that the release ships. On Debian 12 it prints "trixie 13 10". On a host that is neither
# release, it says which releases are known, and fails. It reads /etc/os-release and
# /etc/debian_version, or the files given in their place. Sourced, it defines the same as
# functions, and sets no options.

# Codename, version, and the major version of the Wine that the release ships.
KNOWN_RELEASES=("bookworm 12 8" "trixie 13 10")

# The host's codename: VERSION_CODENAME of os-release, or else what debian_version says (a
# version such as 12.11, or a codename such as trixie/sid before its release). Empty when neither
# tells one.
#   host_codename [OS_RELEASE [DEBIAN_VERSION]]
host_codename() {
  local os_release=${1:-/etc/os-release} debian_version=${2:-/etc/debian_version}
  local codename="" version="" release name number
  # shellcheck disable=SC1090
  [ ! -r "$os_release" ] || codename=$(. "$os_release" && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ] && [ -r "$debian_version" ]; then
    version=$(cat "$debian_version")
    codename=${version%%/*}
    for release in "${KNOWN_RELEASES[@]}"; do
      read -r name number _ <<<"$release"
      [ "${version%%.*}" != "$number" ] || codename=$name
    done
  fi
  echo "$codename"
}

# Prints the other known release, as the usage above says; on a host that is no known release,
# prints which it is and which are known, and fails.
#   other_release [OS_RELEASE [DEBIAN_VERSION]]
other_release() {
  local os_release=${1:-/etc/os-release} codename release others=() known="" name number
  codename=$(host_codename "$@")
  for release in "${KNOWN_RELEASES[@]}"; do
    read -r name number _ <<<"$release"
    known+="${known:+ and }Debian $number ($name)"
    [ "$name" = "$codename" ] || others+=("$release")
  done
  name=""
  if [ -n "$codename" ] && [ ${#others[@]} -eq $((${#KNOWN_RELEASES[@]} - 1)) ]; then
    echo "${others[0]}"
    return 0
  fi
  # shellcheck disable=SC1090
  [ ! -r "$os_release" ] || name=$(. "$os_release" && echo "${PRETTY_NAME:-}")
  echo "this host is ${name:-a system without $os_release}${codename:+ ($codename)}, which" \
       "is none of the Debian releases known here: $known"
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    other) shift; other_release "$@" ;;
    *) echo "usage: $0 other [OS_RELEASE [DEBIAN_VERSION]]" >&2; exit 2 ;;
  esac
fi
