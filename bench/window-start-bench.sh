#!/usr/bin/env bash
# The main window's start against a bare Qt Widgets window: time from exec
# to the first painted frame, median of RUNS starts each, run alternately
# under one Xvfb server.
#
#   bench/window-start-bench.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-bench) must hold src/gui/quillora and
# bench/window_start_bench; configure it with
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_BENCH=ON -DQUILLORA_TESTS=OFF
#   cmake --build build-bench --target quillora window_start_bench
# RUNS (default 15) starts of each program; the first start of each is a
# warm-up and not counted. Needs xvfb-run; dbus-run-session when present.
#
# How the first painted frame is observed, identically in both programs:
# both compile in src/gui/first_frame.cpp, and with QUILLORA_FIRST_FRAME=quit
# each writes "first-frame <ns>" (CLOCK_MONOTONIC) to standard error from a
# call queued in the top-level window's first paint event -- it runs once
# that paint pass has flushed the frame to the X server -- and then closes
# the window. The start is taken by `window_start_bench --exec PROGRAM`,
# which writes "exec <ns>" from the same clock just before execvp(PROGRAM).
# The time of a start is the difference: loading the shared libraries,
# static initialisation, Qt's start, building the window and painting it.
#
# The bare window (bench/window_start_bench.cpp) is a QMainWindow of the main
# window's size, the Fusion style and the body font, empty. quillora starts
# three ways: in a home folder emptied before each start, so with neither
# settings nor the emoji cache ("first start"); in a home folder kept from
# its start before, with the emoji cache that start wrote ("later start");
# and like that with a settings file that remembers a certificate whose
# password the keychain is asked for ("remembered certificate").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-bench}"
quillora="$build/src/gui/quillora"
bare="$build/bench/window_start_bench"
runs="${RUNS:-15}"
for bin in "$quillora" "$bare"; do
  [ -x "$bin" ] || { echo "no $bin: build the quillora and window_start_bench targets first" >&2; exit 2; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps)" >&2; exit 2; }

# Inside the X server (and a private session bus, so that neither program
# starts one of its own): the alternating starts, one "NAME MS" line each.
if [ "${WINDOW_START_BENCH_STAGE:-}" = inside ]; then
  work=$2
  start() { # name home program
    local name=$1 home=$2 prog=$3 out exec_ns frame_ns
    out=$(HOME="$home" QUILLORA_FIRST_FRAME=quit timeout 30 "$bare" --exec "$prog" 2>&1 >/dev/null) || true
    exec_ns=$(sed -n 's/^exec \([0-9]*\)$/\1/p' <<<"$out")
    frame_ns=$(sed -n 's/^first-frame \([0-9]*\)$/\1/p' <<<"$out")
    if [ -z "$exec_ns" ] || [ -z "$frame_ns" ]; then
      echo "window-start-bench: no first frame from $prog:" >&2
      echo "$out" >&2
      exit 1
    fi
    awk -v n="$name" -v a="$exec_ns" -v b="$frame_ns" 'BEGIN { printf "%s %.1f\n", n, (b - a) / 1e6 }'
  }
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/first" && mkdir "$work/first"
    start bare "$work/bare" "$bare"
    start first "$work/first" "$quillora"
    start later "$work/later" "$quillora"
    start remembered "$work/remembered" "$quillora"
  done | awk -v skip=1 '{ seen[$1]++; if (seen[$1] > skip) print }'
  exit 0
fi

work="$(mktemp -d /tmp/quillora-window-start-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bare" "$work/first" "$work/later" "$work/remembered"
# A certificate file to remember (its content is not read at start).
printf 'not read at start\n' >"$work/remembered/signer.p12"
printf '{"language": "en", "remember_certificate": true, "last_certificate_path": "%s"}' \
  "$work/remembered/signer.p12" >"$work/remembered/.quillora_settings"

inner=(env WINDOW_START_BENCH_STAGE=inside "$0" "$build" "$work")
command -v dbus-run-session >/dev/null && inner=(dbus-run-session -- "${inner[@]}")
xvfb-run -a -s "-screen 0 1280x900x24" "${inner[@]}" >"$work/times.txt"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
range() { sort -g | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%s-%s", lo, hi}'; }
row() { awk -v n="$1" '$1 == n { print $2 }' "$work/times.txt"; }

bare_ms=$(row bare | median)
echo "Exec to first painted frame under Xvfb, median of $runs starts (range), ms:"
printf '  %-32s %8s  (%s)\n' "bare QMainWindow" "$bare_ms" "$(row bare | range)"
for name in first later remembered; do
  ms=$(row "$name" | median)
  case "$name" in
    first) label="quillora, first start" ;;
    later) label="quillora, later start" ;;
    remembered) label="quillora, remembered certificate" ;;
  esac
  printf '  %-32s %8s  (%s)  %s x bare\n' "$label" "$ms" "$(row "$name" | range)" \
    "$(awk -v a="$ms" -v b="$bare_ms" 'BEGIN { printf "%.2f", a / b }')"
done
