#!/usr/bin/env python3
"""Independent check of a pretty-printed JSON file written by the library.

Parses the file with Python's json module (keeping member order, refusing duplicate members)
and prints, one line each, the path of every member in document order with the type of its
value, e.g. `["packages", "a/b", "commit"] null`. With --layout it also requires the text to
be exactly what json.dumps(indent=2, ensure_ascii=False) makes of the parsed value: two-blank
indent, ": " after keys, {} and [] for empty containers, no line break at the end.
Exit code 1 on any difference, with the reason on stderr.
"""
import json
import sys


def pairs_without_duplicates(pairs):
    seen = set()
    for key, _ in pairs:
        if key in seen:
            raise ValueError(f"duplicate member {key!r}")
        seen.add(key)
    return dict(pairs)  # dicts keep insertion order


def type_name(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    return "object"


def walk(value, path, out):
    if isinstance(value, dict):
        for key, member in value.items():
            out.append(f"{json.dumps(path + [key], ensure_ascii=False)} {type_name(member)}")
            walk(member, path + [key], out)
    elif isinstance(value, list):
        for index, element in enumerate(value):
            out.append(f"{json.dumps(path + [index], ensure_ascii=False)} {type_name(element)}")
            walk(element, path + [index], out)


def main():
    args = sys.argv[1:]
    layout = "--layout" in args
    files = [a for a in args if a != "--layout"]
    if len(files) != 1:
        print("usage: json_layout_peer.py [--layout] FILE", file=sys.stderr)
        return 2
    raw = open(files[0], "rb").read()
    text = raw.decode("utf-8")  # strict: the file must be UTF-8
    value = json.loads(text, object_pairs_hook=pairs_without_duplicates)
    if layout:
        expected = json.dumps(value, indent=2, ensure_ascii=False)
        if text != expected:
            print("layout differs from json.dumps(indent=2)", file=sys.stderr)
            return 1
    lines = []
    walk(value, [], lines)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
