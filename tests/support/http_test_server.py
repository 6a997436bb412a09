#!/usr/bin/env python3
"""A small HTTP(S) peer for the transport tests, on a loopback address.

Routes (every reply is HTTP/1.1 with keep-alive unless the route says otherwise):
  /echo                 JSON {method, path (raw, as sent), headers [[name, value]...], body_len, body_sha256}
  /status/<code>        that status with the body "status <code>" (HEAD: no body)
  /bytes/<n>            n bytes of the pattern byte(i) = i % 251
  /short/<n>            announces Content-Length n, sends n // 2 bytes, closes the connection
  /drop                 closes the connection without a reply
  /redirect/<k>         302 to /redirect/<k-1>; /redirect/0 answers 200 "landed"
  /loop                 302 to itself forever
  /slow/<ms>            waits that long, then 200 "slow"
  /stall-body/<ms>      200 announcing 10 bytes, sends 5, waits that long, then sends the other 5
  /trickle/<code>/<ms>  that status with the body TRICKLE_BODY (an S3 <Error>), one byte every <ms>
  /headers              200 with repeated and folded fields (see the handler)
  /connections          JSON {"connections": number of TCP connections accepted so far}

Options: --tls CERT KEY serves HTTPS. Prints "READY <port>" on stdout once it listens.
"""

import argparse
import hashlib
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONNECTIONS = 0
LOCK = threading.Lock()
TRICKLE_BODY = b"<Error><Code>TrickledReply</Code></Error>"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def setup(self):
        global CONNECTIONS
        with LOCK:
            CONNECTIONS += 1
        super().setup()
        # Header and body go out as separate writes; without this, delayed ACKs stall each reply.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        path = self.path
        body = self._body()
        local = path
        if local.startswith("http://"):  # absolute form: we are being used as a proxy
            local = "/" + local[len("http://"):].partition("/")[2]
        parts = local.split("?")[0].split("/")
        route = parts[1] if len(parts) > 1 else ""
        if route == "echo":
            reply = {
                "method": self.command,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_len": len(body),
                "body_sha256": hashlib.sha256(body).hexdigest(),
            }
            self._send(200, json.dumps(reply).encode(), [("Content-Type", "application/json")])
        elif route == "status":
            code = int(parts[2])
            self._send(code, f"status {code}".encode())
        elif route == "bytes":
            n = int(parts[2])
            pattern = bytes(i % 251 for i in range(251))
            data = (pattern * (n // 251 + 1))[:n]
            self._send(200, data)
        elif route == "short":
            n = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * (n // 2))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif route == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif route == "redirect":
            k = int(parts[2])
            if k <= 0:
                self._send(200, b"landed")
            else:
                self._send(302, b"", [("Location", f"/redirect/{k - 1}")])
        elif route == "loop":
            self._send(302, b"", [("Location", "/loop")])
        elif route == "slow":
            time.sleep(int(parts[2]) / 1000.0)
            self._send(200, b"slow")
        elif route == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            time.sleep(int(parts[2]) / 1000.0)
            try:
                self.wfile.write(b"67890")
            except OSError:  # the client gave up waiting, as it may
                self.close_connection = True
        elif route == "trickle":
            self.send_response(int(parts[2]))
            self.send_header("Content-Length", str(len(TRICKLE_BODY)))
            self.end_headers()
            try:
                for i in range(len(TRICKLE_BODY)):
                    time.sleep(int(parts[3]) / 1000.0)
                    self.wfile.write(TRICKLE_BODY[i:i + 1])
            except OSError:  # the client gave up on the trickle, as it should
                self.close_connection = True
        elif route == "headers":
            self.send_response(200)
            self.send_header("X-Multi", "one")
            self.send_header("x-multi", "two")
            self.send_header("X-Region", "  eu-west-1  ")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif route == "connections":
            with LOCK:
                n = CONNECTIONS
            self._send(200, json.dumps({"connections": n}).encode())
        else:
            self._send(404, b"no route")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"READY {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
