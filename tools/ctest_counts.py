#!/usr/bin/env python3
"""Counts the results of one ctest run, case by case.

    ctest_counts.py CTEST_JUNIT [GTEST_RESULTS_DIR]

CTEST_JUNIT is what `ctest --output-junit` wrote. Where a ctest entry runs a
whole GoogleTest program (the Windows trees start Wine once per program, not
once per case), the program's own XML report in GTEST_RESULTS_DIR, named
after the entry, gives its cases instead: each case counts, not the program.
A program that failed without a failing case (a crash, a time-out, a report
that was never written) counts as one failure of its own.

Prints one line per failure, naming the case, and last "PASSED FAILED SKIPPED".
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_cases(path):
    """(passed, failed names, skipped) of one GoogleTest XML report, or None."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    passed, failed, skipped = 0, [], 0
    for case in root.iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.find("failure") is not None or case.find("error") is not None:
            failed.append(name)
        elif case.get("status") == "notrun" or case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    results = sys.argv[2] if len(sys.argv) == 3 else None
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"ctest_counts: cannot read {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    passed, failed, skipped = 0, [], 0
    for entry in root.iter("testcase"):
        name = entry.get("name")
        status = entry.get("status", "run")
        entry_failed = status == "fail" or entry.find("failure") is not None
        entry_skipped = not entry_failed and (status in ("notrun", "disabled") or entry.find("skipped") is not None)
        report = os.path.join(results, name + ".xml") if results else None
        cases = gtest_cases(report) if report and os.path.exists(report) else None
        if cases is not None:
            p, f, s = cases
            passed += p
            skipped += s
            failed += [f"{c} (in {name})" for c in f]
            if entry_failed and not f:
                failed.append(f"{name} (the program failed after its cases: see its output)")
        elif entry_failed:
            failed.append(name)
        elif entry_skipped:
            skipped += 1
        else:
            passed += 1
    for name in failed:
        print(f"FAILED: {name}")
    print(passed, len(failed), skipped)
    return 0


if __name__ == "__main__":
    sys.exit(main())
