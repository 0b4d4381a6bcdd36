#!/usr/bin/env python3
"""Runs Python unittest tests by name (module, module.Class or
module.Class.test, from the working directory) as the C++ tests' main runs
theirs: a skipped test is no pass. In CI (CI=true) a skip is a failure;
elsewhere a run whose every test skipped ends with status 77, which ctest
reports as skipped, each with its line saying why.

    python3 tests/unittest_ci.py NAME..."""
import os
import sys
import unittest

SKIPPED = 77


def main(names):
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if not result.skipped:
        return 0
    for test, why in result.skipped:
        print("skipped: %s: %s" % (test.id(), why), file=sys.stderr)
    if os.environ.get("CI") == "true":
        print("%d test(s) skipped: in CI a skipped test is a failure (CI=true): "
              "install what it needs (tools/dev setup test)" % len(result.skipped),
              file=sys.stderr)
        return 1
    return SKIPPED if len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
