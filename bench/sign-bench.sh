#!/usr/bin/env bash
# Signing speed and memory of quillora-sign against the floor of the same
# run: reading the input once, hashing it with SHA-256 and writing it to a
# new file flushed to disk.
#
# Usage: bench/sign-bench.sh [path/to/quillora-sign]
#   default binary: build-bench/tools/quillora-sign (configure it with
#   -DCMAKE_BUILD_TYPE=Release). Needs python3, qpdf, openssl, GNU time;
#   mutool (optional) for the object-heavy comparison.
# Work files go to $BENCH_DIR (default: a fresh folder under /tmp), removed
# at the end unless BENCH_KEEP=1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build-bench/tools/quillora-sign}"
[ -x "$bin" ] || { echo "quillora-sign not found at $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing: apt-get install time" >&2; exit 2; }
runs="${BENCH_RUNS:-3}"
work="${BENCH_DIR:-$(mktemp -d /tmp/quillora-bench.XXXXXX)}"
mkdir -p "$work"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# A throw-away signing key; no password, so none is passed anywhere.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=Bench Signer" 2>/dev/null

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# measure OUT_VAR_TIME OUT_VAR_RSS command...: median wall seconds and peak RSS (KiB)
measure() {
  local tvar=$1 mvar=$2; shift 2
  local times=() rss=0 i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
      echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
    read -r t m < "$work/time.txt"
    times+=("$t")
    (( m > rss )) && rss=$m
  done
  printf -v "$tvar" '%s' "$(printf '%s\n' "${times[@]}" | median)"
  printf -v "$mvar" '%s' "$rss"
}

