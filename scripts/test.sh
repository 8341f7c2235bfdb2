#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# unit, integration (HTTPS service on loopback), window tests under Xvfb,
# sanitizer runs and short fuzzing.
#   scripts/test.sh            everything
#   scripts/test.sh release    only the release build and its tests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
only=${1:-all}
status=0

run_ctest() {  # preset, extra ctest args...
  local preset=$1; shift
  ctest --preset "$preset" -j "$jobs" "$@" || status=1
}

# What each stage took, for whoever trims the run next.
echo "== stage setup: $SECONDS s"
stage_began=$SECONDS
stage_done() {
  echo "== stage $1: $(( SECONDS - stage_began )) s"
  stage_began=$SECONDS
}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
run_ctest release -LE window
# The window tests hold the shell's own calls on the main thread, timed on
# its CPU clock, which load does not stretch; they run after the rest, and
# two at a time (each counts for two processors), as each starts Xvfb and
# WebKit's processes.
ctest --preset release -L window -j "$(( jobs < 4 ? jobs : 4 ))" || status=1
stage_done release

if [ "$only" = all ]; then
  # Address and undefined-behaviour sanitizers over everything but the window
  # tests (WebKit's own processes are not instrumented) and the site's own
  # tests, which run node on the site's scripts without any of our C++ and
  # so the same as in the release stage. Built with make instead of the
  # preset's Ninja, in a folder of its own, so that the tree keeps building
  # with every CMake generator.
  cmake --preset asan -G "Unix Makefiles" -B build/asan-make >/dev/null
  cmake --build build/asan-make -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan-make -j "$jobs" --output-on-failure -LE "window|web" || status=1
  stage_done asan

  # Threads: every test but the window ones, the proxy's load test among them.
  # OpenSSL is not built with TSan; its own reports are suppressed.
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/service/tsan-openssl.supp" \
    run_ctest tsan -LE "window|slow|differential|web"
  stage_done tsan

  # Every parser of outside input, briefly.
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure || status=1
  stage_done fuzz
fi

exit $status
