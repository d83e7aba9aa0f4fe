#!/usr/bin/env bash
# Cost of adding long-term validation data (the DSS update) to a signed PDF,
# network excluded: the certificates and answers come once from local
# services on 127.0.0.1 (tests/scripts/ltv_server.py), then building,
# appending and checking the update is timed on a one-page document and on
# large ones, classic and cross-reference-stream.
#
# Usage: bench/ltv-bench.sh [BUILD_DIR]
#   default BUILD_DIR: build-bench (configure with -DQUILLORA_BENCH=ON); needs
#   its tools/quillora-sign and bench/ltv_bench, python3, openssl and qpdf.
# Work files go to $BENCH_DIR (default: a fresh folder under /tmp), removed
# at the end unless BENCH_KEEP=1. BENCH_RUNS (default 5) runs per input.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-bench}"
sign="$build/tools/quillora-sign"
bench="$build/bench/ltv_bench"
[ -x "$sign" ] && [ -x "$bench" ] || { echo "quillora-sign or ltv_bench missing under $build" >&2; exit 2; }
runs="${BENCH_RUNS:-5}"
work="${BENCH_DIR:-$(mktemp -d /tmp/quillora-ltv-bench.XXXXXX)}"
mkdir -p "$work/pki"

# The services end when their standard input closes, with this script.
coproc SERVICES { exec python3 "$here/../tests/scripts/ltv_server.py" --dir "$work/pki"; }
cleanup() {
  exec {SERVICES[1]}>&- 2>/dev/null || true
  wait "$SERVICES_PID" 2>/dev/null || true
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
read -r port <&"${SERVICES[0]}"
tsa="http://127.0.0.1:$port/tsa"

for size in 0 50 200; do
  python3 "$here/make_big_pdf.py" "$work/classic-$size.pdf" "$size"
  inputs=("$work/classic-$size.pdf")
  if [ "$size" != 0 ]; then
    qpdf --object-streams=generate --compress-streams=n --decode-level=none \
      "$work/classic-$size.pdf" "$work/stream-$size.pdf"
    inputs+=("$work/stream-$size.pdf")
  fi
  for in in "${inputs[@]}"; do
    "$sign" "$in" --cert "$work/pki/signer.pem" --key "$work/pki/signer.key" --page 1 --x 50 --y 50 \
      --tsa "$tsa" --output "${in%.pdf}-signed.pdf" >/dev/null
    cat "${in%.pdf}-signed.pdf" >/dev/null
    "$bench" "${in%.pdf}-signed.pdf" "$runs"
    rm -f "$in" "${in%.pdf}-signed.pdf"
  done
done
