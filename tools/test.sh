#!/usr/bin/env bash
# The project's test command (CI runs it through .ci/run): installs what the
# builds need, builds every tree and runs every test that this machine can
# run. Ends with the time of each step and one line "N passed, N failed"
# (ctest tests of all trees, fuzzer runs, benchmark smoke runs, gate checks;
# a build that fails counts as one failure); exits non-zero on any failure.
#
# Steps: set-up, native tree, benchmarks, ASan+UBSan tree, ThreadSanitizer
# tree, fuzzers, win64 tree under Wine, win32 tree (MORVALIX.EXE, its Windows
# 95 gates, and its tests under 32-bit Wine). The native tree is built first;
# the other trees are then built one after another in the background, at the
# lowest priority, while the tests of the trees before them run: tests wait
# on sockets, browsers and Wine more than they compute, and the builds fill
# those gaps. Each step waits for its own tree's build. A step whose sources
# do not exist yet is skipped with a message. On a kernel that cannot run
# 32-bit programs the 64-bit twin of MORVALIX runs the end-to-end tests
# instead, and the win32 tree's tests are counted as skipped.
#
# Environment: MV_JOBS (parallel jobs; default the number of cores),
# MV_BUILD_ROOT (folder of the trees; default build), MV_FUZZ_SECONDS (run
# time of each fuzzer; default 60).
set -uo pipefail
cd "$(dirname "$0")/.."

# The threaded tests that also run under ThreadSanitizer, by suite name (a
# suite's name may go on, as in SessionHello): a ctest -R pattern over the
# GoogleTest names (Suite.Test). Only the test programs that hold them are
# built in that tree.
TSAN_SUITES='(Session|WholeSession|AudioBuffer|TestSource|Stream|WebEventLoop|FrameSlot|ScreenGrabber)[A-Za-z]*'
TSAN_TESTS="^$TSAN_SUITES\\."

jobs=${MV_JOBS:-$(nproc)}
build=${MV_BUILD_ROOT:-build}
fuzz_seconds=${MV_FUZZ_SECONDS:-60}
# A hanging test fails after this many seconds instead of stopping the run.
test_timeout=180
steps=9

passed=0
failed=0
skipped=0
timings=()
step_no=0
step_name=""
step_start=0

section() {
  step_no=$((step_no + 1))
  step_name=$1
  step_start=$SECONDS
  printf '\n======== [%d/%d] %s ========\n' "$step_no" "$steps" "$step_name"
}

# section_end [note]: records the step's time for the table at the end.
section_end() {
  local t=$((SECONDS - step_start))
  timings+=("$(printf '  %-26s %3dm%02ds  %s' "$step_name" $((t / 60)) $((t % 60)) "${1:-}")")
}

pass() { passed=$((passed + 1)); }
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
}

# Sanitizers and fuzzers run without address-space randomisation: with the
# wider randomisation of newer kernels their shadow memory may not fit.
norandom=(setarch "$(uname -m)" -R)

# build_tree TREE [TARGET...]: configures preset TREE into $build/TREE (with
# the cmake arguments in configure_args, if any) and builds all of it, or
# only the given targets. Prints what went wrong; counts nothing.
configure_args=()
build_tree() {
  local tree=$1 t
  shift
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  if ! cmake --preset "$tree" -B "$build/$tree" "${configure_args[@]}" >"$build/$tree-configure.log" 2>&1; then
    cat "$build/$tree-configure.log"
    echo "$tree: configure failed"
    return 1
  fi
  cmake --build "$build/$tree" -j "$jobs" "${targets[@]}"
}

