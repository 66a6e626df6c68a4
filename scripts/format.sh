#!/bin/sh
# Formats the C and C++ sources with the tree's .clang-format (`make format`),
# or only reports the files that differ and fails (`make format-check`).
# The formatter's version is pinned: another version formats differently.
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
files=$(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.c' \
        | grep -v '\.inc$')
case "${1:-check}" in
  fix) echo "$files" | xargs "$CLANG_FORMAT" -i ;;
  check)
    bad=""
    for f in $files; do
      if ! "$CLANG_FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1; then bad="$bad $f"; fi
    done
    if [ -n "$bad" ]; then
      echo "these files differ from .clang-format (run make format):" >&2
      for f in $bad; do echo "  $f" >&2; done
      exit 1
    fi
    echo "format-check: $(echo "$files" | wc -l) files match .clang-format" ;;
  *) echo "usage: $0 [check|fix]" >&2; exit 2 ;;
esac
