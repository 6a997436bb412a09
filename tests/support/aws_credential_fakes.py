#!/usr/bin/env python3
"""Loopback fakes of the AWS credential endpoints that moto does not serve, for the chain tests:
the container credentials endpoint, the EC2 instance metadata service (IMDSv2) and the IAM
Identity Center portal's GetRoleCredentials.

Prints "READY <port>" once it listens on 127.0.0.1.

Routes:
  GET  /container/<anything>               container credentials; needs Authorization = state
                                           "container_token" when that is set
  PUT  /latest/api/token                   IMDSv2 session token (needs the TTL header)
  GET  /latest/meta-data/iam/security-credentials/          the role name (needs the token)
  GET  /latest/meta-data/iam/security-credentials/<role>    that role's credentials
  GET  /federation/credentials?account_id=&role_name=       SSO role credentials; needs
                                           x-amz-sso_bearer_token = state "sso_token"
  POST /sts-error                          an STS Query API error reply (400, XML, with entities)
Control:
  POST /_config   JSON object merged into the state (see STATE below)
  POST /_reset    state back to its defaults, request log emptied
  GET  /_requests JSON list of {method, path, headers} of every request but the control ones
"""
import json
import socket
import sys
import threading
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

DEFAULTS = {
    "container_token": None,      # expected Authorization header value
    "container_status": 200,
    "container_key": "ASIACONTAINERKEY",
    "container_secret": "container-secret-value",
    "container_session": "container-session-token",
    "imds_token": "imds-session-token-value",
    "imds_token_status": 200,
    "imds_role": "chain-test-role",
    "imds_role_status": 200,
    "imds_code": "Success",
    "imds_key": "ASIAIMDSKEY",
    "imds_secret": "imds-secret-value",
    "imds_session": "imds-role-session-token",
    "sso_token": "sso-access-token-value",
    "sso_account": "111122223333",
    "sso_role": "ReadOnly",
    "sso_key": "ASIASSOKEY",
    "sso_secret": "sso-secret-value",
    "sso_session": "sso-session-token",
    "lifetime_seconds": 3600,
}
STATE = dict(DEFAULTS)
REQUESTS = []
LOCK = threading.Lock()


def expiration():
    t = datetime.now(timezone.utc) + timedelta(seconds=STATE["lifetime_seconds"])
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def record(self):
        with LOCK:
            REQUESTS.append({"method": self.command, "path": self.path,
                             "headers": [[k, v] for k, v in self.headers.items()]})

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_POST(self):
        global STATE
        if self.path == "/_config":
            with LOCK:
                STATE.update(json.loads(self.body() or b"{}"))
            return self.reply(200, "{}")
        if self.path == "/_reset":
            self.body()
            with LOCK:
                STATE = dict(DEFAULTS)
                REQUESTS.clear()
            return self.reply(200, "{}")
        self.record()
        self.body()
        if self.path == "/sts-error":
            return self.reply(400, (
                '<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><Error><Type>Sender</Type>'
                '<Code>InvalidIdentityToken</Code><Message>The token &amp; its &lt;issuer&gt; are not trusted'
                '</Message></Error><RequestId>r-1</RequestId></ErrorResponse>'), "text/xml")
        self.reply(404, "{}")

    def do_PUT(self):
        self.record()
        self.body()
        if self.path == "/latest/api/token":
            if STATE["imds_token_status"] != 200:
                return self.reply(STATE["imds_token_status"], "", "text/plain")
            ttl = self.headers.get("X-aws-ec2-metadata-token-ttl-seconds")
            if not ttl or not 1 <= int(ttl) <= 21600:
                return self.reply(400, "", "text/plain")
            return self.reply(200, STATE["imds_token"], "text/plain")
        self.reply(404, "", "text/plain")

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/_requests":
            with LOCK:
                return self.reply(200, json.dumps(REQUESTS))
        self.record()
        if url.path.startswith("/container/"):
            if STATE["container_token"] is not None and self.headers.get("Authorization") != STATE["container_token"]:
                return self.reply(401, '{"message":"unauthorized"}')
            if STATE["container_status"] != 200:
                return self.reply(STATE["container_status"], '{"message":"failed"}')
            return self.reply(200, json.dumps({
                "AccessKeyId": STATE["container_key"], "SecretAccessKey": STATE["container_secret"],
                "Token": STATE["container_session"], "Expiration": expiration(),
                "RoleArn": "arn:aws:iam::123456789012:role/container"}))
        prefix = "/latest/meta-data/iam/security-credentials/"
        if url.path.startswith(prefix):
            if self.headers.get("X-aws-ec2-metadata-token") != STATE["imds_token"]:
                return self.reply(401, "", "text/plain")
            role = url.path[len(prefix):]
            if role == "":
                if STATE["imds_role_status"] != 200:
                    return self.reply(STATE["imds_role_status"], "", "text/plain")
                return self.reply(200, STATE["imds_role"] + "\n", "text/plain")
            if role != STATE["imds_role"]:
                return self.reply(404, "", "text/plain")
            return self.reply(200, json.dumps({
                "Code": STATE["imds_code"], "LastUpdated": "2024-01-01T00:00:00Z", "Type": "AWS-HMAC",
                "AccessKeyId": STATE["imds_key"], "SecretAccessKey": STATE["imds_secret"],
                "Token": STATE["imds_session"], "Expiration": expiration()}))
        if url.path == "/federation/credentials":
            q = parse_qs(url.query)
            if self.headers.get("x-amz-sso_bearer_token") != STATE["sso_token"]:
                return self.reply(401, json.dumps({
                    "message": "Session token not found or invalid",
                    "__type": "com.amazonaws.switchboard.portal#UnauthorizedException"}))
            if q.get("account_id") != [STATE["sso_account"]] or q.get("role_name") != [STATE["sso_role"]]:
                return self.reply(403, json.dumps({
                    "message": "No access", "__type": "com.amazonaws.switchboard.portal#ForbiddenException"}))
            ms = int((datetime.now(timezone.utc) + timedelta(seconds=STATE["lifetime_seconds"])).timestamp() * 1000)
            return self.reply(200, json.dumps({"roleCredentials": {
                "accessKeyId": STATE["sso_key"], "secretAccessKey": STATE["sso_secret"],
                "sessionToken": STATE["sso_session"], "expiration": ms}}))
        self.reply(404, "{}")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"READY {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
