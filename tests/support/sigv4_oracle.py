#!/usr/bin/env python3
"""Signs request descriptions with botocore's own SigV4 signers, as an independent oracle.

Reads a JSON list of cases on stdin; each case:
  method, scheme ("http"/"https"), host ("h" or "h:port"), key (the raw object key, unicode; "" for "/"),
  bucket_path (optional: path-style bucket segment put before the key), query [[name, value], ...] (decoded),
  headers [[name, value], ...], body (text), sign_payload (bool), access_key, secret_key, token (or null),
  region, service ("s3" or e.g. "sts"), time ("YYYYMMDDTHHMMSSZ").
Writes a JSON list of {path, authorization, canonical_request, string_to_sign, headers}, where `path` is the
request path as botocore's serializer encodes a greedy S3 key label, and `headers` are the headers botocore
added or set.
"""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials
from botocore.utils import percent_encode


def sign(case):
    fixed = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    botocore.auth.get_current_datetime = lambda *a, **k: fixed
    path = "/"
    if case.get("bucket_path"):
        path += case["bucket_path"]
        if case["key"] != "":
            path += "/"
    # The S3 serializer's encoding of a greedy {Key+} label: "/" and "~" kept, everything else escaped.
    path += percent_encode(case["key"], safe="/~")
    url = f'{case["scheme"]}://{case["host"]}{path}'
    request = AWSRequest(method=case["method"], url=url, headers=dict(), data=case.get("body", "").encode())
    for name, value in case["headers"]:
        request.headers[name] = value
    request.params = [(k, v) for k, v in case["query"]]
    request.context["client_config"] = Config(s3={"payload_signing_enabled": case["sign_payload"]})
    request.context["payload_signing_enabled"] = case["sign_payload"]
    creds = Credentials(case["access_key"], case["secret_key"], case.get("token"))
    if case["service"] == "s3":
        signer = botocore.auth.S3SigV4Auth(creds, "s3", case["region"])
    else:
        signer = botocore.auth.SigV4Auth(creds, case["service"], case["region"])
    signer.add_auth(request)
    authorization = request.headers["Authorization"]
    headers = [[k, v] for k, v in request.headers.items()]
    # The intermediate forms, recomputed on the request as it was signed (without its signature).
    del request.headers["Authorization"]
    canonical = signer.canonical_request(request)
    return {
        "path": path,
        "authorization": authorization,
        "canonical_request": canonical,
        "string_to_sign": signer.string_to_sign(request, canonical),
        "headers": headers,
    }


def main():
    cases = json.load(sys.stdin)
    json.dump([sign(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
