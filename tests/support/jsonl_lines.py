#!/usr/bin/env python3
"""Reads a JSON Lines manifest with Python's json alone and prints each line's value in a typed
canonical form, so that a test can compare what Python reads with what it meant to write.

    jsonl_lines.py FILE

Checks the framing first: the text is UTF-8, every line (the last one included) ends with a line
feed, there is no carriage return and no empty line. Each line must be one JSON value (strict:
no raw control characters in strings) with no member given twice.

Canonical form of a value, one line per input line:
  null -> n   true -> t   false -> f   integer -> i<decimal>   float -> d<16 hex digits of the bits>
  string -> s<hex of its UTF-8 bytes>   array -> [a,b]   object -> {<key as s-form>:<value>,...}
Object members are printed in the order in which they appear in the line.
"""

import json
import struct
import sys


def canon(value):
    if value is None:
        return "n"
    if value is True:
        return "t"
    if value is False:
        return "f"
    if isinstance(value, int):
        return "i" + str(value)
    if isinstance(value, float):
        return "d" + struct.pack(">d", value).hex()
    if isinstance(value, str):
        return "s" + value.encode("utf-8").hex()
    if isinstance(value, list):
        return "[" + ",".join(canon(v) for v in value) + "]"
    if isinstance(value, tuple):  # an object, kept as its ordered member pairs
        return "{" + ",".join(canon(k) + ":" + canon(v) for k, v in value) + "}"
    raise TypeError(type(value))


def pairs(members):
    keys = [k for k, _ in members]
    if len(keys) != len(set(keys)):
        raise ValueError("a member is given twice: %r" % keys)
    return tuple(members)


def main():
    data = open(sys.argv[1], "rb").read()
    text = data.decode("utf-8")  # strict: fails on bytes that are not UTF-8
    if not text.endswith("\n"):
        raise ValueError("the last line has no line feed")
    if "\r" in text:
        raise ValueError("carriage return in the text")
    for number, line in enumerate(text[:-1].split("\n"), start=1):
        if line == "":
            raise ValueError("empty line %d" % number)
        value = json.loads(line, object_pairs_hook=pairs, strict=True)
        print(canon(value))


if __name__ == "__main__":
    main()
