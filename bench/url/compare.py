#!/usr/bin/env python3
"""Our URL parser beside Node's built-in URL, on the same machine in one run.

Both parse every address of addresses.txt: the whole list in a loop (the
figure that counts: time per address over a realistic mix) and each address
alone. Rounds alternate the two programs, each taking the lead in turn. The
table shows the medians of the rounds in nanoseconds per parse, and the
median of the rounds' own ratios ours / Node's (below 1: ours is faster),
which a machine whose load drifts between rounds disturbs less.

Build first, from the repository's root (cmake -S . -B build -G Ninja &&
cmake --build build), then:
  python3 bench/url/compare.py [--build build] [--rounds 5] [--seconds 2] [--json FILE]
--seconds is Node's time on the whole list, a twentieth of it on each address;
ours runs each of its benchmarks for at least a twentieth of it.

Neither program is pinned to a CPU: Node compiles and collects garbage on
threads of its own, which one CPU would make compete with its parsing.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_ours(build, seconds):
    out = subprocess.run(
        [os.path.join(build, "bin", "url_bench"), "--benchmark_filter=^BM_ParseAddress(List|/)",
         "--benchmark_format=json", f"--benchmark_min_time={seconds / 20:g}"],
        check=True, capture_output=True, text=True).stdout
    times = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
    count = len(times) - 1
    per_address = times["BM_ParseAddressList"] / count
    return per_address, [times[f"BM_ParseAddress/{i}"] for i in range(count)]


def run_node(seconds):
    out = subprocess.run(["node", os.path.join(HERE, "node_url_bench.mjs"), "--json",
                          f"{seconds:g}"],
                         check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    return result["list"], result["each"], result["node"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0,
                        help="Node's time on the whole list per round (default: 2)")
    parser.add_argument("--json", help="also write the medians to this file")
    args = parser.parse_args()

    with open(os.path.join(HERE, "addresses.txt"), encoding="utf-8") as f:
        addresses = [line.rstrip("\n") for line in f if line.strip()]

    ours_list, node_list = [], []
    ours_each = [[] for _ in addresses]
    node_each = [[] for _ in addresses]
    node_version = "?"
    for round_ in range(args.rounds):
        for who in (("ours", "node") if round_ % 2 == 0 else ("node", "ours")):
            if who == "ours":
                whole, each = run_ours(args.build, args.seconds)
                ours_list.append(whole)
                for i, t in enumerate(each):
                    ours_each[i].append(t)
            else:
                whole, each, node_version = run_node(args.seconds)
                node_list.append(whole)
                for i, t in enumerate(each):
                    node_each[i].append(t)
        print(f"round {round_ + 1}/{args.rounds}: list {ours_list[-1]:.1f} ns ours, "
              f"{node_list[-1]:.1f} ns Node", file=sys.stderr)

    median = statistics.median

    def row(name, ours, node):
        return (name, median(ours), median(node), median(o / n for o, n in zip(ours, node)))

    rows = [row("whole list, per address", ours_list, node_list)]
    rows += [row(a, o, n) for a, o, n in zip(addresses, ours_each, node_each)]

    print(f"URL parse, ns per address: ours vs Node {node_version} "
          f"(median of {args.rounds} rounds)\n")
    print("| address | ours | Node | ours/Node |")
    print("|---|---:|---:|---:|")
    for address, ours, node, ratio in rows:
        shown = address if len(address) <= 60 else address[:57] + "..."
        shown = shown.replace("|", "\\|")
        print(f"| {shown} | {ours:.1f} | {node:.1f} | {ratio:.2f} |")

    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"node": node_version, "rounds": args.rounds,
                       "rows": [{"address": a, "ours_ns": o, "node_ns": n, "ratio": r}
                                for a, o, n, r in rows]},
                      f, indent=1)


if __name__ == "__main__":
    main()
