#!/bin/sh
# Builds the tests with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in their own directory and runs the whole suite;
# then builds everything with clang's sanitizers too (the shared libraries
# must link there as well) and runs the whole suite again; then builds the tests with ThreadSanitizer and runs the
# concurrency suite (a few seconds). Uses $CC / $CXX when set (gcc or clang),
# else the system compiler, for the first build.
#   SANITIZE_BUILD_DIR build directory (default build-sanitize)
#   CLANG_BUILD_DIR    clang build directory (default build-sanitize-clang)
#   TSAN_BUILD_DIR     ThreadSanitizer build directory (default build-tsan)
#   SANITIZE_CLANG=0   leave the clang run out
#   SANITIZE_TSAN=0    leave the ThreadSanitizer run out
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD=${SANITIZE_BUILD_DIR:-build-sanitize}
TSAN_BUILD=${TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBIG_SANITIZE=ON >/dev/null
cmake --build "$BUILD"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

if [ "${SANITIZE_CLANG:-1}" != 0 ] && command -v clang++ >/dev/null 2>&1; then
  CLANG_BUILD=${CLANG_BUILD_DIR:-build-sanitize-clang}
  cmake -S . -B "$CLANG_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBIG_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$CLANG_BUILD"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$CLANG_BUILD" --output-on-failure -j"$(nproc)"
fi

if [ "${SANITIZE_TSAN:-1}" != 0 ]; then
  cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBIG_TSAN=ON \
    -DJBIG_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$TSAN_BUILD" --target jbig_tests
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    "$TSAN_BUILD/tests/jbig_tests" --gtest_filter='RobustnessConcurrency*:ApiThreads.*:WorkerPool.*:StripeRunsSchedule.*:TunedThreads.*:EncoderProgressiveWindows.*:DecoderLayerBuffers.*'
fi
