#!/usr/bin/env python3
"""A catalog web service of our own for the tests: the three endpoints the library calls, over HTTPS.

The catalog side (what the library talks to) listens with TLS on --address:--port (443 by default):
  GET  /config.json                 the catalog's configuration, naming the registry in `registryUrl`
  POST /api/token                   exchanges the form field `refresh_token` (the login code) for tokens
  GET  /api/auth/get_credentials    exchanges the bearer access token for temporary AWS credentials
Nothing else is served there (any other path is a 404), so a test sees exactly what a client asked for.

The control side listens in plain HTTP on the same address, on --control-port (0 picks a free one):
  GET    /__state        the current state (JSON)
  POST   /__state        merges a JSON object into the state: top-level keys replace, `faults` merges per endpoint
  POST   /__reset        back to the defaults, request log included
  GET    /__requests     every request the catalog side received, in order (JSON list)
  DELETE /__requests     forgets them

State keys:
  code               the login code that /api/token accepts as `refresh_token`
  registry_url       the `registryUrl` of /config.json
  config_extra       further keys of /config.json (a real catalog sends many)
  tokens             {access_token, refresh_token, expires_at}: the reply of /api/token; the access token is
                     also the one that /api/auth/get_credentials accepts
  credentials        {AccessKeyId, SecretAccessKey, SessionToken}: the reply of /api/auth/get_credentials
  expiration         the `Expiration` text to send; null means now + `expires_in` seconds, in UTC
  expires_in         seconds from the request until the credentials expire (negative: already expired)
  faults             per endpoint (`config`, `token`, `credentials`), a fault that replaces the normal answer
                     (the checks of the code and of the bearer token are then skipped):
                       status       the status code to answer (with its own reason phrase unless `reason`)
                       reason       the reason phrase of the status line
                       body         the raw body text to send instead of the JSON record
                       omit         keys left out of the JSON record
                       extra        keys added to the JSON record
                       replace      keys whose values are replaced in the JSON record
                       truncate     announce a longer body than is sent, then close the connection
                       drop         close the connection without any reply
                       redirect     answer 302 with this Location
                       times        how many requests the fault applies to (absent: all)

Once both sides listen, the server prints one line "READY " + {"address", "port", "control_port"}.
Exit status 3 means the address was taken, so the launcher can pick another one.
"""

import argparse
import copy
import datetime
import errno
import json
import logging
import socket
import ssl
import sys
import threading

from flask import Flask, Response, request
from werkzeug.serving import make_server

ENDPOINTS = {"/config.json": "config", "/api/token": "token", "/api/auth/get_credentials": "credentials"}


def default_state(registry_url):
    return {
        "code": "login-code",
        "registry_url": registry_url,
        "config_extra": {"region": "us-east-1", "mode": "OPEN", "alwaysRedirectPackages": False},
        "tokens": {
            "access_token": "access-token-a1",
            "refresh_token": "refresh-token-r1",
            "expires_at": 1893456000,
        },
        "credentials": {
            "AccessKeyId": "ASIATESTKEY000000001",
            "SecretAccessKey": "secret/access+key=1",
            "SessionToken": "session-token-s1",
        },
        "expiration": None,
        "expires_in": 3600,
        "faults": {},
    }


class Catalog:
    def __init__(self, registry_url):
        self.registry_url = registry_url
        self.lock = threading.Lock()
        self.state = default_state(registry_url)
        self.requests = []

    def reset(self):
        with self.lock:
            self.state = default_state(self.registry_url)
            self.requests = []

    def merge(self, update):
        with self.lock:
            for key, value in update.items():
                if key == "faults":
                    for endpoint, fault in value.items():
                        if fault is None:
                            self.state["faults"].pop(endpoint, None)
                        else:
                            self.state["faults"][endpoint] = fault
                else:
                    self.state[key] = value
            return copy.deepcopy(self.state)

    def record(self, endpoint):
        body = request.get_data(cache=True)
        entry = {
            "endpoint": endpoint,
            "method": request.method,
            "path": request.path,
            "query": request.query_string.decode("latin-1"),
            "host": request.headers.get("Host", ""),
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "form": {k: v for k, v in request.form.items()} if request.mimetype == "application/x-www-form-urlencoded" else None,
        }
        with self.lock:
            self.requests.append(entry)
            state = copy.deepcopy(self.state)
            fault = state["faults"].get(endpoint)
            if fault is not None and "times" in fault:
                left = self.state["faults"][endpoint]["times"]
                if left <= 0:
                    fault = None
                else:
                    self.state["faults"][endpoint]["times"] = left - 1
        return state, fault


