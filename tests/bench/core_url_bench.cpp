// Parsing speed of the URL parser: parses the shared conformance inputs (or, without them, a
// built-in sample) over and over for about a second and prints URLs per second.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/url.hpp"

#ifndef QOLA_CONFORMANCE_DIR
#define QOLA_CONFORMANCE_DIR ""
#endif

namespace {

std::vector<std::string> sample_inputs() {
  return {
      "https://example.com/",
      "http://user:pass@example.com:8080/a/b/../c?x=1&y=2#frag",
      "HTTP://EXAMPLE.COM/%7Efoo/./bar",
      "https://\xE4\xBE\x8B\xE3\x81\x88.jp/path",
      "http://0x7f.1/",
      "http://[2001:db8::1]:443/",
      "file:///C|/Windows/System32",
      "mailto:someone@example.com?subject=hi",
      "sc://opaque%20host/x?y#z",
      "data:text/plain,hello world",
      "  http://example.com/\twith\nnewlines  ",
      "javascript:alert(1)",
  };
}

std::vector<std::string> conformance_inputs() {
  std::vector<std::string> inputs;
  const std::filesystem::path file =
      std::filesystem::path(QOLA_CONFORMANCE_DIR) / "urltestdata.json";
  if (std::string_view(QOLA_CONFORMANCE_DIR).empty() || !std::filesystem::exists(file)) {
    return inputs;
  }
  try {
    std::ifstream stream(file);
    for (const nlohmann::json& entry : nlohmann::json::parse(stream)) {
      if (entry.is_object() && entry.contains("base") && entry["base"].is_null()) {
        inputs.push_back(entry["input"].get<std::string>());
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "could not read %s: %s\n", file.c_str(), error.what());
    inputs.clear();
  }
  return inputs;
}

}  // namespace

int main() {
  std::vector<std::string> inputs = conformance_inputs();
  const char* source = "conformance inputs";
  if (inputs.empty()) {
    inputs = sample_inputs();
    source = "built-in sample";
  }

  using Clock = std::chrono::steady_clock;
  std::size_t parsed = 0;
  std::size_t succeeded = 0;
  std::size_t href_bytes = 0;  // keeps the work observable so it is not optimised away
  // One warm-up round loads ICU's data before timing starts.
  for (const std::string& input : inputs) (void)qola::core::url::parse(input);

  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::seconds(1)) {
    for (const std::string& input : inputs) {
      const auto url = qola::core::url::parse(input);
      if (url) {
        ++succeeded;
        href_bytes += url->href().size();
      }
    }
    parsed += inputs.size();
    elapsed = Clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf(
      "url parse (%zu %s, href included): %.0f URLs/s, %.2f us/URL (%zu parsed, %zu ok, %zu href "
      "bytes)\n",
      inputs.size(), source, parsed / seconds, seconds * 1e6 / parsed, parsed, succeeded,
      href_bytes);
  return 0;
}
