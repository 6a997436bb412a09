#!/usr/bin/env python3
"""A fault-injecting HTTP proxy on loopback, placed between the library and a loopback server
(the moto server) to fail one chosen write.

    loopback_proxy.py --target-port P [--fail-write N] [--methods PUT,POST] [--status 403]
                      [--code AccessDenied]

Every request is forwarded to 127.0.0.1:P unchanged (method, target, headers including Host and
the signature, body), and the reply is sent back unchanged. Requests whose method is one of
--methods are writes; they are counted from 1, and the N-th is not forwarded: it is answered with
--status and an S3 <Error> body of --code. A 403 is chosen by default because S3 clients do not
retry it, so exactly that write fails.

Once it listens it prints one line: "READY " and a JSON object {"port": ..}.
Control (never forwarded): GET /__proxy/log -> JSON list of [method, target, forwarded] for every
request seen, in order.
"""

import argparse
import http.client
import http.server
import json
import socketserver
import sys
import threading


class Proxy(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(args):
    lock = threading.Lock()
    state = {"writes": 0, "log": []}
    methods = {m.strip().upper() for m in args.methods.split(",") if m.strip()}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):  # quiet
            pass

        def read_body(self):
            if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
                out = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return out
                    out += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length", "0") or 0)
            return self.rfile.read(length) if length else b""

        def reply(self, status, headers, body):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def handle_any(self):
            body = self.read_body()
            if self.path == "/__proxy/log":
                with lock:
                    data = json.dumps(state["log"]).encode()
                self.reply(200, [("Content-Type", "application/json")], data)
                return
            fail = False
            with lock:
                if self.command in methods:
                    state["writes"] += 1
                    fail = state["writes"] == args.fail_write
                state["log"].append([self.command, self.path, not fail])
            if fail:
                err = (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{args.code}</Code>'
                       f'<Message>injected by loopback_proxy</Message>'
                       f'<RequestId>zelto-proxy</RequestId></Error>').encode()
                self.reply(args.status, [("Content-Type", "application/xml")], err)
                return
            conn = http.client.HTTPConnection("127.0.0.1", args.target_port, timeout=120)
            try:
                conn.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
                for k, v in self.headers.items():
                    if k.lower() in ("transfer-encoding", "content-length", "connection"):
                        continue
                    conn.putheader(k, v)
                conn.putheader("Content-Length", str(len(body)))
                conn.endheaders(body)
                resp = conn.getresponse()
                data = resp.read()
                headers = [(k, v) for k, v in resp.getheaders()
                           if k.lower() not in ("transfer-encoding", "content-length", "connection")]
                self.reply(resp.status, headers, data)
            finally:
                conn.close()

        do_GET = do_PUT = do_POST = do_HEAD = do_DELETE = handle_any

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target-port", type=int, required=True)
    p.add_argument("--fail-write", type=int, default=0)
    p.add_argument("--methods", default="PUT,POST")
    p.add_argument("--status", type=int, default=403)
    p.add_argument("--code", default="AccessDenied")
    args = p.parse_args()
    server = Proxy(("127.0.0.1", 0), make_handler(args))
    print("READY " + json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
