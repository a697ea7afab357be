// SipHash with configurable rounds and 64- or 128-bit output.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace client {

struct Hash128 {
  std::uint64_t h1;  // first 64-bit word of the output
  std::uint64_t h2;  // second 64-bit word
};

namespace siphash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  void absorb(std::uint64_t m, int c_rounds) {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

// Feeds a message given as a sequence of byte spans, so that a length
// prefix and the key bytes need not be copied into one buffer.
class Feeder {
 public:
  Feeder(State& s, int c_rounds) : s_(s), c_(c_rounds) {}
  void feed(std::span<const std::uint8_t> bytes) {
    // Whole words go straight in while no partial word is pending.
    while (total_ % 8 == 0 && bytes.size() >= 8) {
      s_.absorb(load_le64(bytes.data()), c_);
      total_ += 8;
      bytes = bytes.subspan(8);
    }
    for (std::uint8_t b : bytes) {
      tail_ |= std::uint64_t{b} << (8 * (total_ % 8));
      ++total_;
      if (total_ % 8 == 0) {
        s_.absorb(tail_, c_);
        tail_ = 0;
      }
    }
  }
  void finish() { s_.absorb(tail_ | (std::uint64_t{total_ & 0xff} << 56), c_); }

 private:
  State& s_;
  int c_;
  std::uint64_t tail_ = 0;
  std::uint64_t total_ = 0;
};

inline State init(std::uint64_t k0, std::uint64_t k1, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  return s;
}

}  // namespace siphash_detail

// SipHash-C-D with 128-bit output over the concatenation of `parts`.
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1,
                   std::initializer_list<std::span<const std::uint8_t>> parts) {
  auto s = siphash_detail::init(k0, k1, true);
  siphash_detail::Feeder feeder(s, C);
  for (auto part : parts) feeder.feed(part);
  feeder.finish();
  s.v2 ^= 0xee;
  s.rounds(D);
  std::uint64_t h1 = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(D);
  return Hash128{h1, s.fold()};
}

// SipHash-C-D with 64-bit output.
template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> msg) {
  auto s = siphash_detail::init(k0, k1, false);
  siphash_detail::Feeder feeder(s, C);
  feeder.feed(msg);
  feeder.finish();
  s.v2 ^= 0xff;
  s.rounds(D);
  return s.fold();
}

}  // namespace client
