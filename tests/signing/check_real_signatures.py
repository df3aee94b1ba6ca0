#!/usr/bin/env python3
"""Signs a set of request bodies with the real make_signature (through the
sign_once helper) and checks every result with tools/check_signature.py, which
shares no code with the C++ side. Also makes sure the checker is not vacuous:
a result with any one member changed must be refused.

    check_real_signatures.py <sign_once binary> <deployment.json> <check_signature.py>
"""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

INPUTS = [
    ("{}", True),
    ('{"token":"abc123"}', True),
    ('{"token":"t","n":2,"f":2.5,"big":1e21,"tiny":1e-7,"flag":true,"list":[1],"none":null}', True),
    ('{"q":"a=b&c d%20 \\"quoted\\" \\\\ \\u00e9\\u4e2d \\ud83d\\ude00 \\n\\t"}', True),
    ('{"secret":"outside","sign":"forged"}', True),
    ('{"timestamp":"1"}', False),
    ('{"nonce":"short"}', None),
]


def sign(binary, text):
    done = subprocess.run([binary], input=text.encode(), capture_output=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"sign_once failed for {text!r}: {done.stderr.decode()}")
    return done.stdout.decode().strip()


def run_cli(checker, deployment, result_text, timestamp_check):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as handle:
        handle.write(result_text)
        path = handle.name
    args = [sys.executable, checker, "--deployment", deployment, path]
    if not timestamp_check:
        args.insert(2, "--no-timestamp-check")
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    os.unlink(path)
    return done.returncode, done.stdout.strip()


def load_checker(path):
    spec = importlib.util.spec_from_file_location("check_signature", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    binary, deployment, checker_path = sys.argv[1:4]
    checker = load_checker(checker_path)
    with open(deployment, encoding="utf-8") as handle:
        secret = json.load(handle)["signing_secret"]
    failures = 0
    for text, timestamp_check in INPUTS:
        result_text = sign(binary, text)
        result = json.loads(result_text)
        if timestamp_check is None:
            # A replaced nonce cannot pass the nonce checks; the digest must.
            problems = [p for p in checker.check(result, secret, False) if "'nonce'" not in p]
            code, output = (1, "; ".join(problems)) if problems else (0, "sign checks out")
        else:
            code, output = run_cli(checker_path, deployment, result_text, timestamp_check)
        if code != 0:
            failures += 1
            print(f"FAIL {text}: {output}")
            continue
        print(f"ok   {text}: {output}")

        for key in result:
            tampered = dict(result)
            value = tampered[key]
            tampered[key] = (value[:-1] + ("0" if value[-1:] != "0" else "1")) if value else "x"
            if not checker.check(tampered, secret, False):
                failures += 1
                print(f"FAIL {text}: changing {key!r} was not noticed")

    first, second = (json.loads(sign(binary, "{}")) for _ in range(2))
    if first["nonce"] == second["nonce"] or first["sign"] == second["sign"]:
        failures += 1
        print("FAIL two signings in a row share their nonce or sign")

    if failures:
        print(f"{failures} check(s) failed")
        return 1
    print("all signatures check out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
