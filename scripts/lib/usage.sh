# shellcheck shell=bash
# Answers -h and --help for the command that sources this file: prints the command's opening
# comment, which is its usage, and exits with 0 before the command has done anything. Source it
# first, with the command's arguments; a command that takes -h among other arguments calls usage.

usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
