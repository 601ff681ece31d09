# shellcheck shell=bash
# Shared by the scripts that fetch from Debian's archive without touching the system's apt
# configuration: they read which archive the system uses, and write entries of their own. Source
# it; it defines a function and sets no options.

# The archive URI of the system's own Debian entry, from either form of apt's sources.
archive_uri() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      /^[[:space:]]*$/ { if (deb && uri) { print uri; exit } deb = 0; uri = ""; next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      END { if (deb && uri) print uri }
    ' "$file" | head -n 1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '
      $1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit } }
    ' "$file"
  done
}
