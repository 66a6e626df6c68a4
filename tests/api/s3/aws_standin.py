"""A stand-in for S3, STS and the instance metadata service on 127.0.0.1.

Every S3 and STS request must carry a Signature Version 4 that botocore's
signer, given the secret key of the access key named in the request, computes
the same; a request that fails any check gets the status S3 or STS would give:

- no signature, an unknown access key or a wrong signature: 403;
- a session token sent with a long-term key: 400 (InvalidToken); a session key
  without its token: 403;
- a date more than 15 minutes away, or a payload hash that is not the body's: 403;
- HeadBucket of a bucket the caller may not list: 403; of one it may list that
  does not exist: 404.

It holds one IAM user (allowed probe-bucket, missing-bucket and
probe.dotted.bucket), one role the user may assume (allowed probe-bucket only),
the buckets probe-bucket, forbidden-bucket and probe.dotted.bucket, and
instance metadata whose role key is no IAM user's.

It binds an ephemeral port and writes one JSON object (port, access_key_id,
secret_access_key, role_arn) to the file named by its argument, whole, once it
listens. It serves until SIGTERM.
"""
import datetime
import hashlib
import hmac
import json
import os
import secrets
import signal
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ACCOUNT = "123456789012"
USER_ARN = f"arn:aws:iam::{ACCOUNT}:user/probe"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT}:role/probe-role"
BUCKETS = {"probe-bucket", "forbidden-bucket", "probe.dotted.bucket"}
USER_BUCKETS = {"probe-bucket", "missing-bucket", "probe.dotted.bucket"}
ROLE_BUCKETS = {"probe-bucket"}
IMDS_TOKEN = "standin-metadata-token"
INSTANCE_ROLE = "standin-instance-role"
INSTANCE_CREDENTIALS = {"AccessKeyId": "ASIAINSTANCEROLE0000", "SecretAccessKey": "test-secret-key",
                        "Token": "test-session-token"}
MAX_SKEW = datetime.timedelta(minutes=15)


def random_text(alphabet, n):
    return "".join(secrets.choice(alphabet) for _ in range(n))


UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
KEY_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+"

# access key -> {"secret", "token" (None for a long-term key), "buckets", "arn"}
KEYS = {
    "AKIA" + random_text(UPPER, 16): {"secret": random_text(KEY_CHARS, 40), "token": None,
                                      "buckets": USER_BUCKETS, "arn": USER_ARN},
}


