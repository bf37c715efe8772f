#!/usr/bin/env python3
"""Adds up the results of one scripts/test run: ctest's JUnit files (*.xml)
and our own suites' JSON summaries (*.json) in one folder, in file-name order.
Prints a line per suite, the failures by name, and the closing line
"N passed, N failed[, N skipped]". Exits 1 when anything failed."""

import glob
import json
import os
import sys
import xml.etree.ElementTree as ElementTree


def junit(path):
    """(name, outcome) per test case of a ctest JUnit file."""
    cases = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status", "")
        skipped = case.find("skipped")
        message = (skipped.get("message", "") if skipped is not None else "").lower()
        if status == "run" and case.find("failure") is None:
            outcome = "passed"
        elif status == "disabled" or (status == "notrun" and "skip" in message):
            outcome = "skipped"
        else:
            outcome = "failed"  # failed, or not run because it could not be (not built)
        cases.append((case.get("name", "?"), outcome))
    return cases


def ours(path):
    with open(path) as source:
        data = json.load(source)
    return data.get("suite"), [(r["name"], r["outcome"]) for r in data.get("results", [])]


def main(folder):
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    failures = []
    print("results:")
    for path in sorted(glob.glob(os.path.join(folder, "*.xml")) + glob.glob(os.path.join(folder, "*.json")),
                       key=os.path.basename):
        label = os.path.splitext(os.path.basename(path))[0].split("-", 1)[-1]
        try:
            if path.endswith(".xml"):
                cases = junit(path)
            else:
                label, cases = ours(path)
        except (OSError, ValueError, ElementTree.ParseError) as error:
            cases = [("reading " + os.path.basename(path), "failed")]
            print("  cannot read %s: %s" % (path, error))
        counts = {k: sum(1 for _, o in cases if o == k) for k in totals}
        for k in totals:
            totals[k] += counts[k]
        failures += ["%s: %s" % (label, name) for name, outcome in cases if outcome == "failed"]
        print("  %-28s %4d passed %4d failed %4d skipped" % (label, counts["passed"], counts["failed"],
                                                              counts["skipped"]))
    if failures:
        print("failed:")
        for name in failures:
            print("  " + name)
    line = "%d passed, %d failed" % (totals["passed"], totals["failed"])
    if totals["skipped"]:
        line += ", %d skipped" % totals["skipped"]
    print(line)
    return 1 if totals["failed"] or not any(totals.values()) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
