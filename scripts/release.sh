#!/usr/bin/env bash
# Usage: scripts/release.sh
#
# Makes a release of the checked-out commit in dist/. A release is two zips, a buildinfo file and
# SHA256SUMS.
# The exe is built with Debian 12's compilers in a root of their own (scripts/toolchain-root.sh),
# whatever the host is. Only the release commit of the version in CMakeLists.txt, with nothing
# changed, gives a release named for that version. Any other tree gives a pre-release. The name
# needs the whole history, so a shallow clone, or a tree without a .git of its own, is refused.
#
# Signing is optional, and these variables ask for it (docs/security.md says how).
#   VITREON_SIGN_PKCS12          A .p12 or .pfx file with the code-signing key and certificate.
#   VITREON_SIGN_PASSWORD_FILE   A file that holds its password.
#   VITREON_SIGN_TIMESTAMP_URL   An RFC 3161 time-stamping service (optional).
#   VITREON_GPG_KEY              A key in the caller's keyring that signs SHA256SUMS.
# CONTRIBUTING.md says how to make a release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/usage.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

version=$(sed -n 's/^project(Vitreon VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt's project()" >&2; exit 1; }
latest=$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - [0-9]\{4\}-[0-9][0-9]-[0-9][0-9]$/\1/p' \
  "$ROOT/CHANGELOG.md" | head -n 1)
if [ "$latest" != "$version" ]; then
  echo "release.sh: CHANGELOG.md has no entry for $version, the version in CMakeLists.txt," \
    "as its latest dated one${latest:+ (that is $latest)}." >&2
  echo "Add one, headed '## [$version] - YYYY-MM-DD', before making the release." >&2
  exit 1
fi

"$ROOT/scripts/install-deps.sh" release

# The release's name comes from the history, decided before anything is built: a shallow clone
# or a tree without a .git of its own is refused at once, in one line that says what to do.
if ! named=$(/usr/bin/python3 "$ROOT/scripts/lib/release_version.py" "$ROOT" 2>&1); then
  echo "release.sh: $named No release was made." >&2
  exit 1
fi
{ read -r kind; read -r published; read -r reason; } <<<"$named"
[ -n "${reason:-}" ] ||
  { echo "release.sh: no version to publish this tree under: $named No release was made." >&2
    exit 1; }

# Which signatures were asked for, checked before anything is built or dist/ is touched.
refuse() {
  echo "release.sh: $*" >&2
  echo "No release was made. How to sign one: docs/security.md." >&2
  exit 1
}
authenticode=""
if [ -n "${VITREON_SIGN_PKCS12:-}${VITREON_SIGN_PASSWORD_FILE:-}" ] ||
   [ -n "${VITREON_SIGN_TIMESTAMP_URL:-}" ]; then
  for variable in VITREON_SIGN_PKCS12 VITREON_SIGN_PASSWORD_FILE; do
    [ -n "${!variable:-}" ] ||
      refuse "$variable is not set: signing vitreon.exe needs both VITREON_SIGN_PKCS12 and" \
        "VITREON_SIGN_PASSWORD_FILE."
    [[ -f "${!variable}" && -r "${!variable}" ]] ||
      refuse "$variable names ${!variable}, which is no readable file."
  done
  authenticode=1
fi
if [ -n "${VITREON_GPG_KEY:-}" ]; then
  # gpg reaches the key through its agent, whose sockets are in GNUPGHOME where no /run/user/UID
  # is, and a Unix socket's path holds at most 107 bytes. The agent makes all three, and its
  # browser socket's name is the longest.
  socket=$(gpgconf --list-dirs agent-browser-socket)
  [ "$(printf %s "$socket" | wc -c)" -le 107 ] ||
    refuse "gpg's agent cannot listen at $socket, past the 107 bytes a socket's path holds:" \
      "give the keyring a shorter GNUPGHOME (its folder may be copied there)."
  gpg --batch --list-secret-keys -- "$VITREON_GPG_KEY" >/dev/null 2>&1 ||
    refuse "VITREON_GPG_KEY is $VITREON_GPG_KEY, which names no secret key in" \
      "${GNUPGHOME:-~/.gnupg}."
fi
unsigned=()
[ -n "$authenticode" ] || unsigned+=("vitreon.exe (no VITREON_SIGN_PKCS12)")
[ -n "${VITREON_GPG_KEY:-}" ] || unsigned+=("SHA256SUMS (no VITREON_GPG_KEY)")

commit=$(git -C "$ROOT" rev-parse HEAD)
commit_time=$(git -C "$ROOT" log -1 --format=%ct "$commit")
name="vitreon-$published"
made_from=$commit
if [ "$kind" = next-release ]; then
  echo "No commit has set $version yet: the commit that does will give its release. This tree" \
    "gives the pre-release $published."
fi
if [ "$kind" = pre-release ]; then
  echo "This is no release of $version: the tree is $reason. It is the pre-release $published."
fi
if [ "$kind" != release ]; then
  [ -z "$(git -C "$ROOT" status --porcelain)" ] ||
    made_from="$commit, with changes that were not committed"
fi
# The archives' files are laid out in a temporary folder, made before anything is built.
stage=$(mktemp -d 2>&1) || {
  echo "release.sh: $stage: set TMPDIR to a folder you may write. No release was made." >&2
  exit 1
}
trap 'rm -rf "$stage"' EXIT
archive="$name-windows-x64.zip"
debug_archive="$name-windows-x64-debug.zip"
buildinfo="$name-windows-x64.buildinfo"

"$ROOT/scripts/toolchain-root.sh"
release_dir="$ROOT/build/release"
"$ROOT/scripts/toolchain-root.sh" build "$ROOT" "$release_dir"
# The root's python3 zips: its zlib decides the compressed bytes.
in_toolchain() {
  "$ROOT/scripts/toolchain-root.sh" run --ro-bind "$ROOT" "$ROOT" "$@"
}

# The README gives the release's exe size and SHA-256: a release whose README does not give this
# build's is refused, with the line to paste, and dist/ is left as it was. A pre-release is
# checked only when its tree sets a version of its own, as the release being made does.
if [ "$kind" != pre-release ] && ! line=$(/usr/bin/python3 "$ROOT/scripts/lib/release_line.py" \
    "$ROOT/README.md" "$release_dir/vitreon.exe" "$version"); then
  echo "release.sh: README.md does not give this build's vitreon.exe. Put this in its place:" >&2
  echo "$line" >&2
  echo "No release was made." >&2
  exit 1
fi

dist="$ROOT/dist"
# CRLF line ends, which every Notepad shows as lines.
sed -e "s/@VERSION@/$published/g" -e "s/@ARCHIVE@/$archive/g" \
  -e "s/@DEBUG_ARCHIVE@/$debug_archive/g" -e "s/@BUILDINFO@/$buildinfo/g" \
  -e "s/@COMMIT@/$made_from/g" \
  -e 's/$/\r/' "$ROOT/release/README.txt" >"$stage/README.txt"
sed -e 's/$/\r/' "$ROOT/LICENSE" >"$stage/LICENSE"

# The exe that ships: the build's own, or the build's with an Authenticode signature. The
# password goes to osslsigncode as a file's name, never as itself.
exe="$stage/vitreon.exe"
if [ -n "$authenticode" ]; then
  timestamp=()
  [ -z "${VITREON_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$VITREON_SIGN_TIMESTAMP_URL")
  osslsigncode sign -pkcs12 "$VITREON_SIGN_PKCS12" -readpass "$VITREON_SIGN_PASSWORD_FILE" \
    -h sha256 -n Vitreon "${timestamp[@]}" -in "$release_dir/vitreon.exe" -out "$exe"
  # The signature must hide nothing of the build: without it, the exe is the build's, byte for byte.
  osslsigncode remove-signature -in "$exe" -out "$stage/removed.exe" >/dev/null
  if ! cmp -s "$stage/removed.exe" "$release_dir/vitreon.exe"; then
    echo "release.sh: the signed exe without its signature is not the build's exe" >&2
    exit 1
  fi
  rm "$stage/removed.exe"
  echo "Signed vitreon.exe with the certificate in" \
    "$VITREON_SIGN_PKCS12${timestamp:+, time-stamped}."
else
  cp "$release_dir/vitreon.exe" "$exe"
fi
cp "$release_dir/vitreon.debug" "$stage/vitreon.debug"

rm -rf "$dist"
mkdir -p "$dist"
in_toolchain --ro-bind "$stage" "$stage" --bind "$dist" "$dist" -- python3 \
  "$ROOT/scripts/lib/zip_release.py" "$dist/$archive" "$commit_time" \
  "$exe" "$stage/README.txt" "$stage/LICENSE"
in_toolchain --ro-bind "$stage" "$stage" --bind "$dist" "$dist" -- python3 \
  "$ROOT/scripts/lib/zip_release.py" "$dist/$debug_archive" "$commit_time" "$stage/vitreon.debug"
# As a Debian buildinfo names what a package was built with: enough to make the root again and
# see whether its packages are still those.
{
  echo "Format: 1.0"
  echo "Source: vitreon"
  echo "Version: $published"
  echo "Commit: $made_from"
  echo "Build-Origin: Debian"
  echo "Build-Suite: $("$ROOT/scripts/toolchain-root.sh" suite)"
  echo "Build-Architecture: amd64"
  echo "Build-Root: made by scripts/toolchain-root.sh with mmdebstrap --variant=minbase"
  echo "Installed-Build-Depends:"
  "$ROOT/scripts/toolchain-root.sh" packages | sed -e 's/^\(.*\) \(.*\)$/ \1 (= \2),/' -e '$s/,$//'
} >"$dist/$buildinfo"
# Bare names, so that one check works beside the downloaded archives and again after unpacking.
{
  (cd "$dist" && sha256sum "$archive" "$debug_archive" "$buildinfo")
  (cd "$stage" && sha256sum vitreon.exe vitreon.debug)
} >"$dist/SHA256SUMS"
if [ -n "${VITREON_GPG_KEY:-}" ]; then
  gpg --yes --armor --local-user "$VITREON_GPG_KEY" --detach-sign \
    --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
fi

echo "Made dist/$archive, dist/$debug_archive and dist/$buildinfo from commit $commit:"
cat "$dist/SHA256SUMS"
if [ ${#unsigned[@]} -gt 0 ]; then
  line="Not signed: ${unsigned[0]}"
  [ ${#unsigned[@]} -eq 1 ] || line+=" and ${unsigned[1]}"
  echo "$line; how to sign a release: docs/security.md."
fi
