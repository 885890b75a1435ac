#!/bin/sh
# Checks manual pages as lintian checks them in a package: each renders with
# groff and with man without a single warning, and its NAME section makes a
# whatis entry ("name - what it is").
#
#   check-man-pages.sh PAGE...
set -u
[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
export LC_ALL=C.UTF-8 MANWIDTH=80
failed=0
fail() {
  echo "$1: $2" >&2
  failed=1
}
for page in "$@"; do
  if [ ! -s "$page" ]; then
    fail "$page" "missing or empty"
    continue
  fi
  if ! warnings=$(groff -man -Tutf8 -z -ww "$page" 2>&1) || [ -n "$warnings" ]; then
    fail "$page" "groff -man -ww: $warnings"
  fi
  if ! warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || [ -n "$warnings" ]; then
    fail "$page" "man --warnings: $warnings"
  fi
  name=$(basename "$page")
  name=${name%.*}
  if ! whatis=$(lexgrog "$page" 2>&1) || ! echo "$whatis" | grep -q "\"$name - ."; then
    fail "$page" "no whatis entry for $name: $whatis"
  fi
done
[ "$failed" -eq 0 ] && echo "$# manual pages render without warnings"
exit "$failed"
