#!/usr/bin/env python3
"""boto3 as the independent S3 peer of the tests: seeds buckets and objects, and reads back what the
library wrote. Reads one JSON object on stdin:
  {"endpoint": url, "access_key": k, "secret_key": s, "ops": [op, ...]}
and writes a JSON list with one result per op. The moto launcher (moto_server.py) runs the same
requests in its own process (`run_ops`), so that a test's calls start no interpreter. Ops (all keys but "op" as boto3 names them, lower case):
  {"op": "create_bucket", "bucket", "region", "versioned": bool}
  {"op": "put_object", "bucket", "key", "body" (text) | "body_b64", "content_type" (optional)}
      -> {"version_id"}
  {"op": "get_object", "bucket", "key", "version_id" (optional)}
      -> {"body_b64", "sha256", "size", "version_id", "content_type", "checksum_sha256"}
  {"op": "delete_object", "bucket", "key"} -> {} (in a versioned bucket: a delete marker)
  {"op": "head_object", "bucket", "key", "version_id" (optional)}
      -> {"exists", "version_id", "content_type", "size", "checksum_sha256", "checksum_type"}
  {"op": "object_attributes", "bucket", "key", "version_id" (optional)}
      -> {"checksum_sha256", "checksum_type", "parts_count"}
  {"op": "list_versions", "bucket", "prefix"} -> {"versions": [[key, version_id, size], ...]}
  {"op": "list_uploads", "bucket"} -> {"uploads": [[key, upload_id], ...]}
A failing op gives {"error": code}. Every request goes to the loopback endpoint, signed with the keys.
"""
import base64
import hashlib
import json
import sys
import threading

import boto3
import botocore.config
import botocore.exceptions

# Clients by endpoint, keys and region: a long-lived caller makes each once. boto3's default session
# is not safe to make clients from on several threads at once; each client gets a session of its own.
_clients = {}
_clients_lock = threading.Lock()


def client(req, region):
    key = (req["endpoint"], req["access_key"], req["secret_key"], region)
    with _clients_lock:
        made = _clients.get(key)
        if made is None:
            made = boto3.session.Session().client(
                "s3", endpoint_url=req["endpoint"], region_name=region,
                aws_access_key_id=req["access_key"], aws_secret_access_key=req["secret_key"],
                config=botocore.config.Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
            _clients[key] = made
        return made


def version_args(op):
    return {"VersionId": op["version_id"]} if op.get("version_id") else {}


def run(req, op):
    region = op.get("region", "us-east-1")
    s3 = client(req, region)
    kind = op["op"]
    if kind == "create_bucket":
        args = {"Bucket": op["bucket"]}
        if region != "us-east-1":
            args["CreateBucketConfiguration"] = {"LocationConstraint": region}
        s3.create_bucket(**args)
        if op.get("versioned"):
            s3.put_bucket_versioning(Bucket=op["bucket"], VersioningConfiguration={"Status": "Enabled"})
        return {}
    if kind == "put_object":
        body = base64.b64decode(op["body_b64"]) if "body_b64" in op else op.get("body", "").encode()
        args = {"Bucket": op["bucket"], "Key": op["key"], "Body": body}
        if op.get("content_type"):
            args["ContentType"] = op["content_type"]
        r = s3.put_object(**args)
        return {"version_id": r.get("VersionId")}
    if kind == "get_object":
        r = s3.get_object(Bucket=op["bucket"], Key=op["key"], ChecksumMode="ENABLED", **version_args(op))
        body = r["Body"].read()
        return {"body_b64": base64.b64encode(body).decode(), "sha256": hashlib.sha256(body).hexdigest(),
                "size": len(body), "version_id": r.get("VersionId"), "content_type": r.get("ContentType"),
                "checksum_sha256": r.get("ChecksumSHA256")}
    if kind == "delete_object":
        s3.delete_object(Bucket=op["bucket"], Key=op["key"])
        return {}
    if kind == "head_object":
        try:
            r = s3.head_object(Bucket=op["bucket"], Key=op["key"], ChecksumMode="ENABLED", **version_args(op))
        except botocore.exceptions.ClientError as e:
            if e.response["Error"]["Code"] in ("404", "NoSuchKey", "NotFound"):
                return {"exists": False}
            raise
        return {"exists": True, "version_id": r.get("VersionId"), "content_type": r.get("ContentType"),
                "size": r.get("ContentLength"), "checksum_sha256": r.get("ChecksumSHA256"),
                "checksum_type": r.get("ChecksumType")}
    if kind == "object_attributes":
        r = s3.get_object_attributes(Bucket=op["bucket"], Key=op["key"],
                                     ObjectAttributes=["Checksum", "ObjectParts"], **version_args(op))
        checksum = r.get("Checksum", {})
        return {"checksum_sha256": checksum.get("ChecksumSHA256"), "checksum_type": checksum.get("ChecksumType"),
                "parts_count": r.get("ObjectParts", {}).get("TotalPartsCount")}
    if kind == "list_versions":
        r = s3.list_object_versions(Bucket=op["bucket"], Prefix=op.get("prefix", ""))
        return {"versions": [[v["Key"], v.get("VersionId"), v.get("Size")] for v in r.get("Versions", [])]}
    if kind == "list_uploads":
        r = s3.list_multipart_uploads(Bucket=op["bucket"])
        return {"uploads": [[u["Key"], u["UploadId"]] for u in r.get("Uploads", [])]}
    raise ValueError(f"unknown op {kind}")


def run_ops(req):
    out = []
    for op in req["ops"]:
        try:
            out.append(run(req, op))
        except botocore.exceptions.ClientError as e:
            out.append({"error": e.response["Error"]["Code"]})
    return out


def main():
    json.dump(run_ops(json.load(sys.stdin)), sys.stdout)


if __name__ == "__main__":
    main()
