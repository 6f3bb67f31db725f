// How the asset store serves a document the size of the interface document: the stored/plain
// ratio at the build tool's settings, the time of the first AssetStore::get of a fresh store (the
// one decompression, into a fresh buffer) beside a bare BrotliDecoderDecompress of the same bytes
// into a reused one, and the time of every later get (the shared bytes).
#include "bench_document.hpp"
#include "core/asset_store.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds the document, compresses it once, and checks that a store over a one-asset table gives it
// back unchanged before any timing starts. Each timed figure is the median of kRuns calls of a
// lambda, and every size a call produces is added to sink, which also decides the exit code, so
// the timed work stays observable.
constexpr int kRuns = 15;

// Same settings as the build tool.
constexpr int kQuality = 11;
// 24 is Brotli's largest standard window (16 MiB), enough to cover the whole 7.9 MB document.
constexpr int kWindowBits = 24;

// Returns an empty string on failure; the buffer starts at Brotli's worst-case bound and is cut to
// the size the encoder writes back through size.
std::string compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_DEFAULT_MODE, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

template <typename F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  // With kRuns odd (15), index 7 is the true middle of the sorted times.
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const auto made = make_bench_document();
  if (!made) return 1;
  const std::string& document = *made;
  const std::size_t lines =
      static_cast<std::size_t>(std::count(document.begin(), document.end(), '\n'));

  const auto compress_start = std::chrono::steady_clock::now();
  const std::string stored = compress(document);
  const double compress_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - compress_start).count();
  if (stored.empty()) {
    std::fprintf(stderr, "Brotli could not compress the document.\n");
    return 1;
  }

  // One asset from the path, the stored bytes and the document's size; the other tables are left
  // empty.
  const qola::core::EmbeddedAsset assets[] = {{"/index.html", stored, document.size()}};
  const qola::core::EmbeddedAssetTables tables{assets, {}, {}, {}};
  const qola::core::AssetStore store(tables);
  const auto served = store.get("/index.html");
  if (!served || *served != document) {
    std::fprintf(stderr, "The store did not give the document back.\n");
    return 1;
  }

  std::size_t sink = 0;
  const double first_ms = median_ms([&] {
    // A new store on each run, so each get pays the one decompression; building the store falls
    // inside the timing too.
    const qola::core::AssetStore fresh(tables);
    sink += fresh.get("/index.html")->size();
  });
  constexpr int kGets = 1000;
  // Each run makes 1000 gets on the already filled store; the printout divides by kGets to give
  // one get in microseconds.
  const double later_ms = median_ms([&] {
    for (int i = 0; i < kGets; ++i) sink += store.get("/index.html")->size();
  });
  // Allocated once outside the timing, so the direct decode measures decompression without
  // allocation; size is reset on each run because the decoder overwrites it with the count
  // written.
  std::string buffer(document.size(), '\0');
  const double direct_ms = median_ms([&] {
    std::size_t size = buffer.size();
    BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()),
                            &size, reinterpret_cast<std::uint8_t*>(buffer.data()));
    sink += size;
  });

  std::printf("document: %zu bytes, %zu lines\n", document.size(), lines);
  std::printf("stored (quality %d, window %d): %zu bytes, ratio %.3f (compressed in %.1f s)\n",
              kQuality, kWindowBits, stored.size(),
              static_cast<double>(stored.size()) / static_cast<double>(document.size()),
              compress_s);
  std::printf("first AssetStore::get of a fresh store, median of %d: %.2f ms\n", kRuns, first_ms);
  std::printf("every later AssetStore::get, median of %d: %.3f us\n", kRuns,
              later_ms * 1000 / kGets);
  std::printf("BrotliDecoderDecompress into a reused buffer, median of %d: %.2f ms\n", kRuns,
              direct_ms);
  // Fails only if every timed call produced nothing.
  return sink == 0 ? 1 : 0;
}
