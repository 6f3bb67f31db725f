// Parsing speed of the URL parser: parses the inputs of the URL conformance data
// (tests/data/urltestdata.json) over and over for about a second and prints URLs per second.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/url.hpp"

namespace {

// The inputs of the cases without a base URL, or nothing when the data cannot be read.
std::vector<std::string> conformance_inputs(const std::filesystem::path& file) {
  std::vector<std::string> inputs;
  std::ifstream stream(file);
  if (!stream) return inputs;
  const nlohmann::json cases = nlohmann::json::parse(stream, nullptr, false);
  if (!cases.is_array()) return inputs;
  for (const nlohmann::json& entry : cases) {
    if (entry.is_object() && entry.contains("base") && entry["base"].is_null() &&
        entry.contains("input") && entry["input"].is_string()) {
      inputs.push_back(entry["input"].get<std::string>());
    }
  }
  return inputs;
}

}  // namespace

int main() {
  const std::filesystem::path file = std::filesystem::path(QOLA_TEST_DATA_DIR) / "urltestdata.json";
  const std::vector<std::string> inputs = conformance_inputs(file);
  if (inputs.empty()) {
    std::fprintf(stderr, "FAILED: no URL inputs could be read from %s\n", file.c_str());
    return 1;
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
      "url parse (%zu conformance inputs, href included): %.0f URLs/s, %.2f us/URL (%zu parsed, "
      "%zu ok, %zu href bytes)\n",
      inputs.size(), parsed / seconds, seconds * 1e6 / parsed, parsed, succeeded, href_bytes);
  return 0;
}
