"""Counting checks for the end-to-end scripts' embedded Python."""
import sys

_passed = 0
_failures = []
_known = []


def check(condition, what):
    """Counts one check; `what` describes it when it fails."""
    global _passed
    if condition:
        _passed += 1
    else:
        _failures.append(what)


def known_failure(condition, what):
    """A check that fails for a fault not fixed yet: its failure is shown and
    not counted. Once it passes it fails, so that the mark goes."""
    if condition:
        _failures.append("passes now; drop its known-failure mark: " + what)
    else:
        _known.append(what)


def finish():
    """Prints the failures and the closing tally, and exits 1 if anything failed."""
    for known in _known:
        print("KNOWN FAILURE:", known)
    for failure in _failures:
        print("FAIL:", failure)
    print(f"{_passed} passed, {len(_failures)} failed")
    sys.exit(1 if _failures else 0)
