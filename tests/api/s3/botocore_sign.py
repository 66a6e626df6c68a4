"""Signs requests with botocore, for comparison with the program's signer.

Reads a JSON list of cases from the file named by argv[1]; each case has
method, url, body, region, service, access_key, secret_key, token, time
("YYYYMMDDTHHMMSSZ") and headers (a list of [name, value]). Prints a JSON
list with the headers botocore's signer leaves on each request.
"""
import datetime
import json
import sys
from unittest import mock

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(case):
    creds = Credentials(case["access_key"], case["secret_key"], case["token"] or None)
    auth_class = botocore.auth.S3SigV4Auth if case["service"] == "s3" else botocore.auth.SigV4Auth
    signer = auth_class(creds, case["service"], case["region"])
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode())
    for name, value in case["headers"]:
        request.headers[name] = value
    when = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=when):
        signer.add_auth(request)
    return {name.lower(): value for name, value in request.headers.items()}


with open(sys.argv[1]) as f:
    cases = json.load(f)
print(json.dumps([sign(case) for case in cases]))
