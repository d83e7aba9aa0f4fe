#!/usr/bin/env python3
"""A real RFC 3161 time-stamp authority for tests, on 127.0.0.1.

Binds an ephemeral port, prints it as the first line of standard output, and
answers every POST according to --mode:

  normal         the reply of `openssl ts -reply` for the request
  garbage        HTTP 200 with bytes that are not DER
  http500        HTTP 500
  wrong-imprint  a valid token for the request with its imprint altered
  wrong-nonce    a valid token for the request with its nonce altered
  bad-signature  a granted response whose token signature is broken
  reject         a TimeStampResp with status rejection (badAlg) and no token
  huge           HTTP 200 with 2 MiB of bytes
  redirect       answers a POST to / with 302 to /tsa, which answers as normal
  hang           reads the request and never answers

With --tls-cert and --tls-key it speaks HTTPS instead (any mode).

The handler ignores the request path, so the server also stands in for an
HTTP proxy (a request line with an absolute URL gets the same answer).

The server exits when its standard input closes, so a crashed test leaves no
server behind. Needs only the standard library and the `openssl` command.
"""

import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import threading

import serve_local
import time

# `openssl ts -reply` rewrites the serial file; one request at a time.
OPENSSL_LOCK = threading.Lock()


def der_header(data, offset):
    """Returns (tag, content_start, content_end) of the TLV at offset."""
    tag = data[offset]
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def der_children(data, start, end):
    offset = start
    while offset < end:
        tag, cstart, cend = der_header(data, offset)
        yield tag, cstart, cend
        offset = cend


def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def alter_request(query, what):
    """Flips bits of the imprint or the nonce of a TimeStampReq, in place."""
    data = bytearray(query)
    _, start, end = der_header(data, 0)
    children = list(der_children(data, start, end))
    # version, messageImprint SEQUENCE { AlgorithmIdentifier, OCTET STRING }, ...
    _, mi_start, mi_end = children[1]
    if what == "imprint":
        for tag, cstart, cend in der_children(data, mi_start, mi_end):
            if tag == 0x04:
                for i in range(cstart, cend):
                    data[i] ^= 0xFF
                return bytes(data)
    else:
        for tag, cstart, cend in children[2:]:
            if tag == 0x02:
                data[cend - 1] ^= 0x01
                return bytes(data)
    raise ValueError("request has no " + what)


def rejection():
    status = der(0x02, b"\x02")  # rejection
    text = der(0x30, der(0x0C, "unsupported hash algorithm".encode()))
    fail_info = der(0x03, b"\x07\x80")  # badAlg (bit 0)
    return der(0x30, der(0x30, status + text + fail_info))


def openssl_reply(config, query):
    with tempfile.TemporaryDirectory() as tmp:
        qpath = os.path.join(tmp, "request.tsq")
        rpath = os.path.join(tmp, "reply.tsr")
        with open(qpath, "wb") as f:
            f.write(query)
        with OPENSSL_LOCK:
            subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", qpath, "-out", rpath],
                check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(rpath, "rb") as f:
            return f.read()


def make_handler(mode, config):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # keep test output quiet
            pass

        def answer(self, status, body, content_type="application/timestamp-reply"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            query = self.rfile.read(length)
            if mode == "redirect" and not self.path.endswith("/tsa"):
                self.send_response(302)
                self.send_header("Location", "/tsa")
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            if mode == "hang":
                time.sleep(3600)
                return
            if mode == "http500":
                self.answer(500, b"internal error\n", "text/plain")
                return
            if mode == "garbage":
                self.answer(200, b"this is not DER " + os.urandom(64))
                return
            if mode == "huge":
                self.answer(200, bytes(2 * 1024 * 1024))
                return
            if mode == "reject":
                self.answer(200, rejection())
                return
            try:
                if mode == "wrong-imprint":
                    query = alter_request(query, "imprint")
                elif mode == "wrong-nonce":
                    query = alter_request(query, "nonce")
                reply = openssl_reply(config, query)
                if mode == "bad-signature":
                    # The token is the last element of the response and its
                    # SignerInfo's signature value the token's last element.
                    reply = reply[:-1] + bytes([reply[-1] ^ 0x01])
            except Exception as e:  # a broken request or openssl failure
                sys.stderr.write("tsa_server: %s\n" % e)
                self.answer(400, b"bad request\n", "text/plain")
                return
            self.answer(200, reply)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, help="openssl config with a [tsa] section")
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "garbage", "http500", "wrong-imprint", "wrong-nonce",
                                 "bad-signature", "reject", "huge", "redirect", "hang"])
    parser.add_argument("--tls-cert", help="PEM certificate: serve HTTPS")
    parser.add_argument("--tls-key", help="PEM key of --tls-cert")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.mode, args.config))
    server.daemon_threads = True
    serve_local.serve(server, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
