#!/usr/bin/env python3
"""The one-connection limit of an install: boto3 fetching the package's objects one after the other
with get_object on one client, each body written to its file (no fsync). Reads one JSON object on
stdin:
  {"endpoint", "access_key", "secret_key", "target": folder,
   "objects": [{"bucket", "key", "version_id" (optional), "file": path relative to target}]}
and writes {"seconds": time of the loop alone, "bytes": bytes fetched}.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from s3_peer import client, version_args  # noqa: E402


def main():
    req = json.load(sys.stdin)
    s3 = client(req, "us-east-1")
    total = 0
    start = time.perf_counter()
    for obj in req["objects"]:
        body = s3.get_object(Bucket=obj["bucket"], Key=obj["key"], **version_args(obj))["Body"].read()
        path = os.path.join(req["target"], obj["file"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        total += len(body)
    json.dump({"seconds": time.perf_counter() - start, "bytes": total}, sys.stdout)


if __name__ == "__main__":
    main()
