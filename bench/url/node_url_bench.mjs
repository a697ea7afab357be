// Times the JavaScript engine's built-in URL parser on addresses.txt: over the
// whole list and for each address alone, in nanoseconds per parse, to compare
// with url_bench (compare.py runs both and prints them side by side).
//   node bench/url/node_url_bench.mjs [--json] [seconds for the list]
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const list = readFileSync(join(here, 'addresses.txt'), 'utf8')
  .split('\n')
  .filter((line) => line.length > 0);
const args = process.argv.slice(2);
const json = args.includes('--json');
const seconds = Number(args.find((a) => !a.startsWith('--')) ?? 2);

let sink = 0;

// Runs passes over `addresses` for about `budget` seconds; gives the parses
// made and the nanoseconds they took.
function run(addresses, budget) {
  let parses = 0;
  const start = process.hrtime.bigint();
  const limit = BigInt(Math.round(budget * 1e9));
  let elapsed = 0n;
  while (elapsed < limit) {
    for (let i = 0; i < 100; i++) {
      for (const a of addresses) sink += new URL(a).href.length;
    }
    parses += 100 * addresses.length;
    elapsed = process.hrtime.bigint() - start;
  }
  return { parses, elapsed };
}

// Nanoseconds per parse of `addresses`, after a quarter of the time spent
// warming up the JIT on them.
function time(addresses, budget) {
  run(addresses, budget / 4);
  const { parses, elapsed } = run(addresses, budget);
  return Number(elapsed) / parses;
}

const whole = time(list, seconds);
const each = list.map((a) => time([a], seconds / 20));
if (json) {
  console.log(JSON.stringify({ node: process.version, list: whole, each }));
} else {
  console.log(`node ${process.version} URL: ${whole.toFixed(1)} ns per parse over ${list.length} addresses (checksum ${sink % 1000})`);
  list.forEach((a, i) => console.log(`${each[i].toFixed(1).padStart(8)} ns  ${a}`));
}
