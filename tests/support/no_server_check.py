#!/usr/bin/env python3
"""Runs a test executable whose peers cannot start in time (ZELTO_TEST_TIMEOUT_SCALE makes every
start-up wait vanish) and checks that its tests end as failures or skips with the reason, never
as a crash: the executable must exit with status 1, name the server that did not start, and run
no test body.

usage: no_server_check.py <test executable> <gtest filter> <reason text>
"""
import os
import subprocess
import sys


def main():
    exe, test_filter, reason = sys.argv[1:4]
    env = dict(os.environ, ZELTO_TEST_TIMEOUT_SCALE="0.000001", AWS_EC2_METADATA_DISABLED="true")
    done = subprocess.run([exe, "--gtest_filter=" + test_filter], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=600)
    out = done.stdout
    problems = []
    if done.returncode != 1:
        problems.append(f"exit status {done.returncode} (a negative one is the signal that ended it)")
    if reason not in out:
        problems.append(f"no {reason!r} in the output")
    if "[       OK ]" in out:
        problems.append("a test passed without its server")
    if problems:
        sys.stdout.write(out[-4000:])
        print("FAILED: " + "; ".join(problems))
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
