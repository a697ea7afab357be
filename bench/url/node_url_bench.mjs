// Times the JavaScript engine's built-in URL parser on addresses.txt and prints
// nanoseconds per parse, to compare with url_bench's ns_per_url.
//   node bench/url/node_url_bench.mjs [seconds]
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const list = readFileSync(join(here, 'addresses.txt'), 'utf8')
  .split('\n')
  .filter((line) => line.length > 0);
const seconds = Number(process.argv[2] ?? 2);

let sink = 0;
function pass() {
  for (const a of list) sink += new URL(a).href.length;
}

for (let i = 0; i < 2000; i++) pass();  // warm up the JIT

let parses = 0;
const start = process.hrtime.bigint();
const limit = BigInt(Math.round(seconds * 1e9));
let elapsed = 0n;
while (elapsed < limit) {
  for (let i = 0; i < 100; i++) pass();
  parses += 100 * list.length;
  elapsed = process.hrtime.bigint() - start;
}
const ns = Number(elapsed) / parses;
console.log(`node ${process.version} URL: ${ns.toFixed(1)} ns per parse over ${list.length} addresses (${parses} parses, checksum ${sink % 1000})`);
