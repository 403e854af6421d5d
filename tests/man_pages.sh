#!/bin/sh
# Every manual page formats without a single warning from man.
# usage: man_pages.sh PAGE...
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
status=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  # Nothing runs past the 80 columns it is formatted for, examples included.
  long=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | LC_ALL=C.UTF-8 grep -E '^.{81,}')
  if [ -n "$long" ]; then
    echo "$page: lines over 80 columns:"
    echo "$long"
    status=1
  fi
  # Each page has the sections a user looks for.
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -q "^\.Sh $section\$" "$page" || { echo "$page: no $section section"; status=1; }
  done
done
exit $status
