// Runs the browsers' own URL parsing cases (tests/data/urltestdata.json) through our parser. Only
// the cases with no base URL apply: the shell never resolves relative references.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/url.hpp"

namespace {

namespace url = qola::core::url;
using nlohmann::json;

// Cases whose expected answer rests on Unicode data newer than the installed ICU's, keyed by
// input, with the reason. Empty while every case passes with the ICU at hand.
const std::map<std::string, std::string>& excused_cases() {
  static const std::map<std::string, std::string> cases = {};
  return cases;
}

std::string joined_path(const url::Url& u) {
  if (u.has_opaque_path) return u.path.empty() ? std::string{} : u.path[0];
  std::string out;
  for (const std::string& segment : u.path) out += "/" + segment;
  return out;
}

// The getters a browser exposes, built from our record, so a wrong split between components is
// caught even when the joined text happens to come out right.
std::map<std::string, std::string> components(const url::Url& u) {
  return {
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"hostname", std::string(u.host_or_empty())},
      {"port", u.port ? std::to_string(*u.port) : std::string{}},
      {"pathname", joined_path(u)},
      {"search", u.query && !u.query->empty() ? "?" + *u.query : std::string{}},
      {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : std::string{}},
  };
}

TEST(UrlConformance, CasesWithoutBaseGiveTheExpectedHrefOrFailure) {
  // The data is part of the repository: without it the test has nothing to stand on.
  const std::filesystem::path file = std::filesystem::path(QOLA_TEST_DATA_DIR) / "urltestdata.json";
  std::ifstream stream(file);
  ASSERT_TRUE(stream) << "cannot read the URL conformance data at " << file;
  const json cases = json::parse(stream, nullptr, false);
  ASSERT_TRUE(cases.is_array()) << file << " is not a JSON array of cases";

  int checked = 0;
  int excused = 0;
  for (const json& entry : cases) {
    if (!entry.is_object() || !entry.contains("base") || !entry["base"].is_null()) continue;
    const std::string input = entry["input"].get<std::string>();
    if (excused_cases().count(input) != 0) {
      ++excused;
      continue;
    }
    ++checked;
    const std::optional<url::Url> parsed = url::parse(input);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value())
          << "input " << json(input).dump() << " should fail, parsed as " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "input " << json(input).dump() << " failed, expected "
                    << entry["href"].get<std::string>();
      continue;
    }
    EXPECT_EQ(parsed->href(), entry["href"].get<std::string>()) << "input " << json(input).dump();
    for (const auto& [name, value] : components(*parsed)) {
      if (!entry.contains(name)) continue;
      EXPECT_EQ(value, entry[name].get<std::string>())
          << name << " of input " << json(input).dump();
    }
  }
  // Guards against a data file that silently stopped matching our filter.
  EXPECT_GT(checked, 500);
  RecordProperty("checked", checked);
  RecordProperty("excused", excused);
}

}  // namespace
