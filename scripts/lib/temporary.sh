# shellcheck shell=bash
# Refuses, as it is sourced, a TMPDIR that names no folder this user can write. Every command
# sources it before its work, most of them through common.sh. Source it; it sets no options.

# A TMPDIR that names no folder this user can write would fail the builds, mktemp and Wine's
# server each in its own way, later and far from the cause: it is refused here, at once.
if [ -n "${TMPDIR:-}" ]; then
  if [ ! -e "$TMPDIR" ]; then
    echo "${0##*/}: TMPDIR names $TMPDIR, which does not exist: make it" \
         "(mkdir -p '$TMPDIR'), or unset TMPDIR" >&2
    exit 1
  elif [ ! -d "$TMPDIR" ] || [ ! -w "$TMPDIR" ] || [ ! -x "$TMPDIR" ]; then
    echo "${0##*/}: TMPDIR names $TMPDIR, which is not a folder" \
         "$(id -un 2>/dev/null || id -u) can write: name one that is, or unset TMPDIR" >&2
    exit 1
  fi
fi
