#!/usr/bin/env python3
"""A benchmark's quick run as a test: it runs the benchmark and checks that its
table came out, never how fast or how small anything was (a busy machine
changes every figure).

  quick_run.py [--row REGEX]... [--google-benchmark] -- COMMAND [ARG...]

Passes when COMMAND exits 0 and its standard output has a line that begins
with a match of each --row; with --google-benchmark also a line with a time for every benchmark
that the same command lists with --benchmark_list_tests. Any other exit
status is passed on, so 77 (skipped) stays a skip.
"""

import argparse
import re
import subprocess
import sys


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    sys.stdout.flush()
    sys.stderr.flush()
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--row", action="append", default=[],
                        help="a line of the output must begin with a match of this")
    parser.add_argument("--google-benchmark", action="store_true",
                        help="every benchmark the command lists must have a row with its time")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    rows = [re.compile(row) for row in args.row]
    if args.google_benchmark:
        listed = run(command + ["--benchmark_list_tests=true"])
        if listed.returncode != 0:
            return listed.returncode
        names = listed.stdout.split()
        if not names:
            print("quick_run: the benchmark lists nothing", file=sys.stderr)
            return 1
        rows += [re.compile(r"%s +[0-9.]+ (ns|us|ms|s) " % re.escape(name)) for name in names]

    done = run(command)
    if done.returncode != 0:
        return done.returncode
    lines = done.stdout.splitlines()
    missing = [row.pattern for row in rows if not any(row.match(line) for line in lines)]
    for pattern in missing:
        print("quick_run: no line of the output begins with %r" % pattern, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
