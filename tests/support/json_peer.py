#!/usr/bin/env python3
"""Independent peer for the JSON reader and writers: Python's json module.

Each input line is "<mode> <hex of the input bytes>"; each output line is "ok <hex>" or "err".
  compact: json.loads, then the compact form (json.dumps with separators (",", ":"),
           ensure_ascii=False for strings; floats laid out from repr's shortest digits)
  pretty:  the same value laid out with an indent of two blanks
  float:   the input is a decimal text read by float(); the output is its laid-out shortest form
"""
import json
import math
import re
import sys


def layout_float(x: float) -> str:
    """Shortest round-trip digits (repr) laid out as the stored-JSON form fixes them."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    m = re.fullmatch(r"(\d+)(?:\.(\d+))?(?:e([+-]\d+))?", repr(abs(x)))
    int_part, frac, exp = m.group(1), m.group(2) or "", int(m.group(3) or "0")
    digits = int_part + frac
    point = len(int_part) + exp  # value = 0.<digits> * 10**point, before trimming zeros
    stripped = digits.lstrip("0")
    point -= len(digits) - len(stripped)
    d = stripped.rstrip("0")
    n, k = len(d), point
    if n <= k <= 16:
        body = d + "0" * (k - n) + ".0"
    elif 0 < k <= 16 and k < n:
        body = d[:k] + "." + d[k:]
    elif -5 < k <= 0:
        body = "0." + "0" * (-k) + d
    else:
        body = d[0] + ("." + d[1:] if n > 1 else "") + "e" + str(k - 1)
    return sign + body


def compact(v) -> str:
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return layout_float(v) if math.isfinite(v) else "null"
    if isinstance(v, list):
        return "[" + ",".join(compact(e) for e in v) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(e) for k, e in v.items()) + "}"


def pretty(v, depth=0) -> str:
    pad = "  " * (depth + 1)
    if isinstance(v, list) and v:
        return "[\n" + ",\n".join(pad + pretty(e, depth + 1) for e in v) + "\n" + "  " * depth + "]"
    if isinstance(v, dict) and v:
        items = (pad + json.dumps(k, ensure_ascii=False) + ": " + pretty(e, depth + 1) for k, e in v.items())
        return "{\n" + ",\n".join(items) + "\n" + "  " * depth + "}"
    return compact(v)


def reject_constant(name):
    raise ValueError("non-standard constant " + name)


def main() -> None:
    for line in sys.stdin:
        mode, _, data = line.strip().partition(" ")
        raw = bytes.fromhex(data)
        try:
            if mode == "float":
                out = layout_float(float(raw.decode("ascii")))
            else:
                value = json.loads(raw.decode("utf-8"), parse_constant=reject_constant)
                out = compact(value) if mode == "compact" else pretty(value)
            print("ok " + out.encode("utf-8").hex())
        except (ValueError, UnicodeDecodeError, RecursionError):
            print("err")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
