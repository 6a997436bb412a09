#!/usr/bin/env python3
"""Seeds a package revision into a bucket the way another client of the bucket would: with boto3
alone, as the JSON Lines manifest, its top hash computed independently (top_hash_golden.py's
rules and hashlib). Reads one JSON object on stdin:
  {"endpoint", "access_key", "secret_key", "bucket", "namespace": "prefix/name", "message",
   "files": {logical path: base64 content}, "latest": bool (write the `latest` tag),
   "manifest_key_hash": optional hash under which to store the manifest (default: its top hash),
   "hash_type": "SHA256" for rows with the plain SHA-256 (hex) that older clients wrote}
and writes {"top_hash", "rows": [{"logical_key", "place", "sha256", "size"}], "manifest_key"}. The moto
launcher (moto_server.py) seeds in its own process (`seed`), so that a test's seeds start no interpreter.
Rows are written in path order, each with the sha2-256-chunked hash that other clients write
(SHA-256 over the SHA-256 digests of 8 MiB parts, Base64) and the object's version in its place.
"""
import base64
import hashlib
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import top_hash_golden as golden  # noqa: E402
from s3_peer import client  # noqa: E402


def chunked_sha256(body):
    part = 8 * 1024 * 1024
    count = (len(body) + part - 1) // part
    while count > 10000:
        part *= 2
        count = (len(body) + part - 1) // part
    outer = hashlib.sha256()
    for i in range(count):
        outer.update(hashlib.sha256(body[i * part:(i + 1) * part]).digest())
    return base64.b64encode(outer.digest()).decode()


def seed(req):
    s3 = client(req, req.get("region", "us-east-1"))
    bucket, namespace = req["bucket"], req["namespace"]
    rows = []
    for path in sorted(req["files"], key=golden.path_key):
        body = base64.b64decode(req["files"][path])
        key = f"{namespace}/{path}"
        r = s3.put_object(Bucket=bucket, Key=key, Body=body)
        place = f"s3://{bucket}/{urllib.parse.quote(key)}"
        if r.get("VersionId"):
            place += "?versionId=" + urllib.parse.quote(r["VersionId"], safe="")
        rows.append({"name": path, "place": place, "size": len(body),
                     "hash": ({"type": "SHA256", "value": hashlib.sha256(body).hexdigest()}
                              if req.get("hash_type") == "SHA256"
                              else {"type": "sha2-256-chunked", "value": chunked_sha256(body)}), "info": "{}",
                     "sha256": hashlib.sha256(body).hexdigest()})
    header = {"version": "v0", "message": req.get("message", "seed")}
    htext = golden.header_text({"message": header["message"], "version": "v0", "workflow": None}, None, False)
    digest = hashlib.sha256(htext.encode())
    for row in rows:
        digest.update(golden.row_text(row).encode())
    top_hash = digest.hexdigest()
    lines = [json.dumps(header, separators=(",", ":"))]
    for row in rows:
        lines.append(json.dumps({"logical_key": row["name"], "physical_keys": [row["place"]], "hash": row["hash"],
                                 "size": row["size"], "meta": {}}, separators=(",", ":")))
    key_hash = req.get("manifest_key_hash") or top_hash
    manifest_key = f".zelto/packages/{key_hash}"
    s3.put_object(Bucket=bucket, Key=manifest_key, Body=("\n".join(lines) + "\n").encode())
    if req.get("latest", True):
        s3.put_object(Bucket=bucket, Key=f".zelto/named_packages/{namespace}/latest", Body=key_hash.encode())
    return {"top_hash": top_hash, "manifest_key": manifest_key,
            "rows": [{"logical_key": r["name"], "place": r["place"], "sha256": r["sha256"], "hash": r["hash"]["value"],
                      "size": r["size"]} for r in rows]}


def main():
    json.dump(seed(json.load(sys.stdin)), sys.stdout)


if __name__ == "__main__":
    main()
