"""The list of skipped tests that `make test` prints after CTest, read from a
results file with every kind of outcome."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "skipped_tests.py")

RESULTS = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="6" failures="1" disabled="1" skipped="3">
  <testcase name="commands.CompletionScript.Zsh" status="notrun">
    <skipped message="Skipped"/>
    <system-out>Running main() from gmock_main.cc
[ RUN      ] CompletionScript.Zsh
/src/tests/commands/completion_test.cpp:92: Skipped
zsh is not installed

[  SKIPPED ] CompletionScript.Zsh (0 ms)
</system-out>
  </testcase>
  <testcase name="packaging.DebianPackageInstallsAndRuns" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>skipped: set MLF_PACKAGE_TEST=1 to run it
</system-out>
  </testcase>
  <testcase name="api.Quiet" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
  </testcase>
  <testcase name="e2e.StartSlow.Long" status="disabled">
    <skipped message="Disabled"/>
  </testcase>
  <testcase name="util.Passes" status="run"><system-out>skipped: not a skip</system-out></testcase>
  <testcase name="util.Fails" status="fail"><failure message="Failed"/></testcase>
</testsuite>
"""

WANT = """
3 test(s) skipped:
  api.Quiet: no reason given
  commands.CompletionScript.Zsh: zsh is not installed
  packaging.DebianPackageInstallsAndRuns: set MLF_PACKAGE_TEST=1 to run it
"""

failures = 0


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAILED: {what}\n  got:  {got!r}\n  want: {want!r}")
    else:
        print(f"ok: {what}")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=30)


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "results.xml")
    with open(path, "w") as f:
        f.write(RESULTS)
    r = run(path)
    check("every skipped test with its reason, in name order", r.stdout, WANT)
    check("exit status 0 after a skip", r.returncode, 0)

    with open(path, "w") as f:
        f.write('<testsuite><testcase name="a" status="run"/></testsuite>')
    r = run(path)
    check("nothing when every test ran", (r.stdout, r.returncode), ("", 0))

    r = run(os.path.join(tmp, "missing.xml"))
    check("a missing results file is an error", r.returncode, 1)

print(f"{failures} failed")
sys.exit(1 if failures else 0)