class Refusal(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def parse_authorization(value):
    scheme, _, rest = value.partition(" ")
    if scheme != "AWS4-HMAC-SHA256":
        raise Refusal(400, "InvalidRequest", "unsupported authorization scheme")
    fields = {}
    for part in rest.split(","):
        name, _, field = part.strip().partition("=")
        fields[name] = field
    try:
        key, date, region, service, terminator = fields["Credential"].split("/")
        signed = fields["SignedHeaders"].split(";")
        signature = fields["Signature"]
    except (KeyError, ValueError):
        raise Refusal(400, "AuthorizationHeaderMalformed", "malformed authorization header")
    if terminator != "aws4_request":
        raise Refusal(400, "AuthorizationHeaderMalformed", "malformed credential scope")
    return key, date, region, service, signed, signature


def verify(handler, body, expected_service):
    """The caller's key record, once the request's signature checks out."""
    authorization = handler.headers.get("Authorization")
    if not authorization:
        raise Refusal(403, "AccessDenied", "anonymous access is not allowed")
    key, date, region, service, signed, signature = parse_authorization(authorization)
    if service != expected_service:
        raise Refusal(400, "AuthorizationHeaderMalformed", f"credential scope names {service}")
    record = KEYS.get(key)
    if record is None:
        raise Refusal(403, "InvalidAccessKeyId", "the access key does not exist")
    amz_date = handler.headers.get("X-Amz-Date", "")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
    except ValueError:
        raise Refusal(403, "AccessDenied", "no valid X-Amz-Date")
    if amz_date[:8] != date:
        raise Refusal(403, "SignatureDoesNotMatch", "the scope's date is not the request's")
    if abs(datetime.datetime.utcnow() - when) > MAX_SKEW:
        raise Refusal(403, "RequestTimeTooSkewed", "the request time is too far from the server's")
    if "host" not in signed:
        raise Refusal(403, "AccessDenied", "the host header is not signed")

    content_hash = handler.headers.get("X-Amz-Content-SHA256")
    if expected_service == "s3":
        if content_hash is None:
            raise Refusal(400, "InvalidRequest", "missing x-amz-content-sha256")
        if content_hash != "UNSIGNED-PAYLOAD" and content_hash != hashlib.sha256(body).hexdigest():
            raise Refusal(400, "XAmzContentSHA256Mismatch", "the payload hash is not the body's")

    # The request as the client signed it: only the headers it named, which
    # botocore's signer then signs in its own canonical form.
    request = AWSRequest(method=handler.command, url="http://" + handler.headers.get("Host", "") + handler.path,
                         data=body)
    for name in signed:
        value = handler.headers.get(name)
        if value is None:
            raise Refusal(403, "AccessDenied", f"signed header {name} is missing")
        request.headers[name] = value
    request.context["timestamp"] = amz_date
    auth_class = botocore.auth.S3SigV4Auth if service == "s3" else botocore.auth.SigV4Auth
    signer = auth_class(Credentials(key, record["secret"]), service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if not hmac.compare_digest(expected, signature):
        raise Refusal(403, "SignatureDoesNotMatch", "the request signature does not match")

    token = handler.headers.get("X-Amz-Security-Token")
    if record["token"] is None and token is not None:
        raise Refusal(400, "InvalidToken", "the provided token is malformed or otherwise invalid")
    if record["token"] is not None:
        if token is None or "x-amz-security-token" not in signed or not hmac.compare_digest(token, record["token"]):
            raise Refusal(403, "InvalidToken", "the security token is missing or wrong")
    return record


def xml_error(code, message):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code>'
            f"<Message>{message}</Message></Error>").encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def refuse(self, refusal):
        self.answer(refusal.status, xml_error(refusal.code, refusal.message))

    def do_PUT(self):
        self.body()
        if self.path == "/latest/api/token" and self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
            return self.answer(200, IMDS_TOKEN.encode(), "text/plain")
        self.answer(404)

    def do_GET(self):
        base = "/latest/meta-data/iam/security-credentials/"
        if self.path.startswith(base):
            if self.headers.get("X-aws-ec2-metadata-token") != IMDS_TOKEN:
                return self.answer(401)
            if self.path == base:
                return self.answer(200, INSTANCE_ROLE.encode(), "text/plain")
            if self.path == base + INSTANCE_ROLE:
                expires = datetime.datetime.utcnow() + datetime.timedelta(hours=6)
                doc = dict(INSTANCE_CREDENTIALS, Code="Success", Type="AWS-HMAC",
                           Expiration=expires.strftime("%Y-%m-%dT%H:%M:%SZ"))
                return self.answer(200, json.dumps(doc).encode(), "application/json")
        self.head_bucket()

    def do_HEAD(self):
        self.head_bucket()

    def head_bucket(self):
        try:
            record = verify(self, self.body(), "s3")
        except Refusal as refusal:
            return self.refuse(refusal)
        bucket = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path.strip("/"))
        if bucket not in record["buckets"]:
            return self.answer(403, xml_error("AccessDenied", "Access Denied"))
        if bucket not in BUCKETS:
            return self.answer(404, xml_error("NoSuchBucket", "The specified bucket does not exist"))
        self.answer(200)

    def do_POST(self):
        body = self.body()
        try:
            record = verify(self, body, "sts")
        except Refusal as refusal:
            return self.refuse(refusal)
        form = dict(urllib.parse.parse_qsl(body.decode()))
        if form.get("Action") != "AssumeRole":
            return self.answer(400, xml_error("InvalidAction", "only AssumeRole is served"))
        if form.get("RoleArn") != ROLE_ARN or record["arn"] != USER_ARN or not form.get("RoleSessionName"):
            return self.answer(403, xml_error("AccessDenied", "not authorized to perform sts:AssumeRole"))
        key = "ASIA" + random_text(UPPER, 16)
        session = {"secret": random_text(KEY_CHARS, 40), "token": random_text(KEY_CHARS, 120),
                   "buckets": ROLE_BUCKETS, "arn": ROLE_ARN}
        KEYS[key] = session
        expires = (datetime.datetime.utcnow() + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        answer = ('<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><AssumeRoleResult>'
                  f"<Credentials><AccessKeyId>{key}</AccessKeyId><SecretAccessKey>{session['secret']}"
                  f"</SecretAccessKey><SessionToken>{session['token']}</SessionToken>"
                  f"<Expiration>{expires}</Expiration></Credentials>"
                  f"<AssumedRoleUser><Arn>{ROLE_ARN}/{form['RoleSessionName']}</Arn></AssumedRoleUser>"
                  "</AssumeRoleResult></AssumeRoleResponse>")
        self.answer(200, answer.encode(), "text/xml")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    (user_key, user), = KEYS.items()
    ready = sys.argv[1]
    with open(ready + ".tmp", "w") as f:
        json.dump({"port": server.server_address[1], "access_key_id": user_key,
                   "secret_access_key": user["secret"], "role_arn": ROLE_ARN}, f)
    os.rename(ready + ".tmp", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
