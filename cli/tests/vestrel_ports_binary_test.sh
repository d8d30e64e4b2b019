#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built vestrel_ports as a shell sees it: exit codes and which stream
# gets what. Its report itself is tested through runPortsCommand.
set -uo pipefail
program=$1
version=$2
failures=0
errFile=$(mktemp)
trap 'rm -f "$errFile"' EXIT

check() {  # name, expected exit code, expected stdout pattern, expected stderr pattern, args...
  local name=$1 want=$2 outPattern=$3 errPattern=$4
  shift 4
  local out err code
  out=$("$program" "$@" 2>"$errFile")
  code=$?
  err=$(<"$errFile")
  if [ "$code" != "$want" ] || ! [[ $out =~ $outPattern ]] || ! [[ $err =~ $errPattern ]]; then
    echo "FAIL $name: exit $code (want $want)"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check version 0 "^vestrel_ports ${version//./\\.}\$" '^$' --version
check help 0 '^usage: vestrel_ports' '^$' --help
check report 0 'COM4.*\*\*\* END \*\*\*$' '^$'
check json 0 '^\[' '^$' --json
check status 0 'COM4.*Status = unknown.*\*\*\* END \*\*\*$' '^$' --status
check unknown 2 '^$' "^vestrel_ports: unknown option '--bogus'"$'\n'"Try 'vestrel_ports --help'\$" --bogus
check stray 2 '^$' "^vestrel_ports: unexpected 'COM3': .*"$'\n'"Try 'vestrel_ports --help'\$" COM3
# Not on a terminal: no hint on standard error, whatever is missing.
check pipe 0 'END' '^$'

# A reader that leaves early is a failed write, status 1, not a death by SIGPIPE.
# The pipe's reader is gone before the program starts, so its first write fails.
python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.run([sys.argv[1], "--json"], stdout=w).returncode % 256)' "$program"
code=$?
if [ "$code" = 1 ]; then echo "ok   reader-gone"; else echo "FAIL reader-gone: exit $code (want 1)"; failures=$((failures + 1)); fi

# A report that cannot be written is a failure.
"$program" --version >/dev/full 2>/dev/null
code=$?
if [ "$code" = 1 ]; then echo "ok   full-disk"; else echo "FAIL full-disk: exit $code (want 1)"; failures=$((failures + 1)); fi

[ "$failures" -eq 0 ]
