"""Prepares a moto server that checks signatures for the probe tests.

argv[1] is the server's address. The server is started with
INITIAL_NO_AUTH_ACTION_COUNT=0; the setup calls are let through by a bounded
allowance, and signature checking is switched back on for every request
afterwards. Prints the created user's key and the role as JSON.
"""
import json
import sys
import urllib.request

import boto3

endpoint = sys.argv[1]


def set_unauthenticated_allowance(count):
    request = urllib.request.Request(endpoint + "/moto-api/reset-auth", data=str(count).encode(), method="POST",
                                     headers={"Content-Type": "text/plain"})
    with urllib.request.urlopen(request, timeout=10) as response:
        response.read()


def client(service):
    return boto3.client(service, endpoint_url=endpoint, region_name="us-east-1",
                        aws_access_key_id="setup", aws_secret_access_key="setup")


set_unauthenticated_allowance(20)
iam = client("iam")
user_arn = iam.create_user(UserName="probe")["User"]["Arn"]
iam.put_user_policy(UserName="probe", PolicyName="probe", PolicyDocument=json.dumps({
    "Version": "2012-10-17",
    "Statement": [
        {"Effect": "Allow", "Action": ["s3:ListBucket", "s3:HeadBucket"],
         "Resource": ["arn:aws:s3:::probe-bucket", "arn:aws:s3:::missing-bucket", "arn:aws:s3:::probe.dotted.bucket"]},
        {"Effect": "Allow", "Action": "sts:AssumeRole", "Resource": "*"},
    ],
}))
key = iam.create_access_key(UserName="probe")["AccessKey"]
role = iam.create_role(RoleName="probe-role", AssumeRolePolicyDocument=json.dumps({
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Principal": {"AWS": user_arn},
                   "Action": "sts:AssumeRole"}],
}))["Role"]
iam.put_role_policy(RoleName="probe-role", PolicyName="probe", PolicyDocument=json.dumps({
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": ["s3:ListBucket", "s3:HeadBucket"],
                   "Resource": "arn:aws:s3:::probe-bucket"}],
}))
s3 = client("s3")
for bucket in ("probe-bucket", "forbidden-bucket", "probe.dotted.bucket"):
    s3.create_bucket(Bucket=bucket)
set_unauthenticated_allowance(0)
print(json.dumps({"access_key_id": key["AccessKeyId"], "secret_access_key": key["SecretAccessKey"],
                  "role_arn": role["Arn"]}))
