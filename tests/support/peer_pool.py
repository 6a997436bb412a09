#!/usr/bin/env python3
"""Stops the moto servers that the tests of a run share (one a CTest resource slot; see
tests/support/cpp/moto_fixture.cpp) and forgets them: run before the run's first test that uses
one, so nothing of an interrupted run is taken up again, and after its last.

usage: peer_pool.py <pool folder>

Each shared server is named by "moto-<slot>.json" in the folder, with its process id in "pid" and
the token it was started with in "token".
"""
import json
import os
import signal
import sys
import time


def stop(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(100):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("moto-") and name.endswith(".json")):
            continue
        path = os.path.join(folder, name)
        try:
            with open(path) as f:
                info = json.load(f)
            pid, token = info.get("pid"), info.get("token")
        except (OSError, ValueError, AttributeError):
            pid, token = None, None
        # Only the slot's own launcher is stopped: a server that ended when idle left its process id
        # free, and by now it may name anything, another moto launcher too (a browser group's).
        if isinstance(pid, int) and pid > 1 and isinstance(token, str) and token and is_launcher(pid, token):
            stop(pid)
        os.remove(path)


def is_launcher(pid, token):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        return False
    return any(a.endswith(b"moto_server.py") for a in argv) and b"--token" in argv and token.encode() in argv


if __name__ == "__main__":
    main()
