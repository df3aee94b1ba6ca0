#!/usr/bin/python3
"""A second, independent implementation of iFlytek's HMAC-SHA256 request signing.

Reads a JSON file {api_key, api_secret, host, date, request_line, digest?} named on
the command line and prints the Authorization value the provider expects.
"""
import base64
import hashlib
import hmac
import json
import sys


def authorization(values):
    lines = ["host: " + values["host"], "date: " + values["date"], values["request_line"]]
    headers = "host date request-line"
    if values.get("digest"):
        lines.append("digest: " + values["digest"])
        headers += " digest"
    mac = hmac.new(values["api_secret"].encode(), "\n".join(lines).encode(), hashlib.sha256).digest()
    signature = base64.b64encode(mac).decode()
    return 'api_key="%s", algorithm="hmac-sha256", headers="%s", signature="%s"' % (
        values["api_key"], headers, signature)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as handle:
        print(authorization(json.load(handle)), end="")
