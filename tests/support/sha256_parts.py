#!/usr/bin/env python3
"""Independent peer for the content hashes: prints the plain SHA-256 and the sha2-256-chunked
digest of a file as lowercase hex, "<plain> <chunked>".

usage: sha256_parts.py FILE [LENGTH]

LENGTH (default: the file's size) fixes the part size and the number of parts: 8 MiB doubled
until at most 10,000 parts cover it. Each part then takes up to one part size of the file's
bytes, in order, so a file shorter than LENGTH leaves empty parts and a longer one gives
its surplus to the last part's limit.
"""
import hashlib
import os
import sys


def part_size(length):
    size = 8 * 1024 * 1024
    while -(-length // size) > 10_000:
        size *= 2
    return size, -(-length // size)


def main():
    path = sys.argv[1]
    length = int(sys.argv[2]) if len(sys.argv) > 2 else os.path.getsize(path)
    plain = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            plain.update(block)
    size, count = part_size(length)
    outer = hashlib.sha256()
    with open(path, "rb") as f:
        for _ in range(count):
            part = hashlib.sha256()
            left = size
            while left > 0:
                block = f.read(min(left, 1 << 20))
                if not block:
                    break
                part.update(block)
                left -= len(block)
            outer.update(part.digest())
    print(plain.hexdigest(), outer.hexdigest())


if __name__ == "__main__":
    main()
