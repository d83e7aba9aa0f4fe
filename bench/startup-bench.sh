#!/usr/bin/env bash
# Start-up of the command line: how long quillora-sign lives for --version,
# --help and the signing of a one-page document, next to mutool doing the
# nearest thing (mutool -v; mutool sign of the same page, which signs an
# empty signature field it is given). The commands take turns, run after
# run, so that a busy machine slows each of them alike; the figures are the
# median and the best of each, in milliseconds, from spawn to reaped exit,
# and the median processor time, each median with its ratio to mutool's.
#
# Usage: bench/startup-bench.sh [path/to/quillora-sign]
#   default binary: build-bench/tools/quillora-sign (configure it with
#   -DCMAKE_BUILD_TYPE=Release). Needs python3, openssl and mutool
#   (apt-get install mupdf-tools). BENCH_RUNS sets the runs of each command
#   (default 20). Work files go to $BENCH_DIR (default: a fresh folder under
#   /tmp), removed at the end unless BENCH_KEEP=1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build-bench/tools/quillora-sign}"
[ -x "$bin" ] || { echo "quillora-sign not found at $bin" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is missing: apt-get install mupdf-tools" >&2; exit 2; }
runs="${BENCH_RUNS:-20}"
work="${BENCH_DIR:-$(mktemp -d /tmp/quillora-startup.XXXXXX)}"
mkdir -p "$work"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# One throw-away key for both: a PKCS#12 file, which is what mutool signs with.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=Bench Signer" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout pass:bench
echo bench >"$work/password"

# A one-page document, and the same with an empty signature field on page 1.
python3 "$here/make_big_pdf.py" "$work/one.pdf" 0
field_obj=$(mutool run "$here/mutool_add_signature_field.js" "$work/one.pdf" "$work/one-field.pdf" | cut -d' ' -f1)

# Each row: a name, the row it is compared with, then the command.
python3 - "$runs" "$bin" "$work" "$field_obj" <<'EOF'
import os, statistics, sys, time

runs, binary, work, field_obj = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
key = ["--cert", f"{work}/cert.p12", "--password-file", f"{work}/password", "--tsa", "none"]
rows = [
    ("mutool -v", None, ["mutool", "-v"]),
    ("quillora-sign --version", "mutool -v", [binary, "--version"]),
    ("quillora-sign --help", "mutool -v", [binary, "--help"]),
    ("mutool sign (field)", None,
     ["mutool", "sign", "-s", f"{work}/cert.p12", "-P", "bench", "-o", f"{work}/m.pdf",
      f"{work}/one-field.pdf", field_obj]),
    ("quillora-sign (field)", "mutool sign (field)",
     [binary, f"{work}/one-field.pdf", "--field", "Signature1", *key, "--output", f"{work}/q-field.pdf"]),
    ("quillora-sign (new box)", "mutool sign (field)",
     [binary, f"{work}/one.pdf", "--page", "1", "--x", "50", "--y", "50", *key,
      "--output", f"{work}/q-box.pdf"]),
]
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
times = {name: [] for name, _, _ in rows}
cpu = {name: [] for name, _, _ in rows}
for _ in range(runs):
    for name, _, command in rows:
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        times[name].append((time.perf_counter_ns() - start) / 1e6)
        cpu[name].append((usage.ru_utime + usage.ru_stime) * 1e3)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(command)}")
# The processor time (user and system) of each run besides its wall time:
# on a machine shared with other work, it moves less than the wall time.
print(f"{runs} runs each, taking turns; milliseconds from spawn to exit, and of processor time")
print(f"{'':26} {'median':>8} {'best':>8} {'ratio':>8} {'cpu':>8} {'ratio':>8}")
for name, reference, _ in rows:
    median, cpu_median = statistics.median(times[name]), statistics.median(cpu[name])
    ratio = cpu_ratio = ""
    if reference:
        ratio = f"{median / statistics.median(times[reference]):.2f}"
        cpu_ratio = f"{cpu_median / statistics.median(cpu[reference]):.2f}"
    print(f"{name:26} {median:8.1f} {min(times[name]):8.1f} {ratio:>8} {cpu_median:8.1f} {cpu_ratio:>8}")
print("ratios: quillora-sign's median over mutool's (mutool -v for --version and --help,")
print("mutool sign for signing)")
EOF
