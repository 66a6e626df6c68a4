#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy over the program's sources
# (`make lint`); any finding is an error. clang 16 parses the code against
# GCC 12's standard library when told the concepts level that <expected>
# waits for (in place of its own), and with the C++23 flag spelled as clang 16
# knows it.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-lint}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy-16}
RUN_CLANG_TIDY=${RUN_CLANG_TIDY:-run-clang-tidy-16}
cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"$RUN_CLANG_TIDY" -clang-tidy-binary "$(command -v "$CLANG_TIDY")" -p "$build" -quiet \
  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -j "$(nproc)" "$(pwd)/src/.*\.cpp\$" >"$build/lint.log" 2>&1 && status=0 || status=$?
if [ "$status" -ne 0 ] || grep -q -e 'error:' -e 'warning:' "$build/lint.log"; then
  grep -e 'error:' -e 'warning:' "$build/lint.log" | sort -u >&2
  grep -e 'Stack dump' "$build/lint.log" >&2 || true
  echo "lint: clang-tidy failed (exit $status) or reported the findings above (full log: $build/lint.log)" >&2
  exit 1
fi
echo "lint: clang-tidy found nothing in src/"
