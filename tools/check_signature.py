#!/usr/bin/env python3
"""Checks a signed request body made by make_signature, independently of the C++ code.

Given the result (a JSON object of strings) and the signing secret, it rebuilds the
canonical string (every member except `sign`, plus `secret`, sorted by the bytes of
the key, joined as key=value with '&'), recomputes the SHA-256 and compares it with
`sign`. It also checks that `nonce` is 32 characters of standard Base64 decoding to
24 bytes whose bytes 5 to 12 (little-endian) give the `timestamp` second or the next.

The secret is never taken from the command line (where other users could see it):
either from the deployment file or from standard input.

    check_signature.py --deployment config/deployment.json result.json
    check_signature.py --deployment config/deployment.json - < result.json
    printf '%s' "$SECRET" | check_signature.py --secret-stdin result.json

Exit status 0 when every check passes, 1 when one fails, 2 for bad usage.
"""
import argparse
import base64
import binascii
import hashlib
import hmac
import json
import re
import struct
import sys

BASE64_RE = re.compile(r"^[A-Za-z0-9+/]{32}$")
HEX_RE = re.compile(r"^[0-9a-f]{64}$")


def canonical_string(members, secret):
    entries = {key: value for key, value in members.items() if key != "sign"}
    entries["secret"] = secret
    keys = sorted(entries, key=lambda key: key.encode("utf-8"))
    return "&".join(f"{key}={entries[key]}" for key in keys)


def check(result, secret, check_timestamp=True):
    """Answers a list of failure descriptions; empty when the result is sound."""
    problems = []
    if not isinstance(result, dict):
        return ["the result is not a JSON object"]
    for key, value in result.items():
        if not isinstance(value, str):
            problems.append(f"member {key!r} is not a string")
    if problems:
        return problems
    if "secret" in result:
        problems.append("the result carries a 'secret' member")
    if secret in "".join(result.values()) or secret in "".join(result.keys()):
        problems.append("the result contains the secret text")

    sign = result.get("sign")
    if sign is None:
        problems.append("no 'sign' member")
    elif not HEX_RE.match(sign):
        problems.append("'sign' is not 64 lower-case hexadecimal digits")
    else:
        members = {key: value for key, value in result.items() if key != "secret"}
        expected = hashlib.sha256(canonical_string(members, secret).encode("utf-8")).hexdigest()
        if not hmac.compare_digest(expected, sign):
            problems.append("'sign' does not match the SHA-256 of the canonical string")

    nonce = result.get("nonce")
    if nonce is None:
        problems.append("no 'nonce' member")
    elif not BASE64_RE.match(nonce):
        problems.append("'nonce' is not 32 characters of the standard Base64 alphabet")
    else:
        try:
            raw = base64.b64decode(nonce, validate=True)
        except binascii.Error:
            raw = b""
        if len(raw) != 24:
            problems.append("'nonce' does not decode to 24 bytes")
        elif check_timestamp:
            nanos, seconds = struct.unpack("<IQ", raw[:12])
            if nanos >= 1_000_000_000:
                problems.append("the nonce's nanoseconds are not below one second")
            timestamp = result.get("timestamp", "")
            if not re.fullmatch(r"0|[1-9][0-9]*", timestamp):
                problems.append("'timestamp' is not a decimal number without sign or leading zeros")
            elif seconds not in (int(timestamp), int(timestamp) + 1):
                problems.append(
                    f"the nonce's seconds {seconds} are neither the timestamp {timestamp} "
                    "nor the next second")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--deployment", help="deployment file holding signing_secret")
    source.add_argument("--secret-stdin", action="store_true",
                        help="read the secret from standard input (the result then from a file)")
    parser.add_argument("--no-timestamp-check", action="store_true",
                        help="skip the nonce/timestamp agreement (for inputs that set timestamp)")
    parser.add_argument("result", help="file with the result JSON text, or - for standard input")
    args = parser.parse_args()

    if args.deployment:
        with open(args.deployment, encoding="utf-8") as handle:
            secret = json.load(handle).get("signing_secret")
        if not isinstance(secret, str):
            print("the deployment file has no signing_secret", file=sys.stderr)
            return 2
    else:
        if args.result == "-":
            print("--secret-stdin needs the result in a file", file=sys.stderr)
            return 2
        secret = sys.stdin.read().rstrip("\n")

    text = sys.stdin.read() if args.result == "-" else open(args.result, encoding="utf-8").read()
    text = text.strip()
    # The result may come as the command's JSON reply (a string holding the object).
    try:
        result = json.loads(text)
        if isinstance(result, str):
            result = json.loads(result)
    except json.JSONDecodeError as error:
        print(f"FAIL: the result is not JSON: {error}")
        return 1

    problems = check(result, secret, check_timestamp=not args.no_timestamp_check)
    if problems:
        for problem in problems:
            print(f"FAIL: {problem}")
        return 1
    print(f"OK: sign and nonce check out ({len(result)} members)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
