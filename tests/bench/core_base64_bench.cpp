// Strict Base64 decoding and UTF-8 validation of an export at the size limit: 256 MiB of random
// content, whose Base64 text (357,913,944 bytes) is what the page sends. Prints figures; the
// median of five runs is the one to compare.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/export_name.hpp"
#include "core/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* what, std::size_t bytes, const std::vector<double>& runs) {
  const double m = median(runs);
  std::printf("%-44s median %.3f s  %6.0f MB/s of text  (runs:", what, m,
              static_cast<double>(bytes) / m / 1e6);
  // Every run is shown: on virtual machines the first touch of fresh memory can make the first
  // run several times slower than the rest.
  for (const double run : runs) std::printf(" %.3f", run);
  std::printf(")\n");
}

}  // namespace

int main() {
  constexpr int kRuns = 5;
  using namespace qola::core;

  std::vector<std::uint8_t> content(kMaxExportBytes);
  std::mt19937_64 generator(20240611);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t word = generator();
    for (int b = 0; b < 8; ++b) content[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }

  auto start = Clock::now();
  const std::string text = encode_base64(content);
  std::printf("encode_base64 of %zu bytes: %.3f s, text of %zu bytes\n", content.size(),
              seconds_since(start), text.size());
  if (text.size() != kMaxExportTextBytes) {
    std::fprintf(stderr, "unexpected text length\n");
    return 1;
  }

  // What the command does: a fresh zero-filled buffer each time, decoded into and cut down.
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    start = Clock::now();
    const auto decoded = decode_base64_strict(text);
    runs.push_back(seconds_since(start));
    if (!decoded || *decoded != content) {
      std::fprintf(stderr, "decode failed or differs\n");
      return 1;
    }
  }
  report("decode_base64_strict (allocates, zero-fills)", text.size(), runs);

  // The decoding loop alone, into storage that already exists.
  std::vector<std::uint8_t> storage(base64_decode_capacity(text.size()));
  runs.clear();
  for (int run = 0; run < kRuns; ++run) {
    start = Clock::now();
    const auto length = decode_base64_strict_into(text, storage);
    runs.push_back(seconds_since(start));
    if (length != content.size()) {
      std::fprintf(stderr, "decode into storage failed\n");
      return 1;
    }
  }
  report("decode_base64_strict_into (storage reused)", text.size(), runs);

  runs.clear();
  for (int run = 0; run < kRuns; ++run) {
    start = Clock::now();
    const bool valid = is_valid_utf8(text);
    runs.push_back(seconds_since(start));
    if (!valid) {
      std::fprintf(stderr, "text reported as ill-formed\n");
      return 1;
    }
  }
  report("is_valid_utf8 (ASCII)", text.size(), runs);
  return 0;
}
