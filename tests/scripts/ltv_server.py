#!/usr/bin/env python3
"""A test PKI with its online services on 127.0.0.1: issuer certificates,
CRLs, OCSP responders and an RFC 3161 time-stamp authority.

Binds an ephemeral port, makes the PKI under --dir with that port in every
certificate's AIA and CRL addresses, then prints the port as the first line
of standard output. Exits when its standard input closes.

  GET  /root.cer /int.cer /root.crl /int.crl   files of DIR/www
  POST /ocsp/root /ocsp/int                    `openssl ocsp` answers from the CA's index
  POST /tsa                                    `openssl ts -reply`

Behaviour is read from files in DIR on every request, so a test switches it
without restarting the server:

  DIR/mode-ocsp  normal | garbage | wrong-nonce | unauthorised | hang | off
  DIR/mode-crl   normal | off
  DIR/mode-aia   normal | off
  DIR/tsa-auth   "user:password": /tsa then wants HTTP Basic with exactly these

Made under DIR: root.pem int.pem (EC CAs), signer.pem/.key (RSA),
signer-ec.pem/.key, revoked.pem/.key (revoked, keyCompromise),
unknown.pem/.key (issued outside the CA's index), tsa.pem/.key,
ocsp-root.pem ocsp-int.pem (delegated responders with id-pkix-ocsp-nocheck),
signer.p12 (key, certificate, intermediate, root) and signer-bare.p12 (key
and certificate only), both with password "secret". Needs only the standard
library and the `openssl` command.
"""

import argparse
import base64
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

import serve_local

LOCK = threading.Lock()

