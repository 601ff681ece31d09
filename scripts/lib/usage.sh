# shellcheck shell=bash
# Answers -h and --help for the command that sources this file: prints the command's opening
# comment, which is its usage, and exits with 0 before the command has done anything. Source it
# first, with the command's arguments. test.sh, which takes -h among its other arguments, also
# calls usage itself.

usage() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
