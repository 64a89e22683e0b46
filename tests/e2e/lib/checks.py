"""Counting checks for the end-to-end scripts' embedded Python."""
import sys

_passed = 0
_failures = []


def check(condition, what):
    """Counts one check; `what` describes it when it fails."""
    global _passed
    if condition:
        _passed += 1
    else:
        _failures.append(what)


def finish():
    """Prints the failures and the closing tally, and exits 1 if anything failed."""
    for failure in _failures:
        print("FAIL:", failure)
    print(f"{_passed} passed, {len(_failures)} failed")
    sys.exit(1 if _failures else 0)
