#!/usr/bin/env bash
# Many documents and the single run, side by side with MuPDF.
#
# 1. N one-page PDFs (default 1000): one quillora-sign call over all of them
#    (one after another, and --jobs at its default), a loop of N calls, and a
#    loop of `mutool sign` over the same files carrying an empty signature
#    field (added beforehand, outside the timing). Files per second, and the
#    peak memory of one call over the first 10, 100 and N files: flat memory
#    gives the same peak for all three.
# 2. One signing, whole process: a one-page document and a 200 MB one,
#    quillora-sign (adding the field and signing) against mutool adding the
#    field and signing it (two processes; the 200 MB line also shows mutool
#    signing alone).
#
# Usage: bench/batch-bench.sh [path/to/quillora-sign]
#   default binary: build-bench/tools/quillora-sign. Needs python3, openssl,
#   mutool and GNU time. BENCH_FILES sets N, BENCH_RUNS the repeats of the
#   single runs (default 9); work files go to $BENCH_DIR (default: a fresh
#   folder under /tmp on the same disk as a user's documents would be),
#   removed at the end unless BENCH_KEEP=1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build-bench/tools/quillora-sign}"
[ -x "$bin" ] || { echo "quillora-sign not found at $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing: apt-get install time" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is missing: apt-get install mupdf-tools" >&2; exit 2; }
files="${BENCH_FILES:-1000}"
runs="${BENCH_RUNS:-9}"
work="${BENCH_DIR:-$(mktemp -d /var/tmp/quillora-batch-bench.XXXXXX)}"
mkdir -p "$work"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# A throw-away signing key, as a key file for us and a PKCS#12 file for mutool.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=Bench Signer" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout pass:bench
sign_args=(--cert "$work/cert.pem" --key "$work/key.pem" --page 1 --x 50 --y 50 --tsa none)

python3 "$here/make_big_pdf.py" "$work/one.pdf" 0
field_obj=$(mutool run "$here/mutool_add_signature_field.js" "$work/one.pdf" "$work/one-field.pdf" | cut -d' ' -f1)
mkdir -p "$work/in" "$work/in-field" "$work/out"
for ((i = 1; i <= files; i++)); do
  n=$(printf '%04d' "$i")
  cp "$work/one.pdf" "$work/in/doc$n.pdf"
  cp "$work/one-field.pdf" "$work/in-field/doc$n.pdf"
done
sync

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%8.1f", n / s }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# time_call LABEL COUNT command...: wall seconds, files per second, peak RSS.
time_call() {
  local label=$1 count=$2; shift 2
  rm -f "$work/out/"*
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "failed: $label" >&2; tail -5 "$work/err.txt" >&2; exit 1; }
  read -r t m < "$work/time.txt"
  printf '%-34s %6d %9.2f %s %12s\n' "$label" "$count" "$t" "$(rate "$count" "$t")" "$(mb "$m")"
}

echo "$files one-page PDFs ($(stat -c %s "$work/one.pdf") bytes each), $(nproc) processors"
printf '%-34s %6s %9s %8s %12s\n' "" "files" "wall s" "files/s" "peak RSS MB"
mapfile -t inputs < <(printf '%s\n' "$work/in/"*.pdf)
for count in 10 100 "$files"; do
  time_call "one call, --jobs 1, first $count" "$count" \
    "$bin" "${inputs[@]:0:$count}" "${sign_args[@]}" --output-dir "$work/out" --jobs 1
done
time_call "one call, --jobs $(nproc) (default)" "$files" \
  "$bin" "${inputs[@]}" "${sign_args[@]}" --output-dir "$work/out"

# Loops: peak RSS is the largest of any one process.
loop() {
  local label=$1 kind=$2
  local start end peak=0 m f out
  rm -f "$work/out/"*
  start=$(now)
  for f in "${inputs[@]}"; do
    out="$work/out/$(basename "$f")"
    case $kind in
      quillora) /usr/bin/time -f "%M" -o "$work/time.txt" "$bin" "$f" "${sign_args[@]}" --output "$out" ;;
      mutool) /usr/bin/time -f "%M" -o "$work/time.txt" \
                mutool sign -s "$work/cert.p12" -P bench -o "$out" "$work/in-field/$(basename "$f")" "$field_obj" ;;
    esac >/dev/null 2>&1 || { echo "failed: $label $f" >&2; exit 1; }
    read -r m < "$work/time.txt"
    (( m > peak )) && peak=$m
  done
  end=$(now)
  local t; t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  printf '%-34s %6d %9.2f %s %12s\n' "$label" "$files" "$t" "$(rate "$files" "$t")" "$(mb "$peak")"
}
loop "loop of quillora-sign calls" quillora
loop "loop of mutool sign calls" mutool

# Whole-process wall time of one signing (median and best of $runs), with
# BENCH_BASELINE (another quillora-sign, say an older build) beside it.
baseline="${BENCH_BASELINE:-}"
lifetime() { python3 "$here/process_lifetime.py" "$runs" "$@"; }
single() {
  local label=$1 in=$2 field_in=$3 obj=$4 with_add=$5
  local q b="-" m="-" ms
  q=$(lifetime "$bin" "$in" "${sign_args[@]}" --output "$work/q.pdf")
  [ -n "$baseline" ] && b=$(lifetime "$baseline" "$in" "${sign_args[@]}" --output "$work/q.pdf")
  # Adding the field and signing it takes mutool two processes.
  [ "$with_add" = 1 ] && m=$(lifetime sh -c \
        'mutool run "$1" "$2" "$3" >/dev/null && mutool sign -s "$4" -P bench -o "$5" "$3" "$6"' \
        sh "$here/mutool_add_signature_field.js" "$in" "$work/m-field.pdf" "$work/cert.p12" "$work/m.pdf" "$obj")
  ms=$(lifetime mutool sign -s "$work/cert.p12" -P bench -o "$work/m.pdf" "$field_in" "$obj")
  printf '%-10s %16s %16s %18s %18s\n' "$label" "$q" "$b" "$m" "$ms"
  rm -f "$work/q.pdf" "$work/m.pdf" "$work/m-field.pdf"
}
echo
echo "one signing, whole process: median and best wall ms of $runs"
printf '%-10s %16s %16s %18s %18s\n' "" "quillora-sign" "baseline" "mutool add+sign" "mutool sign only"
single "one page" "$work/one.pdf" "$work/one-field.pdf" "$field_obj" 1
python3 "$here/make_big_pdf.py" "$work/big.pdf" 200
big_obj=$(mutool run "$here/mutool_add_signature_field.js" "$work/big.pdf" "$work/big-field.pdf" | cut -d' ' -f1)
cat "$work/big.pdf" "$work/big-field.pdf" >/dev/null
single "200 MB" "$work/big.pdf" "$work/big-field.pdf" "$big_obj" 0
