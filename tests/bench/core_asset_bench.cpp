// How the asset store serves a document the size of the interface document: the stored/plain
// ratio at the build tool's settings, the time of the first AssetStore::get of a fresh store (the
// one decompression, into a fresh buffer) beside a bare BrotliDecoderDecompress of the same bytes
// into a reused one, and the time of every later get (the shared bytes).
#include <core/asset_store.hpp>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDocumentBytes = 7'930'715;
constexpr std::size_t kDocumentLines = 47'582;
constexpr int kRuns = 15;

// Same settings as the build tool.
constexpr int kQuality = 11;
constexpr int kWindowBits = 24;

class Random {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint32_t state_ = 0x51A7E5u;
};

// A deterministic document of exactly kDocumentBytes in kDocumentLines LF-terminated lines:
// markup at both ends, script and style text in between, built from a vocabulary like the
// interface's (chemistry terms, DOM calls, ORCA keywords).
std::string make_document() {
  static constexpr std::array kWords = {"const",
                                        "let",
                                        "function",
                                        "return",
                                        "if",
                                        "else",
                                        "for",
                                        "await",
                                        "async",
                                        "this",
                                        "document",
                                        "element",
                                        "atoms",
                                        "bonds",
                                        "molecule",
                                        "orbital",
                                        "energy",
                                        "basis",
                                        "def2-TZVP",
                                        "B3LYP",
                                        "charge",
                                        "multiplicity",
                                        "geometry",
                                        "optimise",
                                        "frequency",
                                        "parser",
                                        "worker",
                                        "viewer",
                                        "canvas",
                                        "export",
                                        "querySelector",
                                        "addEventListener",
                                        "classList",
                                        "dataset",
                                        "textContent",
                                        "push",
                                        "map",
                                        "filter",
                                        "reduce",
                                        "length",
                                        "index",
                                        "value",
                                        "Math.sqrt",
                                        "Float64Array",
                                        "JSON.stringify",
                                        "postMessage",
                                        "xyz",
                                        "coords"};
  static constexpr std::array kPunctuation = {" = ",  "(", ")", "; ",  ", ",  ".",    " + ",
                                              " => ", "[", "]", " { ", " } ", " === "};
  Random random;
  std::string text;
  text.reserve(kDocumentBytes);
  const std::string head = "<!DOCTYPE html>\n";
  const std::string tail = "</script></body></html>\n";
  text += head;
  for (std::size_t line = 1; line + 2 < kDocumentLines; ++line) {
    const std::size_t lines_left = kDocumentLines - line;  // including the tail's line
    const std::size_t budget = (kDocumentBytes - tail.size() - text.size()) / lines_left - 1;
    std::string out;
    if (line == 1) {
      out = "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QOLA</title><script>";
    }
    out.append(random.below(8) * 2, ' ');
    while (out.size() < budget) {
      out += kWords[random.below(kWords.size())];
      if (random.below(4) == 0) out += std::to_string(random.below(1000));
      out += kPunctuation[random.below(kPunctuation.size())];
    }
    out.resize(budget);
    text += out;
    text += '\n';
  }
  // The last line takes what is left, so the size is exact.
  std::string last(kDocumentBytes - tail.size() - text.size() - 1, '/');
  text += last;
  text += '\n';
  text += tail;
  return text;
}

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
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string document = make_document();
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
    const qola::core::AssetStore fresh(tables);
    sink += fresh.get("/index.html")->size();
  });
  constexpr int kGets = 1000;
  const double later_ms = median_ms([&] {
    for (int i = 0; i < kGets; ++i) sink += store.get("/index.html")->size();
  });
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
  return sink == 0 ? 1 : 0;
}
