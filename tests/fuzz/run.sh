#!/usr/bin/env bash
# Builds the URL fuzzer in a clang build folder of its own and runs it for a
# bounded time (seconds, default 60) on a copy of the seed corpus. Any crash,
# sanitizer report or broken invariant makes it fail.
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

# The service's hosts of the build that runs this (ctest passes them), so the
# policy is fuzzed with the hosts that build trusts.
hosts=()
[[ -n "${SERVICE_DOMAIN:-}" ]] && hosts+=("-DSERVICE_DOMAIN=$SERVICE_DOMAIN")
[[ -n "${CDN_HOST:-}" ]] && hosts+=("-DCDN_HOST=$CDN_HOST")

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DSHELL_FUZZ=ON "${hosts[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target url_fuzz

work="$build/corpus-work"
rm -rf "$work" "$build/artifacts"
mkdir -p "$work" "$build/artifacts"
cp "$here"/corpus/* "$work/"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"$build/bin/url_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$work"
