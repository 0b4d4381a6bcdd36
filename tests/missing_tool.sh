#!/bin/sh
# A test whose tool is not installed: one line that says so, then ctest's
# "skipped" (77), or a failure in CI (CI=true), where tools/dev installs
# every tool a test needs.
#
#   sh tests/missing_tool.sh TOOL PACKAGE
echo "SKIP: $1 is not installed (Debian package $2)"
if [ "${CI:-}" = true ]; then
  echo "in CI a skipped test is a failure (CI=true)"
  exit 1
fi
exit 77
