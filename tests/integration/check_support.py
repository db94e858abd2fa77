"""The checks of an integration script written for python3: each failed check is printed at once and
counted, and the script ends with the count or "ok"."""

import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def report():
    """Prints the number of failed checks, or "ok" when there is none, and gives the exit status."""
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("ok")
    return 0


def finish():
    """Ends the script with status 1 after a failed check; otherwise prints "ok" and returns."""
    if report():
        sys.exit(1)