def drop_connection():
    sock = request.environ.get("werkzeug.socket")
    if sock is not None:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def answer(record, fault):
    """The endpoint's JSON record, or what its fault asks for instead."""
    if fault is None:
        fault = {}
    if fault.get("drop"):
        drop_connection()
        return Response(b"", status=500)
    if "redirect" in fault:
        return Response(b"", status=302, headers={"Location": fault["redirect"]})
    if record is not None:
        record = dict(record)
        for key in fault.get("omit", []):
            record.pop(key, None)
        record.update(fault.get("replace", {}))
        record.update(fault.get("extra", {}))
    if "body" in fault:
        body = fault["body"].encode("utf-8")
    elif record is None:
        body = b""
    else:
        body = json.dumps(record, separators=(",", ":")).encode("utf-8")
    status = fault.get("status", 200)
    if "reason" in fault:
        status = "%d %s" % (status, fault["reason"])
    response = Response(body, status=status, content_type="application/json")
    if fault.get("truncate"):
        # Announce more than is sent; the server closes every connection after its reply.
        response.headers["Content-Length"] = str(len(body) + 64)
        response.automatically_set_content_length = False
    return response


def refusal(status, message):
    return Response(json.dumps({"error": message}), status=status, content_type="application/json")


def utc_text(seconds_from_now):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds_from_now)
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % (moment.microsecond // 1000)


def catalog_app(catalog):
    app = Flask("catalog")

    @app.route("/config.json", methods=["GET"])
    def config():
        state, fault = catalog.record("config")
        record = dict(state["config_extra"])
        record["registryUrl"] = state["registry_url"]
        return answer(record, fault)

    @app.route("/api/token", methods=["POST"])
    def token():
        state, fault = catalog.record("token")
        if fault is None and request.form.get("refresh_token") != state["code"]:
            return refusal(401, "invalid code")
        return answer(state["tokens"], fault)

    @app.route("/api/auth/get_credentials", methods=["GET"])
    def credentials():
        state, fault = catalog.record("credentials")
        expected = "Bearer " + state["tokens"]["access_token"]
        if fault is None and request.headers.get("Authorization") != expected:
            return refusal(401, "invalid token")
        record = dict(state["credentials"])
        record["Expiration"] = state["expiration"] or utc_text(state["expires_in"])
        # Keep the reply's documented key order: AccessKeyId, Expiration, SecretAccessKey, SessionToken.
        ordered = {k: record[k] for k in ("AccessKeyId", "Expiration", "SecretAccessKey", "SessionToken") if k in record}
        return answer(ordered, fault)

    @app.errorhandler(404)
    def not_found(_):
        catalog.record("other")
        return refusal(404, "not found")

    @app.errorhandler(405)
    def not_allowed(_):
        catalog.record("other")
        return refusal(405, "method not allowed")

    return app


def control_app(catalog):
    app = Flask("control")

    @app.route("/__state", methods=["GET", "POST"])
    def state():
        if request.method == "POST":
            return Response(json.dumps(catalog.merge(request.get_json(force=True))), content_type="application/json")
        with catalog.lock:
            return Response(json.dumps(catalog.state), content_type="application/json")

    @app.route("/__reset", methods=["POST"])
    def reset():
        catalog.reset()
        return Response("{}", content_type="application/json")

    @app.route("/__requests", methods=["GET", "DELETE"])
    def requests_log():
        with catalog.lock:
            if request.method == "DELETE":
                catalog.requests = []
            return Response(json.dumps(catalog.requests), content_type="application/json")

    return app


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--registry-url", required=True)
    args = parser.parse_args()

    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    catalog = Catalog(args.registry_url)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    try:
        tls = make_server(args.address, args.port, catalog_app(catalog), threaded=True, ssl_context=context)
        control = make_server(args.address, args.control_port, control_app(catalog), threaded=True)
    except OSError as e:
        print("cannot listen on %s: %s" % (args.address, e), file=sys.stderr)
        sys.exit(3 if e.errno == errno.EADDRINUSE else 1)

    threads = [serve(tls), serve(control)]
    ready = {"address": args.address, "port": tls.server_port, "control_port": control.server_port}
    print("READY " + json.dumps(ready), flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