# The background builds: start_builds runs the builds of the trees in
# bg_trees one after another (each with its targets and cmake arguments,
# set as bg_targets_TREE and bg_args_TREE), at the lowest priority; each
# leaves its output, its status ("ok" or "failed") and its time in
# $build/bg/. wait_build TREE waits for one and counts its failure.
bg_pid=""
start_builds() {
  mkdir -p "$build/bg"
  rm -f "$build"/bg/*
  set -m  # its own process group, so that a stopped run ends it whole
  (
    trap - EXIT INT TERM
    renice -n 19 -p "$BASHPID" >/dev/null
    for tree in "${bg_trees[@]}"; do
      start=$SECONDS
      targets_var="bg_targets_$tree[@]"
      args_var="bg_args_$tree[@]"
      configure_args=("${!args_var}")
      if build_tree "$tree" "${!targets_var}" >"$build/bg/$tree.log" 2>&1; then
        echo ok >"$build/bg/$tree.status.new"
      else
        echo failed >"$build/bg/$tree.status.new"
      fi
      echo $((SECONDS - start)) >"$build/bg/$tree.time"
      mv "$build/bg/$tree.status.new" "$build/bg/$tree.status"
    done
  ) &
  bg_pid=$!
  set +m
}

# wait_build TREE: waits for the tree's background build; true when it
# built. Its time goes into the table at the end.
wait_build() {
  local tree=$1 since=$SECONDS status t
  while [ ! -f "$build/bg/$tree.status" ]; do
    if [ -z "$bg_pid" ] || ! kill -0 "$bg_pid" 2>/dev/null; then
      [ -f "$build/bg/$tree.status" ] && break
      fail "$tree: the background build ended before building it"
      return 1
    fi
    sleep 1
  done
  status=$(cat "$build/bg/$tree.status")
  t=$(cat "$build/bg/$tree.time")
  echo "$tree build: $status in $((t / 60))m$((t % 60))s in the background (this step waited $((SECONDS - since)) s for it); output in $build/bg/$tree.log"
  timings+=("$(printf '  %-26s %3dm%02ds  %s' "  $tree build" $((t / 60)) $((t % 60)) "in the background, beside the steps above")")
  if [ "$status" != ok ]; then
    grep -E 'error|FAILED|failed' "$build/bg/$tree.log" | head -40
    tail -20 "$build/bg/$tree.log"
    fail "$tree: build"
    return 1
  fi
}

# has_target TREE NAME: whether the configured tree knows the target.
has_target() {
  # Not grep -q: ninja, cut off in mid-list, would fail the pipe.
  ninja -C "$build/$1" -t targets all 2>/dev/null | grep "^$2:" >/dev/null
}

# run_ctest TREE [PREFIX...] [-- CTEST ARGS...]: runs the tree's tests and
# adds their results to the counts, case by case (tools/ctest_counts.py:
# skipped cases count as skipped, and a Windows test program, one ctest
# entry, counts each of its cases). PREFIX (a command) wraps ctest.
run_ctest() {
  local tree=$1
  shift
  local prefix=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do prefix+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local log="$build/$tree-ctest.log" junit results counts p f s
  junit="$(cd "$build" && pwd)/$tree-ctest.xml"
  results="$build/$tree/gtest-results"
  # A report left from an earlier run must not stand in for this one.
  rm -rf "$results" "$junit"
  mkdir -p "$results"
  { "${prefix[@]}" ctest --test-dir "$build/$tree" -j "$jobs" --timeout "$test_timeout" \
      --output-on-failure --output-junit "$junit" "$@" 2>&1 | tee "$log"; } &
  wait $!  # not in the foreground: see waited
  if grep -q 'No tests were found' "$log"; then
    echo "(no tests here yet)"
    return 0
  fi
  if ! grep -qE '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" ||
     ! counts=$(python3 tools/ctest_counts.py "$junit" "$results"); then
    fail "$tree: ctest did not finish"
    return 1
  fi
  grep '^FAILED: ' <<<"$counts"
  read -r p f s <<<"$(tail -1 <<<"$counts")"
  echo "$tree: $p passed, $f failed, $s skipped (cases)"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  [ "$f" = 0 ]
}

# Closing line: "N passed, N failed" and, when tests could not run, ", N skipped".
closing_line() {
  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
  else
    echo "$passed passed, $failed failed"
  fi
}

mkdir -p "$build"
# Whatever the tests and the programs they start (hosts, browsers, Wine,
# sound servers) put in the temporary folder goes into a folder of this
# run's own, removed when the run ends, however it ends.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/mv-test.XXXXXX")
export TMPDIR=$run_tmp
# Whatever happens, also when the run is stopped, no Xvfb or Wine of the
# Windows trees (and of their end-to-end tests) outlives the run.
stop_wine() {
  local tree
  for tree in "$build"/win64 "$build"/win32 "$build"/win64/e2e-* "$build"/win32/e2e-*; do
    [ -d "$tree/wine" ] && bash tools/wine-run.sh --stop "$tree" >/dev/null 2>&1
  done
  return 0
}
# waited CMD...: runs CMD as a child and waits for it. Bash runs a trap only
# between commands, so a stop request (TERM, INT) would wait for a command
# run in the foreground; a wait is cut short by it.
waited() {
  "$@" &
  wait $!
}

# kill_tree PID: ends the processes below PID, deepest first (test programs,
# the hosts they start, the browsers of those).
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  [ "$1" = $$ ] || kill -TERM "$1" 2>/dev/null
  return 0
}

# stop_all: ends the background builds, whatever runs below this command and
# every Wine of the run, and removes the run's temporary folder.
stop_all() {
  [ -n "$bg_pid" ] && kill -TERM -- "-$bg_pid" 2>/dev/null
  kill_tree $$
  stop_wine
  # A process that is still ending may write a last file: a second try.
  rm -rf "$run_tmp" 2>/dev/null || { sleep 2; rm -rf "$run_tmp"; }
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# ---------------------------------------------------------------------------
section "set-up"
if ! waited bash tools/setup.sh; then
  fail "tools/setup.sh"
  section_end failed
  closing_line
  exit 1
fi
echo "--- the deb-src entry follows any apt set-up"
src_log="$build/deb-src-entry-test.log"
bash tools/deb_src_entry_test.sh | tee "$src_log"
if [[ $(tail -1 "$src_log") =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  fail "tools/deb_src_entry_test.sh did not finish"
fi
section_end

# ---------------------------------------------------------------------------
section "native tree: build"
native_built=0
if waited build_tree native; then
  native_built=1
  section_end
else
  fail "native: build"
  section_end "build failed"
fi

# What the later steps build, in the order they need it.
native_mvhost="$(cd "$build" && pwd)/native/host/mvhost"
mapfile -t tsan_targets < <(grep -lE "^TEST(_F|_P)?\($TSAN_SUITES," tests/{host,desktop,web,client,integration}/*.cpp | xargs -r -n1 basename | sed 's/\.cpp$//')
shopt -s nullglob
fuzz_sources=(fuzz/*.cpp)
bench_sources=(bench/*.cpp)
shopt -u nullglob
fuzz_names=()
for src in "${fuzz_sources[@]}"; do fuzz_names+=("$(basename "$src" .cpp)"); done
bg_trees=(asan tsan)
[ ${#fuzz_names[@]} = 0 ] || bg_trees+=(fuzz)
bg_trees+=(win64 win32)
bg_targets_asan=() bg_args_asan=()
bg_targets_tsan=("${tsan_targets[@]}") bg_args_tsan=()
bg_targets_fuzz=("${fuzz_names[@]}") bg_args_fuzz=()
# The client's end-to-end tests talk to the Linux mvhost of the native tree.
bg_targets_win64=() bg_args_win64=(-DMV_NATIVE_MVHOST="$native_mvhost")
# The whole tree: zlib, MORVALIX.EXE (the Windows 95 gates run as the last
# step of its build) and its Windows tests.
bg_targets_win32=() bg_args_win32=(-DMV_NATIVE_MVHOST="$native_mvhost")
start_builds

# ---------------------------------------------------------------------------
section "native tree: tests"
if [ "$native_built" = 1 ]; then
  run_ctest native && section_end || section_end "tests failed"
else
  section_end "not built"
fi

# ---------------------------------------------------------------------------
section "benchmarks (smoke run)"
if [ ${#bench_sources[@]} = 0 ]; then
  echo "skipped: no benchmarks in bench/ yet"
  section_end skipped
elif [ ! -d "$build/native/bench" ]; then
  fail "benchmarks: the native tree was not built"
  section_end failed
else
  bench_failed=0
  for src in "${bench_sources[@]}"; do
    name=$(basename "$src" .cpp)
    echo "--- $name"
    if waited "$build/native/bench/$name" --benchmark_min_time=0.05; then pass; else fail "benchmark $name"; bench_failed=1; fi
  done
  if [ -f tools/callgrind_decode.sh ]; then
    echo "--- tools/callgrind_decode.sh"
    if waited bash tools/callgrind_decode.sh "$build/native/bench/bench_decoder"; then pass; else fail "tools/callgrind_decode.sh"; bench_failed=1; fi
  fi
  [ "$bench_failed" = 0 ] && section_end || section_end "benchmark failed"
fi

# ---------------------------------------------------------------------------
section "ASan+UBSan tree"
if wait_build asan; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan "${norandom[@]}" && section_end || section_end "tests failed"
else
  section_end "build failed"
fi

# ---------------------------------------------------------------------------
section "ThreadSanitizer tree"
echo "test programs: ${tsan_targets[*]}"
if wait_build tsan; then
  echo "tests matching: $TSAN_TESTS"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest tsan "${norandom[@]}" -- -R "$TSAN_TESTS" && section_end || section_end "tests failed"
else
  section_end "build failed"
fi

# ---------------------------------------------------------------------------
section "fuzzers (${fuzz_seconds}s each)"
if [ ${#fuzz_names[@]} = 0 ]; then
  echo "skipped: no fuzz targets in fuzz/ yet"
  section_end skipped
elif wait_build fuzz; then
  fuzz_failed=0
  mkdir -p "$build/fuzz/runs"
  # Up to $jobs fuzzers at once; each writes what it finds into its own
  # folder in the tree, never into the seed corpus in fuzz/corpus/.
  for ((i = 0; i < ${#fuzz_names[@]}; i += jobs)); do
    pids=()
    for name in "${fuzz_names[@]:i:jobs}"; do
      work="$build/fuzz/runs/$name"
      mkdir -p "$work/corpus"
      seeds=()
      [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
      # No input may take 30 s or reserve more than the largest legitimate
      # buffer (a 64 MiB DevTools message, a picture twice the page's size):
      # a slow or greedy input is a finding, never a matter of chance.
      "${norandom[@]}" "$build/fuzz/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=30 \
        -malloc_limit_mb=256 -rss_limit_mb=2048 \
        -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 &
      pids+=($!)
    done
    k=0
    for name in "${fuzz_names[@]:i:jobs}"; do
      if wait "${pids[$k]}"; then
        echo "ok      $name ($(grep -oE 'stat::number_of_executed_units: [0-9]+|Done [0-9]+ runs' "$build/fuzz/runs/$name/log" | tail -1))"
        pass
      else
        echo "FAILED  $name; the end of $build/fuzz/runs/$name/log:"
        tail -40 "$build/fuzz/runs/$name/log"
        fail "fuzzer $name"
        fuzz_failed=1
      fi
      k=$((k + 1))
    done
  done
  [ "$fuzz_failed" = 0 ] && section_end || section_end "fuzzer failed"
else
  section_end "build failed"
fi

# ---------------------------------------------------------------------------
section "win64 tree (Wine)"
if why_no_32bit=$(bash tools/can_run_32bit.sh); then
  run_32bit=1
  # The shipped MORVALIX.EXE runs the end-to-end tests in the win32 tree.
  twin_args=(-LE twin)
else
  run_32bit=0
  echo "MORVALIX.EXE cannot run here, $why_no_32bit: the 64-bit twin of MORVALIX runs the end-to-end tests instead, and the tests of the shipped MORVALIX.EXE are skipped"
  twin_args=()
fi
if wait_build win64; then
  win64_ok=1
  # One entry per test program, all on one Wine that stays up for the step.
  # The programs of tests/win share its one desktop and run one at a time
  # (a resource lock); the portable suites run beside them.
  run_ctest win64 -- "${twin_args[@]}" || win64_ok=0
  # MVHOST.exe must need no DLL beyond Windows' own: none of the DLLs that
  # the mingw toolchain ships (C++ runtime, libgcc, winpthreads, zlib).
  if has_target win64 mvhost; then
    mingw_dlls=$(find /usr/x86_64-w64-mingw32 /usr/lib/gcc/x86_64-w64-mingw32 -iname '*.dll' -printf '%f\n' 2>/dev/null | tr 'A-Z' 'a-z' | sort -u)
    imported=$(x86_64-w64-mingw32-objdump -p "$build/win64/host/MVHOST.exe" | awk '/DLL Name:/ { print tolower($3) }')
    echo "MVHOST.exe imports: $(echo $imported)"
    bad=$(comm -12 <(sort -u <<<"$imported") <(echo "$mingw_dlls"))
    if [ -z "$bad" ]; then pass; else fail "MVHOST.exe needs toolchain DLLs: $bad"; win64_ok=0; fi
  else
    echo "skipped: no MVHOST.exe yet (host/main.cpp is missing)"
  fi
  bash tools/wine-run.sh --stop "$build/win64"
  [ "$win64_ok" = 1 ] && section_end || section_end "failures"
else
  bash tools/wine-run.sh --stop "$build/win64" 2>/dev/null
  section_end "build failed"
fi

# ---------------------------------------------------------------------------
section "win32 tree (MORVALIX.EXE)"
win32_ok=1
if wait_build win32; then
  if has_target win32 morvalix; then
    pass
    if [ "$run_32bit" = 1 ]; then
      run_ctest win32 || win32_ok=0
      bash tools/wine-run.sh --stop "$build/win32"
    else
      # Its cases cannot be listed without running the programs: each
      # Windows test program and each end-to-end test counts as one.
      n=$(ctest --test-dir "$build/win32" -N | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
      skipped=$((skipped + ${n:-0}))
      echo "skipped: ${n:-0} tests of MORVALIX.EXE under 32-bit Wine (its Windows test programs and end-to-end tests): $why_no_32bit"
    fi
  else
    echo "skipped: no MORVALIX.EXE yet (client/win/ has no sources)"
  fi
else
  win32_ok=0
fi
echo "--- the gates still refuse unfit programs"
gate_log="$build/win32-gates-test.log"
bash tools/win32_gates_test.sh | tee "$gate_log"
gate_counts=$(tail -1 "$gate_log")
if [[ $gate_counts =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
  [ "${BASH_REMATCH[2]}" = 0 ] || win32_ok=0
else
  fail "tools/win32_gates_test.sh did not finish"
  win32_ok=0
fi
[ "$win32_ok" = 1 ] && section_end || section_end "failures"

# ---------------------------------------------------------------------------
printf '\n======== summary ========\n'
printf '%s\n' "${timings[@]}"
printf '  %-26s %3dm%02ds\n' "whole command" $((SECONDS / 60)) $((SECONDS % 60))
closing_line
[ "$failed" = 0 ]
