#!/usr/bin/env python3
"""The S3 peer of the tests: the moto server on a loopback port, with signature checking on.

Every request must be signed with the keys of an IAM user that this launcher creates before it
listens (`INITIAL_NO_AUTH_ACTION_COUNT=0`), so a wrong signature fails the test that sent it.

In front of moto sits a thin WSGI layer that adds what Amazon S3 does and moto does not, each
marked "S3 behaviour:" below, and a control API for the tests under /__zelto/ (never signed):
  GET  /__zelto/requests            every S3 request seen, in order: method, path, bucket, key, query
                                    names, headers (the values of Authorization and X-Amz-Security-Token
                                    withheld), the access key id it was signed with, and the body of a
                                    CompleteMultipartUpload
  POST /__zelto/reset               forget the request log, the faults and the region overrides
  POST /__zelto/take-over           JSON {"token": t}: a test takes over a server shared by the tests of
                                    a run. Only when t is the --token this launcher was started with
                                    (another launcher may have bound the port since): every bucket is
                                    deleted with its objects and uploads, and what /reset forgets is
                                    forgotten too. 409 and nothing changed for any other token
  POST /__zelto/faults              JSON list of faults to add (see `Fault`)
  POST /__zelto/region              JSON {"bucket": b, "region": r or null}: what the unsigned
                                    region HEAD answers for that bucket (null: its real region;
                                    "" : no x-amz-bucket-region header at all)
  POST /__zelto/peer                the request of s3_peer.py ("endpoint" optional: this server), run
                                    by boto3 in this process; answers its list of results
  POST /__zelto/seed                the request of package_seed.py ("endpoint" optional), likewise
The peer and the seeder stay independent of moto: boto3 signs and sends real requests to this
server's port, as it does from a process of its own, only without an interpreter's start per call.

Once it listens it prints one line: "READY " and a JSON object with "endpoint", "port", "pid",
"token" (the --token given, or ""), "access_key", "secret_key" (allowed everything), "denied_access_key", "denied_secret_key"
(allowed nothing), "session" and "session2" (temporary keys of two sessions of an assumed role:
access_key, secret_key, token).
"""

import argparse
import base64
import hashlib
import io
import json
import os
import re
import socket
import sys
import threading
import time
import traceback
import urllib.parse

# Signature checking from the first request on: the IAM users below are made in-process.
os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "0"
os.environ.setdefault("MOTO_ALLOW_NONEXISTENT_REGION", "false")

from moto.core import DEFAULT_ACCOUNT_ID  # noqa: E402
from moto.iam import access_control  # noqa: E402
from moto.iam.models import iam_backends  # noqa: E402
from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app  # noqa: E402
from moto.s3.models import s3_backends  # noqa: E402
from moto.sts.models import sts_backends  # noqa: E402
from werkzeug.serving import make_server  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_seed  # noqa: E402
import s3_peer  # noqa: E402

ALLOW_ALL = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]})
WITHHELD = {"authorization", "x-amz-security-token"}
CREDENTIAL_RE = re.compile(r"Credential=[^/]+/\d{8}/([^/]+)/([^/]+)/aws4_request")

# S3 behaviour: the signature covers the request path exactly as it was sent (S3 encodes a key
# once and never again). moto rebuilds the path from its decoded form, re-encoded its own way, and
# so refuses correctly signed requests for keys with "+", "%" or non-ASCII characters. The request
# target as sent is kept per thread and handed to moto's signature check instead.
_as_sent = threading.local()
_moto_aws_request = access_control.S3IAMRequest._create_aws_request


def _aws_request_as_sent(self):
    request = _moto_aws_request(self)
    target = getattr(_as_sent, "target", None)
    if target:
        request.url = target
    return request


access_control.S3IAMRequest._create_aws_request = _aws_request_as_sent


def xml_error(status, code, message, extra=""):
    body = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<Error><Code>{code}</Code><Message>{message}</Message>{extra}"
        "<RequestId>zelto-test-request</RequestId></Error>"
    ).encode()
    return status, [("Content-Type", "application/xml"), ("Content-Length", str(len(body)))], body