CONFIG = """
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused

[ root_ca ]
dir = {d}/root
database = $dir/index.txt
serial = $dir/serial
crlnumber = $dir/crlnumber
new_certs_dir = $dir
certificate = {d}/root.pem
private_key = {d}/root.key
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = any
copy_extensions = none
unique_subject = no

[ int_ca ]
dir = {d}/int
database = $dir/index.txt
serial = $dir/serial
crlnumber = $dir/crlnumber
new_certs_dir = $dir
certificate = {d}/int.pem
private_key = {d}/int.key
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = any
copy_extensions = none
unique_subject = no

[ any ]
commonName = supplied

[ v3_root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ v3_int ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp/root, caIssuers;URI:{base}/root.cer
crlDistributionPoints = URI:{base}/root.crl

[ v3_signer ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp/int, caIssuers;URI:{base}/int.cer
crlDistributionPoints = URI:{base}/int.crl

[ v3_tsa ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp/int, caIssuers;URI:{base}/int.cer
crlDistributionPoints = URI:{base}/int.crl

[ v3_ocsp ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
noCheck = ignored

[ tsa ]
default_tsa = tsa_config

[ tsa_config ]
serial = {d}/tsaserial
crypto_device = builtin
signer_cert = {d}/tsa.pem
certs = {d}/tsa-chain.pem
signer_key = {d}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, stdin=None):
    subprocess.run(["openssl", *args], check=True, input=stdin, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_pki(d, base):
    cnf = os.path.join(d, "ca.cnf")
    with open(cnf, "w") as f:
        f.write(CONFIG.format(d=d, base=base))
    os.makedirs(os.path.join(d, "www"), exist_ok=True)
    for ca in ("root", "int"):
        os.makedirs(os.path.join(d, ca), exist_ok=True)
        open(os.path.join(d, ca, "index.txt"), "w").close()
        with open(os.path.join(d, ca, "serial"), "w") as f:
            f.write("1000\n" if ca == "root" else "2000\n")
        with open(os.path.join(d, ca, "crlnumber"), "w") as f:
            f.write("01\n")
    with open(os.path.join(d, "tsaserial"), "w") as f:
        f.write("01\n")
    p = lambda name: os.path.join(d, name)

    def ec_key(name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", p(name + ".key"))

    def issue(name, ca, ext, cn, key_kind="ec"):
        if key_kind == "rsa":
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p(name + ".key"))
        else:
            ec_key(name)
        openssl("req", "-new", "-config", cnf, "-key", p(name + ".key"), "-subj", "/CN=" + cn,
                "-out", p(name + ".csr"))
        openssl("ca", "-config", cnf, "-name", ca + "_ca", "-batch", "-notext", "-extfile", cnf,
                "-extensions", ext, "-in", p(name + ".csr"), "-out", p(name + ".pem"))

    ec_key("root")
    openssl("req", "-new", "-x509", "-config", cnf, "-key", p("root.key"), "-subj", "/CN=LTV Test Root",
            "-days", "3650", "-extensions", "v3_root", "-out", p("root.pem"))
    issue("int", "root", "v3_int", "LTV Test Intermediate")
    issue("ocsp-root", "root", "v3_ocsp", "LTV Root OCSP Responder")
    issue("ocsp-int", "int", "v3_ocsp", "LTV Intermediate OCSP Responder")
    issue("signer", "int", "v3_signer", "LTV Signer", "rsa")
    issue("signer-ec", "int", "v3_signer", "LTV EC Signer")
    issue("tsa", "int", "v3_tsa", "LTV Time Stamping Authority")
    issue("revoked", "int", "v3_signer", "LTV Revoked Signer")
    openssl("ca", "-config", cnf, "-name", "int_ca", "-revoke", p("revoked.pem"), "-crl_reason", "keyCompromise")
    # Not in the CA's index: its responder answers "unknown".
    ec_key("unknown")
    openssl("req", "-new", "-config", cnf, "-key", p("unknown.key"), "-subj", "/CN=LTV Unknown Signer",
            "-out", p("unknown.csr"))
    openssl("x509", "-req", "-in", p("unknown.csr"), "-CA", p("int.pem"), "-CAkey", p("int.key"),
            "-set_serial", "0x7777", "-days", "3650", "-extfile", cnf, "-extensions", "v3_signer",
            "-out", p("unknown.pem"))
    with open(p("tsa-chain.pem"), "w") as out:
        for name in ("int.pem", "root.pem"):
            with open(p(name)) as f:
                out.write(f.read())
    for ca in ("root", "int"):
        openssl("ca", "-config", cnf, "-name", ca + "_ca", "-gencrl", "-out", p(ca + ".crl.pem"))
        openssl("crl", "-in", p(ca + ".crl.pem"), "-outform", "DER", "-out", p("www/" + ca + ".crl"))
        openssl("x509", "-in", p(ca + ".pem"), "-outform", "DER", "-out", p("www/" + ca + ".cer"))
    openssl("pkcs12", "-export", "-inkey", p("signer.key"), "-in", p("signer.pem"),
            "-certfile", p("tsa-chain.pem"), "-passout", "pass:secret", "-out", p("signer.p12"))
    openssl("pkcs12", "-export", "-inkey", p("signer.key"), "-in", p("signer.pem"),
            "-passout", "pass:secret", "-out", p("signer-bare.p12"))


def read_setting(d, name, default):
    try:
        with open(os.path.join(d, name)) as f:
            return f.read().strip() or default
    except OSError:
        return default


def ocsp_reply(d, ca, request, mode):
    with tempfile.TemporaryDirectory() as tmp:
        q = os.path.join(tmp, "q.der")
        r = os.path.join(tmp, "r.der")
        if mode == "wrong-nonce":
            # The nonce is the request's last element: its last byte changed,
            # the responder echoes the altered value.
            request = request[:-1] + bytes([request[-1] ^ 0x01])
        with open(q, "wb") as f:
            f.write(request)
        signer = "ocsp-root" if (mode == "unauthorised" or ca == "root") else "ocsp-int"
        with LOCK:
            openssl("ocsp", "-index", os.path.join(d, ca, "index.txt"), "-CA", os.path.join(d, ca + ".pem"),
                    "-rsigner", os.path.join(d, signer + ".pem"), "-rkey", os.path.join(d, signer + ".key"),
                    "-reqin", q, "-respout", r, "-nmin", "60")
        with open(r, "rb") as f:
            return f.read()


def tsa_reply(d, query):
    with tempfile.TemporaryDirectory() as tmp:
        q = os.path.join(tmp, "q.tsq")
        r = os.path.join(tmp, "r.tsr")
        with open(q, "wb") as f:
            f.write(query)
        with LOCK:
            openssl("ts", "-reply", "-config", os.path.join(d, "ca.cnf"), "-queryfile", q, "-out", r)
        with open(r, "rb") as f:
            return f.read()


def make_handler(d):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body, content_type="application/octet-stream", extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            name = self.path.lstrip("/")
            kind = "crl" if name.endswith(".crl") else "aia"
            if "/" in name or ".." in name or read_setting(d, "mode-" + kind, "normal") == "off":
                self.answer(404, b"not found\n", "text/plain")
                return
            try:
                with open(os.path.join(d, "www", name), "rb") as f:
                    body = f.read()
            except OSError:
                self.answer(404, b"not found\n", "text/plain")
                return
            self.answer(200, body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            try:
                if self.path.startswith("/ocsp/"):
                    ca = self.path[len("/ocsp/"):]
                    mode = read_setting(d, "mode-ocsp", "normal")
                    if ca not in ("root", "int") or mode == "off":
                        self.answer(404, b"not found\n", "text/plain")
                    elif mode == "hang":
                        time.sleep(3600)
                    elif mode == "garbage":
                        self.answer(200, b"not an OCSP response " + os.urandom(32), "application/ocsp-response")
                    else:
                        self.answer(200, ocsp_reply(d, ca, body, mode), "application/ocsp-response")
                elif self.path == "/tsa":
                    wanted = read_setting(d, "tsa-auth", "")
                    if wanted:
                        given = self.headers.get("Authorization", "")
                        expected = "Basic " + base64.b64encode(wanted.encode()).decode()
                        if given != expected:
                            self.answer(401, b"authentication required\n", "text/plain",
                                        [("WWW-Authenticate", 'Basic realm="tsa"')])
                            return
                    self.answer(200, tsa_reply(d, body), "application/timestamp-reply")
                else:
                    self.answer(404, b"not found\n", "text/plain")
            except Exception as e:
                sys.stderr.write("ltv_server: %s\n" % e)
                self.answer(400, b"bad request\n", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    d = os.path.abspath(args.dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(d))
    server.daemon_threads = True
    make_pki(d, "http://127.0.0.1:%d" % server.server_address[1])
    serve_local.serve(server)


if __name__ == "__main__":
    main()