printf '%-8s %-7s %9s %10s %10s %7s %12s\n' "size" "xref" "bytes" "floor s" "sign s" "ratio" "peak RSS MB"
for size in 1 50 200; do
  python3 "$here/make_big_pdf.py" "$work/classic-$size.pdf" "$size"
  qpdf --object-streams=generate --compress-streams=n --decode-level=none \
    "$work/classic-$size.pdf" "$work/stream-$size.pdf"
  for kind in classic stream; do
    in="$work/$kind-$size.pdf"
    # Warm the cache the same way for both, so both read from memory.
    cat "$in" >/dev/null
    measure ft fm sh -c 'tee "$1" < "$2" | openssl dgst -sha256 >/dev/null; sync "$1"' sh "$work/floor.out" "$in"
    measure st sm "$bin" "$in" --cert "$work/cert.pem" --key "$work/key.pem" --page 1 --x 50 --y 50 \
      --tsa none --output "$work/signed.pdf"
    ratio=$(awk -v a="$st" -v b="$ft" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-8s %-7s %9s %10s %10s %7s %12.1f\n' "${size}MB" "$kind" "$(stat -c %s "$in")" \
      "$ft" "$st" "$ratio" "$(awk -v k="$sm" 'BEGIN { print k / 1024 }')"
    rm -f "$work/floor.out" "$work/signed.pdf"
  done
  rm -f "$work/classic-$size.pdf" "$work/stream-$size.pdf"
done

# Object-heavy documents (a typeset manual: thousands of pages, tens of
# thousands of small objects): signing should cost what the cross-reference
# table and the objects it touches cost, not grow with every object. Next to
# it, MuPDF opening the same file, adding an annotation and saving
# incrementally, when mutool is installed.
echo
printf '%-14s %-7s %9s %10s %12s %10s %12s\n' "pages" "xref" "bytes" "sign s" "peak RSS MB" "mutool s" "mutool MB"
for pages in 2400 9600; do
  python3 "$here/make_object_heavy_pdf.py" "$work/heavy-classic.pdf" "$pages"
  qpdf --object-streams=generate "$work/heavy-classic.pdf" "$work/heavy-stream.pdf"
  for kind in classic stream; do
    in="$work/heavy-$kind.pdf"
    cat "$in" >/dev/null
    measure st sm "$bin" "$in" --cert "$work/cert.pem" --key "$work/key.pem" --page 1 --x 50 --y 50 \
      --tsa none --output "$work/signed.pdf"
    mt="-" mm="-"
    if command -v mutool >/dev/null; then
      measure mt mm mutool run "$here/mutool_add_annotation.js" "$in" "$work/mutool.pdf"
      mm=$(awk -v k="$mm" 'BEGIN { printf "%.1f", k / 1024 }')
    fi
    printf '%-14s %-7s %9s %10s %12.1f %10s %12s\n' "$pages" "$kind" "$(stat -c %s "$in")" "$st" \
      "$(awk -v k="$sm" 'BEGIN { print k / 1024 }')" "$mt" "$mm"
    rm -f "$work/signed.pdf" "$work/mutool.pdf"
  done
  rm -f "$work/heavy-classic.pdf" "$work/heavy-stream.pdf"
done

# An already signed document must cost what an unsigned one costs: the
# object-heavy file signed, then our signed output of it countersigned and
# its fields listed, each next to the first signature (ratio: time, peak
# memory). Reading the form and the signatures there must not walk every
# page and object. MuPDF adding an annotation to the signed output, for
# comparison, when mutool is installed.
echo
printf '%-7s %-14s %8s %8s %8s %8s %9s %10s\n' "xref" "run" "s" "MB" "s ratio" "MB ratio" "mutool s" "mutool MB"
python3 "$here/make_object_heavy_pdf.py" "$work/heavy-classic.pdf" 2400
qpdf --object-streams=generate "$work/heavy-classic.pdf" "$work/heavy-stream.pdf"
sign_args=(--cert "$work/cert.pem" --key "$work/key.pem" --page 1 --tsa none)
for kind in classic stream; do
  in="$work/heavy-$kind.pdf"
  "$bin" "$in" "${sign_args[@]}" --x 50 --y 50 --output "$work/signed-once.pdf" >/dev/null
  cat "$in" "$work/signed-once.pdf" >/dev/null
  measure ut um "$bin" "$in" "${sign_args[@]}" --x 50 --y 50 --output "$work/signed.pdf"
  measure ct cm "$bin" "$work/signed-once.pdf" "${sign_args[@]}" --x 300 --y 50 --output "$work/countersigned.pdf"
  measure lt lm "$bin" --list-fields "$work/signed-once.pdf"
  mt="-" mm="-"
  if command -v mutool >/dev/null; then
    measure mt mm mutool run "$here/mutool_add_annotation.js" "$work/signed-once.pdf" "$work/mutool.pdf"
    mm=$(awk -v k="$mm" 'BEGIN { printf "%.1f", k / 1024 }')
  fi
  # The ratios are against signing the unsigned file; MuPDF's figures sit
  # on the countersignature's row, the run they compare with.
  for row in "sign unsigned:$ut:$um:-:-" "countersign:$ct:$cm:$mt:$mm" "list-fields:$lt:$lm:-:-"; do
    IFS=: read -r name t m rt rm <<<"$row"
    read -r tr mr < <(awk -v t="$t" -v m="$m" -v bt="$ut" -v bm="$um" \
      'BEGIN { printf "%.2f %.2f\n", (bt > 0 ? t / bt : 0), (bm > 0 ? m / bm : 0) }')
    printf '%-7s %-14s %8s %8.1f %8s %8s %9s %10s\n' "$kind" "$name" "$t" \
      "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" "$tr" "$mr" "$rt" "$rm"
  done
  rm -f "$work/signed-once.pdf" "$work/signed.pdf" "$work/countersigned.pdf" "$work/mutool.pdf"
done
rm -f "$work/heavy-classic.pdf" "$work/heavy-stream.pdf"

# Process lifetime for a one-page document, spawn to exit (median and best
# of 25), next to what merely starting a process costs on this machine.
python3 "$here/make_big_pdf.py" "$work/one.pdf" 0
read -r life_median life_min < <(python3 "$here/process_lifetime.py" 25 "$bin" "$work/one.pdf" \
  --cert "$work/cert.pem" --key "$work/key.pem" --page 1 --x 50 --y 50 --tsa none \
  --output "$work/one-signed.pdf")
read -r true_median true_min < <(python3 "$here/process_lifetime.py" 25 /bin/true)
echo
echo "one-page PDF ($(stat -c %s "$work/one.pdf") bytes), whole process: ${life_median} ms median, ${life_min} ms best (25 runs)"
echo "/bin/true on the same machine: ${true_median} ms median, ${true_min} ms best"