class Fault:
    """One injected failure. Keys of the JSON form:
    method, bucket, key (exact), query (a query parameter that must be present): what it matches;
    action: "status" (answer `status` with an <Error> of `code` and `message`, moto is not asked),
            "drop" (close the connection before any reply),
            "drop_mid_body" (send the reply's headers and half its body, then close the connection),
            "complete_error_200" (a CompleteMultipartUpload answered 200 with an <Error> of `code`),
            "complete_checksum" (the ChecksumSHA256 of a completion reply replaced by `value`; null omits it),
            "omit_header" (the reply header `header` left out),
            "omit_upload_id" (a CreateMultipartUpload reply without its <UploadId>),
            "delay" (the request waits `seconds` before moto answers it as usual),
            "region" is not a fault: see /__zelto/region;
    times: how many matching requests it applies to (absent: all)."""

    def __init__(self, spec):
        self.spec = spec
        self.times = spec.get("times")

    def matches(self, method, bucket, key, query):
        s = self.spec
        if self.times is not None and self.times <= 0:
            return False
        if "method" in s and s["method"] != method:
            return False
        if "bucket" in s and s["bucket"] != bucket:
            return False
        if "key" in s and s["key"] != key:
            return False
        if "query" in s and s["query"] not in query:
            return False
        return True

    def use(self):
        if self.times is not None:
            self.times -= 1


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()
        # upload id -> {"algorithm": "SHA256" or None, "parts": {number: raw sha256 digest}}
        self.uploads = {}

    def reset(self):
        self.requests = []
        self.faults = []
        self.region_overrides = {}

    def take_fault(self, method, bucket, key, query):
        with self.lock:
            for f in self.faults:
                if f.matches(method, bucket, key, query):
                    f.use()
                    return f.spec
        return None


def s3_backend():
    return s3_backends[DEFAULT_ACCOUNT_ID]["aws"]


def find_bucket(name):
    return s3_backend().buckets.get(name)


def empty_s3():
    # Every account's buckets, with the temporary files that hold their objects and parts.
    for account in list(s3_backends.values()):
        account.reset()


