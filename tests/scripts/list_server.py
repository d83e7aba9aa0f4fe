#!/usr/bin/env python3
"""Serves the files of a folder over HTTPS on 127.0.0.1, for the trusted-list
download tests.

Binds an ephemeral port and prints it as the first line of standard output.
A GET of /NAME answers the bytes of FOLDER/NAME as they are at that moment
(so a test can change what is served between downloads), 404 when there is
no such file. Exits when its standard input closes, so a crashed test leaves
no server behind. Standard library only.
"""

import argparse
import http.server
import os

import serve_local


def make_handler(folder):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            name = os.path.basename(self.path.split("?", 1)[0])
            path = os.path.join(folder, name)
            if not name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.etsi.tsl+xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", required=True)
    parser.add_argument("--tls-cert", required=True)
    parser.add_argument("--tls-key", required=True)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.folder))
    serve_local.serve(server, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
