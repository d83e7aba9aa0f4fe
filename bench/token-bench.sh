#!/usr/bin/env bash
# Keys on a PKCS#11 token against keys in a file: how long quillora-sign
# takes to list the certificates of a SoftHSM2 token, and how much signing
# with a token key adds over a file key of the same type (RSA 2048, EC P-256).
#
# Usage: bench/token-bench.sh [path/to/quillora-sign]
#   default binary: build-bench/tools/quillora-sign. Needs softhsm2,
#   pkcs11-tool (opensc), openssl, python3, GNU time. The token lives in a
#   folder of its own (SOFTHSM2_CONF); no system file is touched.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build-bench/tools/quillora-sign}"
[ -x "$bin" ] || { echo "quillora-sign not found at $bin" >&2; exit 2; }
module=/usr/lib/softhsm/libsofthsm2.so
[ -f "$module" ] || { echo "SoftHSM2 is missing: apt-get install softhsm2 opensc" >&2; exit 2; }
runs="${BENCH_RUNS:-7}"
work="$(mktemp -d /tmp/quillora-token-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label "Bench Card" --pin 123456 --so-pin 12345678 >/dev/null
echo 123456 > "$work/pin"
tool=(pkcs11-tool --module "$module" --token-label "Bench Card" --login --pin 123456)
for kind in rsa:01 ec:02; do
  name=${kind%%:*} id=${kind##*:}
  if [ "$name" = rsa ]; then keyopt=(-newkey rsa:2048); else keyopt=(-newkey ec -pkeyopt ec_paramgen_curve:P-256); fi
  openssl req -x509 "${keyopt[@]}" -nodes -keyout "$work/$name.key" -out "$work/$name.pem" -days 2 \
    -subj "/CN=Bench $name" -addext keyUsage=critical,digitalSignature,nonRepudiation 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$work/$name.key" -outform DER -out "$work/$name.p8"
  openssl x509 -in "$work/$name.pem" -outform DER -out "$work/$name.cer"
  "${tool[@]}" --write-object "$work/$name.p8" --type privkey --usage-sign --id "$id" --label "Bench $name" >/dev/null 2>&1
  "${tool[@]}" --write-object "$work/$name.cer" --type cert --id "$id" --label "Bench $name" >/dev/null 2>&1
done
python3 "$here/make_big_pdf.py" "$work/in.pdf" 1

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# seconds COMMAND...: the median wall time of `runs` runs, in milliseconds
ms() {
  local times=() i s e
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>"$work/err.txt" </dev/null || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
    e=$(date +%s%N)
    times+=("$(( (e - s) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | median
}

list_registered=$(ms "$bin" --list-certificates)
list_path=$(ms "$bin" --list-certificates --pkcs11-module "$module")
printf '%-44s %8s ms\n' "list (registered modules)" "$list_registered"
printf '%-44s %8s ms\n' "list (registered + --pkcs11-module)" "$list_path"
for kind in rsa:01 ec:02; do
  name=${kind%%:*} id=${kind##*:}
  file=$(ms "$bin" "$work/in.pdf" --cert "$work/$name.pem" --key "$work/$name.key" --page 1 --x 50 --y 50 \
    --output "$work/out.pdf")
  token=$(ms "$bin" "$work/in.pdf" --cert "pkcs11:token=Bench%20Card;id=%$id" --pkcs11-module "$module" \
    --password-file "$work/pin" --page 1 --x 50 --y 50 --output "$work/out.pdf")
  printf '%-44s %8s ms\n' "sign $name, file key" "$file" "sign $name, token key" "$token"
  printf '%-44s %8s ms\n' "  token adds" "$(awk -v a="$token" -v b="$file" 'BEGIN { print a - b }')"
done