class ZeltoS3Layer:
    def __init__(self, app, state, token):
        self.app = app
        self.state = state
        self.token = token
        self.last_request = time.monotonic()

    # ---- helpers -------------------------------------------------------------------------

    def reply(self, start_response, status, headers, body):
        start_response(f"{status} {STATUS_PHRASES.get(status, 'Status')}", headers)
        return [body]

    def call_moto(self, environ):
        captured = {}

        def capture(status, headers, exc_info=None):
            captured["status"] = status
            captured["headers"] = list(headers)
            return lambda data: None

        chunks = self.app(environ, capture)
        body = b"".join(chunks)
        if hasattr(chunks, "close"):
            chunks.close()
        return captured["status"], captured["headers"], body

    @staticmethod
    def set_header(headers, name, value):
        out = [(k, v) for k, v in headers if k.lower() != name.lower()]
        if value is not None:
            out.append((name, value))
        return out

    # ---- the control API -----------------------------------------------------------------

    def control(self, environ, start_response, path):
        method = environ["REQUEST_METHOD"]
        length = int(environ.get("CONTENT_LENGTH") or 0)
        data = environ["wsgi.input"].read(length) if length else b""
        result = {"ok": True}
        if path in ("/__zelto/peer", "/__zelto/seed") and method == "POST":
            # Outside the state's lock: boto3's requests come back to this server.
            return self.peer(start_response, path, json.loads(data), environ)
        with self.state.lock:
            if path == "/__zelto/requests" and method == "GET":
                result = self.state.requests
            elif path == "/__zelto/reset" and method == "POST":
                self.state.reset()
            elif path == "/__zelto/take-over" and method == "POST":
                if not self.token or json.loads(data or b"{}").get("token") != self.token:
                    body = b'{"error": "not this server"}'
                    return self.reply(start_response, 409, [("Content-Type", "application/json"),
                                                            ("Content-Length", str(len(body)))], body)
                empty_s3()
                self.state.reset()
                self.state.uploads = {}
            elif path == "/__zelto/faults" and method == "POST":
                self.state.faults.extend(Fault(spec) for spec in json.loads(data))
            elif path == "/__zelto/region" and method == "POST":
                spec = json.loads(data)
                if spec.get("region") is None:
                    self.state.region_overrides.pop(spec["bucket"], None)
                else:
                    self.state.region_overrides[spec["bucket"]] = spec["region"]
            else:
                return self.reply(start_response, 404, [("Content-Length", "0")], b"")
        body = json.dumps(result).encode()
        return self.reply(start_response, 200, [("Content-Type", "application/json"),
                                                ("Content-Length", str(len(body)))], body)

    def peer(self, start_response, path, req, environ):
        req.setdefault("endpoint", f"http://{environ['SERVER_NAME']}:{environ['SERVER_PORT']}")
        try:
            result = s3_peer.run_ops(req) if path == "/__zelto/peer" else package_seed.seed(req)
        except Exception:  # the test reads what went wrong
            body = traceback.format_exc().encode()
            return self.reply(start_response, 500, [("Content-Type", "text/plain"),
                                                    ("Content-Length", str(len(body)))], body)
        body = json.dumps(result).encode()
        return self.reply(start_response, 200, [("Content-Type", "application/json"),
                                                ("Content-Length", str(len(body)))], body)

    # ---- S3 --------------------------------------------------------------------------------

    def __call__(self, environ, start_response):
        self.last_request = time.monotonic()
        path = environ.get("PATH_INFO", "")
        if path.startswith("/__zelto/"):
            return self.control(environ, start_response, path)

        method = environ["REQUEST_METHOD"]
        _as_sent.target = environ.get("RAW_URI") or environ.get("REQUEST_URI")
        query = urllib.parse.parse_qs(environ.get("QUERY_STRING", ""), keep_blank_values=True)
        segments = path.lstrip("/").split("/", 1)
        bucket = segments[0]
        key = segments[1] if len(segments) > 1 else ""
        headers = {k[5:].replace("_", "-").lower(): v for k, v in environ.items() if k.startswith("HTTP_")}
        if "CONTENT_TYPE" in environ and environ["CONTENT_TYPE"]:
            headers["content-type"] = environ["CONTENT_TYPE"]
        authorization = headers.get("authorization", "")
        signer = re.search(r"Credential=([^/,\s]+)/", authorization)
        logged_body = None
        if method == "POST" and "uploadId" in query:
            # The completion body (part numbers, ETags, checksums) is small; tests read it.
            length = int(environ.get("CONTENT_LENGTH") or 0)
            data = environ["wsgi.input"].read(length) if length else b""
            environ["wsgi.input"] = io.BytesIO(data)
            logged_body = data.decode("utf-8", "replace")
        with self.state.lock:
            self.state.requests.append({
                "access_key": signer.group(1) if signer else None,
                "body": logged_body,
                "method": method,
                "path": environ.get("RAW_URI") or environ.get("REQUEST_URI") or path,
                "bucket": bucket,
                "key": key,
                "query": sorted(query.keys()),
                "headers": {k: ("(withheld)" if k in WITHHELD else v) for k, v in headers.items()},
            })

        # S3 behaviour: the bucket-region lookup is an unsigned HEAD of the bucket, which S3
        # answers (whatever the caller may do) with the bucket's region in x-amz-bucket-region.
        # moto in signature-checking mode refuses every unsigned request.
        if method == "HEAD" and not authorization and bucket and not key:
            return self.region_head(start_response, bucket)

        fault = self.state.take_fault(method, bucket, key, query)
        if fault and fault["action"] == "delay":
            time.sleep(float(fault.get("seconds", 1)))
            fault = None
        if fault and fault["action"] == "status":
            return self.reply(start_response, *xml_error(fault["status"], fault.get("code", "InternalError"),
                                                         fault.get("message", "injected failure"))[0:3])
        if fault and fault["action"] == "drop":
            length = int(environ.get("CONTENT_LENGTH") or 0)
            if length:
                environ["wsgi.input"].read(length)
            drop_connection(environ)
            return []

        # S3 behaviour: a request signed for another region than the bucket's is refused.
        match = CREDENTIAL_RE.search(authorization)
        if match and match.group(2) == "s3" and bucket:
            b = find_bucket(bucket)
            if b is not None and b.region_name != match.group(1):
                return self.reply(start_response, *xml_error(
                    400, "AuthorizationHeaderMalformed",
                    f"The authorization header is malformed; the region '{match.group(1)}' is wrong; "
                    f"expecting '{b.region_name}'", f"<Region>{b.region_name}</Region>"))

        if method == "POST" and "uploads" in query:
            return self.create_upload(environ, start_response, headers, fault)
        if method == "PUT" and "uploadId" in query and "partNumber" in query:
            return self.upload_part(environ, start_response, headers, query, fault)
        if method == "POST" and "uploadId" in query:
            return self.complete_upload(environ, start_response, bucket, query, fault)

        if fault and fault["action"] == "drop_mid_body":
            status, out_headers, body = self.call_moto(environ)
            start_response(status, self.null_version(bucket, out_headers))
            return HalfBody(body, environ)

        def patched_start(status, out_headers, exc_info=None):
            out_headers = self.null_version(bucket, out_headers)
            if fault and fault["action"] == "omit_header":
                out_headers = self.set_header(out_headers, fault["header"], None)
            return start_response(status, out_headers, exc_info)

        return self.app(environ, patched_start)

    def null_version(self, bucket, headers):
        # S3 behaviour: a bucket that never had versioning names no version id; moto sends "null".
        b = find_bucket(bucket)
        if b is not None and not getattr(b, "versioning_status", None):
            headers = [(k, v) for k, v in headers if not (k.lower() == "x-amz-version-id" and v == "null")]
        return headers

    def region_head(self, start_response, bucket):
        with self.state.lock:
            override = self.state.region_overrides.get(bucket)
        b = find_bucket(bucket)
        if override is not None:
            headers = [("Content-Length", "0")]
            if override != "":
                headers.append(("x-amz-bucket-region", override))
            return self.reply(start_response, 403 if b is not None else 404, headers, b"")
        if b is None:
            return self.reply(start_response, 404, [("Content-Length", "0")], b"")
        # An unsigned caller may not read the bucket: 403, with the region all the same.
        return self.reply(start_response, 403, [("Content-Length", "0"), ("x-amz-bucket-region", b.region_name)], b"")

    def create_upload(self, environ, start_response, headers, fault):
        status, out_headers, body = self.call_moto(environ)
        m = re.search(rb"<UploadId>([^<]+)</UploadId>", body)
        if status.startswith("200") and m:
            with self.state.lock:
                self.state.uploads[m.group(1).decode()] = {
                    "algorithm": (headers.get("x-amz-checksum-algorithm") or "").upper() or None, "parts": {}}
        if fault and fault["action"] == "omit_upload_id" and m:
            body = body[: m.start()] + body[m.end():]
            out_headers = self.set_header(out_headers, "Content-Length", str(len(body)))
        start_response(status, out_headers)
        return [body]

    def upload_part(self, environ, start_response, headers, query, fault):
        length = int(environ.get("CONTENT_LENGTH") or 0)
        data = environ["wsgi.input"].read(length) if length else b""
        environ["wsgi.input"] = io.BytesIO(data)
        upload_id = query["uploadId"][0]
        number = int(query["partNumber"][0])
        digest = hashlib.sha256(data).digest()
        given = headers.get("x-amz-checksum-sha256")
        with self.state.lock:
            upload = self.state.uploads.get(upload_id)
        # S3 behaviour: a part's checksum is checked against its bytes, a part of a SHA-256 upload
        # must carry one, and the reply echoes it. moto accepts any value and echoes none.
        if given is not None and given != base64.b64encode(digest).decode():
            return self.reply(start_response, *xml_error(
                400, "BadDigest", "The SHA256 you specified did not match the calculated checksum."))
        if upload and upload["algorithm"] == "SHA256" and given is None:
            return self.reply(start_response, *xml_error(
                400, "InvalidRequest", "Checksum Type mismatch occurred, expected checksum Type: sha256, "
                "actual checksum Type: null"))
        status, out_headers, body = self.call_moto(environ)
        if status.startswith("200"):
            if upload is not None:
                with self.state.lock:
                    upload["parts"][number] = digest
            if given is not None:
                out_headers = self.set_header(out_headers, "x-amz-checksum-sha256", given)
        if fault and fault["action"] == "omit_header":
            out_headers = self.set_header(out_headers, fault["header"], None)
        start_response(status, out_headers)
        return [body]

    def complete_upload(self, environ, start_response, bucket, query, fault):
        length = int(environ.get("CONTENT_LENGTH") or 0)
        data = environ["wsgi.input"].read(length) if length else b""
        environ["wsgi.input"] = io.BytesIO(data)
        upload_id = query["uploadId"][0]
        with self.state.lock:
            upload = self.state.uploads.get(upload_id)
        parts = re.findall(rb"<Part>(.*?)</Part>", data, re.S)
        listed = []
        for p in parts:
            number = re.search(rb"<PartNumber>\s*(\d+)\s*</PartNumber>", p)
            checksum = re.search(rb"<ChecksumSHA256>([^<]*)</ChecksumSHA256>", p)
            listed.append((int(number.group(1)) if number else 0, checksum.group(1).decode() if checksum else None))
        if upload and upload["algorithm"] == "SHA256":
            # S3 behaviour: each listed part must carry the checksum of the part as uploaded.
            for number, checksum in listed:
                if not checksum:
                    return self.reply(start_response, *xml_error(
                        400, "InvalidRequest", "The upload was created using a sha256 checksum. The complete "
                        f"request must include the checksum for each part. It was missing for part {number} in the request."))
                stored = upload["parts"].get(number)
                if stored is None or base64.b64encode(stored).decode() != checksum:
                    return self.reply(start_response, *xml_error(
                        400, "InvalidPart", "One or more of the specified parts could not be found.  The part may not "
                        "have been uploaded, or the specified entity tag may not match the part's entity tag."))
        if fault and fault["action"] == "complete_error_200":
            _, hdrs, body = xml_error(200, fault.get("code", "InternalError"), "We encountered an internal error. Please try again.")
            return self.reply(start_response, 200, hdrs, body)
        status, out_headers, body = self.call_moto(environ)
        out_headers = self.null_version(bucket, out_headers)
        closing = re.search(rb"</CompleteMultipartUpload(Result|Response)>\s*$", body)
        if status.startswith("200") and upload and upload["algorithm"] == "SHA256" and closing:
            # S3 behaviour: the completion reply carries the composite checksum, "<base64>-<parts>":
            # the SHA-256 of the parts' SHA-256 digests in order. moto leaves it out.
            digests = b"".join(upload["parts"][n] for n, _ in listed)
            composite = f"{base64.b64encode(hashlib.sha256(digests).digest()).decode()}-{len(listed)}"
            if fault and fault["action"] == "complete_checksum":
                composite = fault.get("value")
            extra = b""
            if composite is not None:
                extra += f"<ChecksumSHA256>{composite}</ChecksumSHA256>".encode()
            extra += b"<ChecksumType>COMPOSITE</ChecksumType>"
            body = body[: closing.start()] + extra + body[closing.start():]
            out_headers = self.set_header(out_headers, "Content-Length", str(len(body)))
        start_response(status, out_headers)
        return [body]


