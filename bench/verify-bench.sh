#!/usr/bin/env bash
# Verifying signatures: speed and memory of the verifier against the floor
# of reading the file once (sha256sum of it), and against mutool and pdfsig
# on an object-heavy document with three signatures.
#
# Usage: bench/verify-bench.sh [BUILD_DIR]
#   default BUILD_DIR: build-bench (configure with -DQUILLORA_BENCH=ON and
#   -DCMAKE_BUILD_TYPE=Release); needs its tools/quillora-sign (which
#   signs the files and verifies them, as users run it, with --verify
#   --offline), python3, openssl, GNU time, and for the comparison
#   mutool, pdfsig and qpdf (each optional).
# Work files go to $BENCH_DIR (default: a fresh folder under /tmp), removed
# at the end unless BENCH_KEEP=1. BENCH_RUNS (default 3) runs per command;
# BENCH_SIZE_MB (default 200) the size of the large file.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-bench}"
sign="$build/tools/quillora-sign"
[ -x "$sign" ] || { echo "quillora-sign missing under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing: apt-get install time" >&2; exit 2; }
runs="${BENCH_RUNS:-3}"
size_mb="${BENCH_SIZE_MB:-200}"
work="${BENCH_DIR:-$(mktemp -d /tmp/quillora-verify-bench.XXXXXX)}"
mkdir -p "$work"
export HOME="$work/home"
mkdir -p "$HOME"
verify=("$sign" --verify --offline --trust "$work/cert.pem")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# A throw-away signer, given to the verifier as its only anchor; no
# password, so none is passed anywhere.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=Bench Signer" -addext keyUsage=critical,digitalSignature,nonRepudiation 2>/dev/null

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# measure OUT_VAR_TIME OUT_VAR_RSS command...: median wall seconds and peak
# RSS (KiB). The exit status is not judged: pdfsig says 0 for anything, and
# the verifier says 3 for a signature it cannot call valid.
measure() {
  local tvar=$1 mvar=$2; shift 2
  local times=() rss=0 i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || true
    [ -s "$work/time.txt" ] || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
    read -r t m < <(tail -1 "$work/time.txt")
    times+=("$t")
    (( m > rss )) && rss=$m
  done
  printf -v "$tvar" '%s' "$(printf '%s\n' "${times[@]}" | median)"
  printf -v "$mvar" '%s' "$rss"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# others IN: mutool's and pdfsig's rows for the same file; mt is mutool's
# median time, empty without mutool.
others() {
  mt=""
  if command -v mutool >/dev/null; then
    measure mt mm mutool sign -v "$1"
    row "mutool sign -v" "$mt" "$(mb "$mm")"
  fi
  if command -v pdfsig >/dev/null; then
    measure pt pm pdfsig -nocert "$1"
    row "pdfsig -nocert" "$pt" "$(mb "$pm")"
  fi
}

sign_at() { # IN OUT Y: one visible signature on page 1, no time stamp
  "$sign" "$1" --cert "$work/cert.pem" --key "$work/key.pem" --page 1 --x 50 --y "$3" --tsa none \
    --output "$2" >/dev/null
}

row() { printf '%-28s %10s %12s\n' "$@"; }

# (a) A large signed file: verifying reads it once, so it should cost about
# what hashing it costs, in flat memory.
python3 "$here/make_big_pdf.py" "$work/big.pdf" "$size_mb"
sign_at "$work/big.pdf" "$work/big-signed.pdf" 50
rm -f "$work/big.pdf"
in="$work/big-signed.pdf"
"${verify[@]}" "$in" >/dev/null || { echo "the large file does not verify as VALID" >&2; exit 1; }
cat "$in" >/dev/null
echo
echo "(a) one signature over $(stat -c %s "$in") bytes"
row "command" "seconds" "peak RSS MB"
measure ht hm sha256sum "$in"
row "sha256sum" "$ht" "$(mb "$hm")"
measure vt vm "${verify[@]}" "$in"
row "verifier" "$vt" "$(mb "$vm")"
others "$in"
echo "verifier / sha256sum: $(awk -v a="$vt" -v b="$ht" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
rm -f "$in"

# (b) An object-heavy document (a typeset manual: thousands of pages, tens
# of thousands of small objects) with three signatures, each in its own
# revision: the verifier opens every revision and compares them.
python3 "$here/make_object_heavy_pdf.py" "$work/heavy.pdf" 2400
sign_at "$work/heavy.pdf" "$work/heavy-1.pdf" 50
sign_at "$work/heavy-1.pdf" "$work/heavy-2.pdf" 150
sign_at "$work/heavy-2.pdf" "$work/heavy-3.pdf" 250
in="$work/heavy-3.pdf"
"${verify[@]}" "$in" >/dev/null || { echo "the heavy file does not verify as VALID" >&2; exit 1; }
cat "$in" >/dev/null
echo
echo "(b) 2400 pages, three signatures, $(stat -c %s "$in") bytes"
row "command" "seconds" "peak RSS MB"
measure vt vm "${verify[@]}" "$in"
row "verifier" "$vt" "$(mb "$vm")"
others "$in"
# The floor under any verifier built on qpdf: opening the file once, its
# cross-reference data read (the verifier opens every revision so).
if command -v qpdf >/dev/null; then
  measure qt qm qpdf --show-npages "$in"
  row "qpdf --show-npages (floor)" "$qt" "$(mb "$qm")"
fi
[ -n "$mt" ] && echo "verifier / mutool: $(awk -v a="$vt" -v b="$mt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
exit 0
