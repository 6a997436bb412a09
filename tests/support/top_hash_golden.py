#!/usr/bin/env python3
"""Independent computation of manifest top hashes, for the golden table of the C++ tests.

It shares no code with the library: it reads the case texts with Python's `json`, writes the
hashed texts by the format's own rules (member order, escaping, the number layout) and hashes
them with `hashlib`. The C++ test reads the same case texts with the library's JSON reader,
builds the header and rows, runs TopHasher and compares texts and hashes.

    top_hash_golden.py            print the golden table (JSON) to stdout
    top_hash_golden.py --write    rewrite tests/manifest/data/top_hash_golden.json
"""

import hashlib
import json
import math
import os
import re
import sys

DATA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "manifest", "data",
                         "top_hash_golden.json")

SHA_A = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
SHA_B = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
CHUNKED_A = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="
CHUNKED_B = "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ="

WORKFLOW_CONFIG = "s3://bucket/.zelto/workflows/config.yml?versionId=v1"

# Each case: the header's system metadata and user metadata as JSON texts (no "header_meta"
# key: no user metadata), and rows in any order, each with its system metadata text and,
# optionally, its user metadata text.
CASES = [
    {"name": "no rows, plain header",
     "header_info": '{"message":"first","version":"v0","workflow":null}',
     "rows": []},
    {"name": "no rows, message missing and extra members ignored",
     "header_info": '{"version":"v0","extra":[1,2],"workflow":null}',
     "rows": []},
    {"name": "message of another type is null",
     "header_info": '{"message":5,"version":"v0"}',
     "rows": []},
    {"name": "header info members in another order",
     "header_info": '{"workflow":null,"version":"v0","message":"m"}',
     "rows": []},
    {"name": "user metadata present null",
     "header_info": '{"message":null,"version":"v0","workflow":null}',
     "header_meta": 'null',
     "rows": []},
    {"name": "one row, sha256, empty info",
     "header_info": '{"message":"one","version":"v0","workflow":null}',
     "rows": [{"name": "data.csv", "place": "s3://bucket/data.csv?versionId=abc", "size": 0,
               "hash": {"type": "SHA256", "value": SHA_A}, "info": '{}'}]},
    {"name": "one row, chunked, info and user metadata",
     "header_info": '{"message":"one","version":"v0","workflow":null}',
     "rows": [{"name": "dir/file.bin", "place": "file:///home/u/dir/file.bin", "size": 12345,
               "hash": {"type": "sha2-256-chunked", "value": CHUNKED_A},
               "info": '{"z":1,"a":{"y":true,"b":false}}',
               "meta": '{"b":1,"a":[{"d":1,"c":2}]}'}]},
    {"name": "user metadata: nested objects sorted at every level",
     "header_info": '{"message":"sorted","version":"v0","workflow":null}',
     "header_meta": '{"zeta":{"b":[{"y":1,"x":[{"q":0,"p":1}]}],"a":{}},"alpha":[],"Mid":null,'
                    '"mid":"x","\u00e9t\u00e9":1,"\u65e5\u672c":2,"e":3,"\U0001f600":4}',
     "rows": []},
    {"name": "user metadata: top-level array keeps object order",
     "header_info": '{"message":"array","version":"v0","workflow":null}',
     "header_meta": '[{"b":1,"a":2},{"d":{"z":0,"y":1}}]',
     "rows": []},
    {"name": "user metadata: scalar",
     "header_info": '{"message":"scalar","version":"v0","workflow":null}',
     "header_meta": '"just text"',
     "rows": []},
    {"name": "numbers keep their kind and the shortest layout",
     "header_info": '{"message":"numbers","version":"v0","workflow":null}',
     "header_meta": '{"int":1,"float":1.0,"big":1e21,"negzero":-0.0,"tiny":5e-324,'
                    '"hundred":1e2,"k0":0.5,"km4":0.00001,"km5":0.000001,"e15":1e15,'
                    '"e16":1e16,"e17":12345678901234567890e-3,"frac":123456.789,"neg":-5,'
                    '"u64max":18446744073709551615,"i64min":-9223372036854775808,'
                    '"over":18446744073709551616,"under":-9223372036854775809,"tenth":0.1,'
                    '"max":1.7976931348623157e308,"e7":1.5e-7,"many":[1,1.0,-1.5,2.5E+3,0,0.0]}',
     "rows": []},
    {"name": "strings: escapes and raw UTF-8",
     "header_info": '{"message":"tab\\there \\"q\\" back\\\\slash /slash \\u001f \\u007f '
                    '\\u0000 \\b\\f\\n\\r caf\\u00e9 \\ud83d\\ude00","version":"v0","workflow":null}',
     "header_meta": '{"k\\u0001":"\\u00e9\u00e9"}',
     "rows": [{"name": "d\u00e9j\u00e0 vu/\u65e5\u672c\t.txt", "place": "file:///x", "size": 7,
               "hash": {"type": "SHA256", "value": SHA_B},
               "info": '{"note":"line1\\nline2"}'}]},
    {"name": "rows in logical-path order",
     "header_info": '{"message":"order","version":"v0","workflow":null}',
     "rows": [{"name": "b", "place": "p", "size": 1, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{}'},
              {"name": "a-c", "place": "p", "size": 2, "hash": {"type": "SHA256", "value": SHA_B},
               "info": '{}'},
              {"name": "a/c", "place": "p", "size": 3,
               "hash": {"type": "sha2-256-chunked", "value": CHUNKED_B}, "info": '{}'},
              {"name": "A", "place": "p", "size": 4, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{}'},
              {"name": "a", "place": "p", "size": 5, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{}'},
              {"name": "a\\b", "place": "p", "size": 6, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{}'},
              {"name": "\u00e9", "place": "p", "size": 7, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{}'}]},
    {"name": "row system metadata not an object",
     "header_info": '{"message":"info","version":"v0","workflow":null}',
     "rows": [{"name": "s", "place": "p", "size": 1, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '"text"'},
              {"name": "n", "place": "p", "size": 2, "hash": {"type": "SHA256", "value": SHA_B},
               "info": 'null', "meta": '{"b":2,"a":1}'},
              {"name": "m", "place": "p", "size": 3, "hash": {"type": "SHA256", "value": SHA_B},
               "info": '[1,2]', "meta": 'null'}]},
    {"name": "row user_meta replaced in place",
     "header_info": '{"message":"replace","version":"v0","workflow":null}',
     "rows": [{"name": "r", "place": "p", "size": 9, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{"a":1,"user_meta":"old","z":2}', "meta": '[3]'}]},
    {"name": "row system metadata members stored z then a",
     "header_info": '{"message":"order","version":"v0","workflow":null}',
     "rows": [{"name": "r", "place": "p", "size": 9, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{"z":1,"a":2}'}]},
    {"name": "row system metadata members stored a then z",
     "header_info": '{"message":"order","version":"v0","workflow":null}',
     "rows": [{"name": "r", "place": "p", "size": 9, "hash": {"type": "SHA256", "value": SHA_A},
               "info": '{"a":2,"z":1}'}]},
    {"name": "workflow with id and metadata schema",
     "header_info": '{"message":"wf","version":"v0","workflow":{"schemas":{"top":'
                    '"s3://bucket/schemas/top.json"},"id":"alpha","config":"'
                    + WORKFLOW_CONFIG + '","other":1}}',
     "rows": []},
    {"name": "workflow with id only",
     "header_info": '{"message":"wf","version":"v0","workflow":{"config":"'
                    + WORKFLOW_CONFIG + '","id":"beta"}}',
     "rows": []},
    {"name": "workflow without id drops its schemas",
     "header_info": '{"message":"wf","version":"v0","workflow":{"config":"'
                    + WORKFLOW_CONFIG + '","id":null,"schemas":{"s":"not a uri"}}}',
     "rows": []},
    {"name": "workflow with id and empty schemas has no id",
     "header_info": '{"message":"wf","version":"v0","workflow":{"config":"'
                    + WORKFLOW_CONFIG + '","id":"gamma","schemas":{}}}',
     "rows": []},
    {"name": "large size",
     "header_info": '{"message":"size","version":"v0","workflow":null}',
     "rows": [{"name": "big", "place": "p", "size": 18446744073709551615,
               "hash": {"type": "SHA256", "value": SHA_A}, "info": '{}'}]},
]


def read_json(text):
    """Reads a JSON text with the number kinds the format keeps: an integer literal stays an
    integer when it fits 64 bits (unsigned, or signed when negative), every other number is a
    double."""

    def parse_int(literal):
        value = int(literal)
        if -2**63 <= value < 2**64:
            return value
        return float(literal)

    def reject(name):
        raise ValueError("not JSON: " + name)

    return json.loads(text, parse_int=parse_int, parse_constant=reject)


def double_text(value):
    """The shortest round-trip digits (Python's repr) laid out by the format's rules."""
    if math.isnan(value) or math.isinf(value):
        raise ValueError("no JSON form for " + repr(value))
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    if value == 0:
        return sign + "0.0"
    text = repr(abs(value))
    match = re.fullmatch(r"(\d+)(?:\.(\d+))?(?:e([+-]\d+))?", text)
    int_part, frac_part, exp = match.group(1), match.group(2) or "", int(match.group(3) or 0)
    all_digits = int_part + frac_part
    leading_zeros = len(all_digits) - len(all_digits.lstrip("0"))
    digits = all_digits.strip("0")
    n = len(digits)
    # The value is 0.<digits> times 10^k: k is the decimal point's position from the left.
    k = len(int_part) + exp - leading_zeros
    if n <= k <= 16:
        body = digits + "0" * (k - n) + ".0"
    elif 0 < k <= 16:
        body = digits[:k] + "." + digits[k:]
    elif -5 < k <= 0:
        body = "0." + "0" * (-k) + digits
    else:
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(k - 1)
    return sign + body


def compact(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return double_text(value)
    if isinstance(value, str):
        # Python's own string encoder: \" \\ \b \f \n \r \t, \u00XX for other controls,
        # everything else (non-ASCII and U+007F included) as itself.
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(v)
                              for k, v in value.items()) + "}"
    raise TypeError(type(value))


def sort_objects(value):
    if isinstance(value, dict):
        return {k: sort_objects(value[k]) for k in sorted(value, key=lambda s: s.encode("utf-8"))}
    if isinstance(value, list):
        return [sort_objects(v) for v in value]
    return value


S3_URI = re.compile(r"s3://[a-z0-9.-]+/[A-Za-z0-9./_-]+(\?versionId=[A-Za-z0-9]+)?")


def workflow_value(raw):
    """The workflow record read from the stored member and written back in its own form."""
    config = raw["config"]
    assert S3_URI.fullmatch(config), "cases use S3 URIs whose text form is their own"
    wid = raw.get("id")
    schemas = raw.get("schemas")
    out = {"config": config}
    if wid is None:
        out["id"] = None
        return out
    if schemas is not None and len(schemas) == 0:
        out["id"] = None
        return out
    out["id"] = wid
    if schemas:
        assert len(schemas) == 1, "which member of several is kept is not fixed"
        (schema_id, url), = schemas.items()
        assert S3_URI.fullmatch(url)
        out["schemas"] = {schema_id: url}
    return out


def header_text(info, meta, has_meta):
    obj = {}
    message = info.get("message") if isinstance(info, dict) else None
    obj["message"] = message if isinstance(message, str) else None
    if has_meta:
        obj["user_meta"] = sort_objects(meta) if isinstance(meta, dict) else meta
    version = info.get("version") if isinstance(info, dict) else None
    assert isinstance(version, str)
    obj["version"] = version
    workflow = info.get("workflow") if isinstance(info, dict) else None
    if workflow is not None:
        obj["workflow"] = workflow_value(workflow)
    return compact(obj)


def row_text(row):
    info = read_json(row["info"])
    meta = dict(info) if isinstance(info, dict) else {}
    if "meta" in row:
        meta["user_meta"] = read_json(row["meta"])
    obj = {
        "hash": {"type": row["hash"]["type"], "value": row["hash"]["value"]},
        "logical_key": row["name"],
        "meta": meta,
        "size": row["size"],
    }
    return compact(obj)


def path_key(name):
    parts = re.split(r"[/\\]", name)
    kept = [p for i, p in enumerate(parts) if p != "" and not (p == "." and i > 0)]
    return [p.encode("utf-8") for p in kept]


def golden():
    out = []
    for case in CASES:
        info = read_json(case["header_info"])
        has_meta = "header_meta" in case
        meta = read_json(case["header_meta"]) if has_meta else None
        htext = header_text(info, meta, has_meta)
        rows = sorted(case["rows"], key=lambda r: path_key(r["name"]))
        rtexts = [row_text(r) for r in rows]
        digest = hashlib.sha256()
        digest.update(htext.encode("utf-8"))
        for t in rtexts:
            digest.update(t.encode("utf-8"))
        entry = dict(case)
        entry["header_text"] = htext
        entry["row_texts"] = rtexts
        entry["top_hash"] = digest.hexdigest()
        out.append(entry)
    return json.dumps(out, indent=1, ensure_ascii=True) + "\n"


def main():
    text = golden()
    if "--write" in sys.argv[1:]:
        with open(DATA_FILE, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