class HalfBody:
    """Sends half of a reply body, then breaks the connection (the headers announced all of it)."""

    def __init__(self, body, environ):
        self.body = body
        self.environ = environ

    def __iter__(self):
        yield self.body[: len(self.body) // 2]
        drop_connection(self.environ)
        raise ConnectionAbortedError("injected: connection dropped mid-body")


def drop_connection(environ):
    sock = environ.get("werkzeug.socket")
    if sock is not None:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


STATUS_PHRASES = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error",
                  501: "Not Implemented", 503: "Service Unavailable"}


def make_users():
    iam = iam_backends[DEFAULT_ACCOUNT_ID]["global"]
    iam.create_user("us-east-1", "zelto-test")
    iam.put_user_policy("zelto-test", "everything", ALLOW_ALL)
    allowed = iam.create_access_key("zelto-test")
    iam.create_user("us-east-1", "zelto-denied")
    denied = iam.create_access_key("zelto-denied")
    trust = json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{DEFAULT_ACCOUNT_ID}:root"}, "Action": "sts:AssumeRole"}]})
    role = iam.create_role("zelto-role", trust, "/", None, "test role", [], None)
    iam.put_role_policy("zelto-role", "everything", ALLOW_ALL)
    sessions = []
    for name in ("zelto-session", "zelto-session-2"):
        assumed = sts_backends[DEFAULT_ACCOUNT_ID]["global"].assume_role(
            region_name="us-east-1", role_session_name=name, role_arn=role.arn, policy=None,
            duration=3600, external_id=None)
        sessions.append({"access_key": assumed.access_key_id, "secret_key": assumed.secret_access_key,
                         "token": assumed.session_token})
    return {
        "access_key": allowed.access_key_id, "secret_key": allowed.secret_access_key,
        "denied_access_key": denied.access_key_id, "denied_secret_key": denied.secret_access_key,
        "session": sessions[0], "session2": sessions[1],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    # A server shared by the tests of a run (tests/support/cpp/moto_fixture.cpp) ends on its own once no
    # request has come for this many seconds, should the run's cleanup never come.
    ap.add_argument("--idle-exit", type=float, default=0)
    # What a test must present to take such a server over (POST /__zelto/take-over): the server at a
    # slot's port is that slot's only while it knows the token written in the slot's file.
    ap.add_argument("--token", default="")
    args = ap.parse_args()
    users = make_users()
    state = State()
    app = ZeltoS3Layer(DomainDispatcherApplication(create_backend_app), state, args.token)
    server = make_server(args.host, args.port, app, threaded=True)
    port = server.socket.getsockname()[1]
    info = dict(users, port=port, endpoint=f"http://{args.host}:{port}", pid=os.getpid(), token=args.token)
    print("READY " + json.dumps(info), flush=True)
    if args.idle_exit > 0:
        # Whoever started it has stopped reading.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())

        def watch():
            while time.monotonic() - app.last_request < args.idle_exit:
                time.sleep(min(args.idle_exit, 10))
            os._exit(0)

        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
