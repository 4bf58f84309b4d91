#!/bin/sh
# The client tests as ctest runs them: `npm test` here, once `npm ci` has
# installed the packages that package-lock.json names.
cd "$(dirname "$0")" || exit 1
if ! command -v npm >/dev/null 2>&1 || [ ! -d node_modules/@vscode/debugadapter-testsupport ]; then
  echo "the debug adapter's client tests need Node.js, npm and their packages:"
  echo "run 'npm ci' in tests/dap-client (scripts/test does)"
  [ "${CI:-false}" = true ] && exit 1
  echo "[  SKIPPED ]"
  exit 0
fi
exec npm test --silent
