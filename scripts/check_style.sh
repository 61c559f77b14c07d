#!/bin/sh
# Style checks CI runs: shellcheck over scripts/ and .ci/run, and clang-format
# (.clang-format) over the product's C and C++ files (src/, tools/,
# python/src/). Files written before the format was set, and not yet put
# into it, are listed in .clang-format-ignore; every other file must be as
# clang-format writes it. To put a file into the format:
#   clang-format -i FILE   (and take it out of .clang-format-ignore)
set -eu
cd "$(dirname "$0")/.."
status=0

if ! shellcheck scripts/*.sh .ci/run; then
  echo "check_style: shellcheck found problems (above)" >&2
  status=1
fi

ignored() {
  grep -qxF "$1" .clang-format-ignore
}

files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tools/*.c' 'python/src/*.cpp' 'python/src/*.h' \
  2>/dev/null || find src tools python/src -name '*.cpp' -o -name '*.h' -o -name '*.c')
checked=0
for f in $files; do
  [ -e "$f" ] || continue
  if ignored "$f"; then continue; fi
  checked=$((checked + 1))
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "check_style: $f is not in the format of .clang-format (clang-format -i $f)" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "check_style: shellcheck clean, $checked files in the format"
exit "$status"
