#!/usr/bin/python3
"""Lists the tests of a CTest run that were skipped, each with its reason.

Usage: skipped_tests.py RESULTS.xml   (the file of `ctest --output-junit`)

The reason is the test's own word for it: the message after GoogleTest's
"Skipped" line, or the line a script printed that starts with "skipped:".
Prints nothing when every test ran. Exits 0 unless the file cannot be read.
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        stripped = line.strip()
        # GoogleTest: "path:line: Skipped" and the message on the next lines.
        if stripped.endswith(": Skipped") or stripped == "Skipped":
            message = [text.strip() for text in lines[i + 1:] if text.strip()]
            if message and not message[0].startswith("["):
                return message[0]
        if stripped.lower().startswith("skipped:"):
            return stripped[len("skipped:"):].strip()
    return "no reason given"


def skipped(path):
    root = ElementTree.parse(path).getroot()
    found = []
    for case in root.iter("testcase"):
        if case.find("skipped") is None or case.get("status") == "disabled":
            continue
        out = case.find("system-out")
        found.append((case.get("name", "?"), reason(out.text or "") if out is not None else "no reason given"))
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        found = skipped(sys.argv[1])
    except (OSError, ElementTree.ParseError) as e:
        print(f"cannot read the test results {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    if found:
        print(f"\n{len(found)} test(s) skipped:")
        for name, why in sorted(found):
            print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
