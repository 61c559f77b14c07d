#!/bin/sh
# Builds the tests with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in their own directory and runs the whole suite.
# Uses $CC / $CXX when set (gcc or clang), else the system compiler.
#   SANITIZE_BUILD_DIR build directory (default build-sanitize)
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD=${SANITIZE_BUILD_DIR:-build-sanitize}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBIG_SANITIZE=ON \
  -DJBIG_BUILD_TOOLS=ON >/dev/null
cmake --build "$BUILD"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
