#!/usr/bin/env python3
"""The moto server on a free loopback port, for the credential-chain tests.

usage: moto_peer.py [--auth]

Prints "READY <port>" once it listens. With --auth, moto checks the SigV4 signature (and the
IAM policy) of every request after the set-up: the launcher first makes an IAM user with an
allow-everything policy and an access key, and the role "chain-role" (account 123456789012) with
the same policy, and prints "READY <port> <access key id> <secret key>".
moto cannot take unsigned requests while it checks signatures, so AssumeRoleWithWebIdentity is
tested against an instance without --auth.
Stops on SIGTERM.
"""
import argparse
import os
import signal
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--auth", action="store_true")
    args = parser.parse_args()
    if args.auth:
        # The user, its policy and its key are made without signature checks; the rest is checked.
        os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "5"
    from moto.server import ThreadedMotoServer

    # Port 0: the system picks a free one while binding, so parallel test runs never collide.
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    port = server.get_host_and_port()[1]
    line = f"READY {port}"
    if args.auth:
        import boto3

        iam = boto3.client("iam", endpoint_url=f"http://127.0.0.1:{port}", region_name="us-east-1",
                           aws_access_key_id="setup", aws_secret_access_key="setup")
        iam.create_user(UserName="chain-test")
        iam.put_user_policy(UserName="chain-test", PolicyName="all", PolicyDocument=(
            '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]}'))
        iam.create_role(RoleName="chain-role", AssumeRolePolicyDocument=(
            '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]}'))
        iam.put_role_policy(RoleName="chain-role", PolicyName="all", PolicyDocument=(
            '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]}'))
        key = iam.create_access_key(UserName="chain-test")["AccessKey"]
        line += f" {key['AccessKeyId']} {key['SecretAccessKey']}"
    print(line, flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    done.wait()
    server.stop()


if __name__ == "__main__":
    main()
