"""How the tests' local servers run: on 127.0.0.1 at a free port, over TLS
when given a certificate, the port printed on the first line, and gone as
soon as the test that started them closes their standard input."""
import os
import ssl
import sys
import threading


def serve(server, tls_cert=None, tls_key=None):
    if tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_cert, tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def exit_when_stdin_closes():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()
