#include "core/arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {
namespace {

// What a member of the fake argument object holds.
struct FakeMember {
  ValueKind kind;
  bool boolean = false;
  double number = 0;
  std::string text;
};

FakeMember str(std::string text) {
  return {ValueKind::String, false, 0, std::move(text)};
}
FakeMember num(double number) {
  const ArgumentValue value = number_value(number);
  return {value.kind, false, number, {}};
}
FakeMember boolean(bool b) {
  return {ValueKind::Boolean, b, 0, {}};
}
FakeMember of(ValueKind kind) {
  return {kind, false, 0, {}};
}

enum class Shape { Object, NotObject, Bytes };

// A payload as the engine side would present it; remembers which keys were asked for.
class FakePayload : public Payload {
 public:
  FakePayload(Shape shape, std::map<std::string, FakeMember> members)
      : shape_(shape), members_(std::move(members)) {}

  bool is_bytes() const override { return shape_ == Shape::Bytes; }
  bool is_object() const override { return shape_ == Shape::Object; }
  ArgumentValue member(std::string_view key) const override {
    asked.emplace_back(key);
    ArgumentValue value;
    const auto found = members_.find(std::string(key));
    if (found == members_.end()) return value;
    value.kind = found->second.kind;
    value.boolean = found->second.boolean;
    value.number = found->second.number;
    if (value.kind == ValueKind::String) value.text = OwnedText(found->second.text);
    return value;
  }

  mutable std::vector<std::string> asked;

 private:
  Shape shape_;
  std::map<std::string, FakeMember> members_;
};

std::vector<std::string> texts_of(const std::vector<OwnedText>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.emplace_back(t.view());
  return out;
}

constexpr std::string_view kSaveMissingData =
    "invalid args `dataBase64` for command `save_export`: command save_export missing required key "
    "dataBase64";
constexpr std::string_view kSaveMissingName =
    "invalid args `name` for command `save_export`: command save_export missing required key name";

std::string save_name_type_error(std::string_view found) {
  return "invalid args `name` for command `save_export`: invalid type: " + std::string(found) +
         ", expected a string";
}

struct SaveCase {
  const char* what;
  Shape shape;
  std::map<std::string, FakeMember> members;
  std::string error;                  // empty: success
  std::vector<std::string> expected;  // the texts on success
};

TEST(ReadStringArguments, SaveExport) {
  const SaveCase cases[] = {
      {"both present",
       Shape::Object,
       {{"name", str("a.csv")}, {"dataBase64", str("AQ==")}},
       "",
       {"a.csv", "AQ=="}},
      {"empty texts", Shape::Object, {{"name", str("")}, {"dataBase64", str("")}}, "", {"", ""}},
      {"extra keys ignored",
       Shape::Object,
       {{"name", str("n")},
        {"dataBase64", str("d")},
        {"extra", num(5)},
        {"Name", of(ValueKind::Map)}},
       "",
       {"n", "d"}},
      {"dataBase64 missing",
       Shape::Object,
       {{"name", str("a.csv")}},
       std::string(kSaveMissingData),
       {}},
      {"dataBase64 undefined",
       Shape::Object,
       {{"name", str("a")}, {"dataBase64", of(ValueKind::Undefined)}},
       std::string(kSaveMissingData),
       {}},
      {"all missing", Shape::Object, {}, std::string(kSaveMissingName), {}},
      {"keys are case-sensitive",
       Shape::Object,
       {{"Name", str("a")}, {"database64", str("b")}},
       std::string(kSaveMissingName),
       {}},
      {"number for name, data missing: name reported",
       Shape::Object,
       {{"name", num(5)}},
       save_name_type_error("integer `5`"),
       {}},
      {"null is a wrong kind, not missing",
       Shape::Object,
       {{"name", of(ValueKind::Null)}, {"dataBase64", str("")}},
       save_name_type_error("null"),
       {}},
      {"true",
       Shape::Object,
       {{"name", boolean(true)}},
       save_name_type_error("boolean `true`"),
       {}},
      {"false",
       Shape::Object,
       {{"name", boolean(false)}},
       save_name_type_error("boolean `false`"),
       {}},
      {"negative integer",
       Shape::Object,
       {{"name", num(-42)}},
       save_name_type_error("integer `-42`"),
       {}},
      {"float",
       Shape::Object,
       {{"name", num(1.5)}},
       save_name_type_error("floating point `1.5`"),
       {}},
      {"array",
       Shape::Object,
       {{"name", of(ValueKind::Sequence)}},
       save_name_type_error("sequence"),
       {}},
      {"object", Shape::Object, {{"name", of(ValueKind::Map)}}, save_name_type_error("map"), {}},
      {"wrong kind for data",
       Shape::Object,
       {{"name", str("a")}, {"dataBase64", of(ValueKind::Sequence)}},
       "invalid args `dataBase64` for command `save_export`: invalid type: sequence, expected a "
       "string",
       {}},
      {"payload not an object",
       Shape::NotObject,
       {{"name", str("a")}},
       std::string(kSaveMissingName),
       {}},
      {"bytes payload",
       Shape::Bytes,
       {{"name", str("a")}, {"dataBase64", str("b")}},
       "invalid args `name` for command `save_export`: command save_export expected a value for "
       "key "
       "name but the IPC call used a bytes payload",
       {}},
  };
  for (const auto& c : cases) {
    const FakePayload payload(c.shape, c.members);
    const auto result = read_string_arguments(kSaveExportCommand, kSaveExportKeys, payload);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      EXPECT_EQ(texts_of(result.value()), c.expected) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(ReadStringArguments, OpenExternal) {
  const FakePayload ok(Shape::Object, {{"url", str("https://example.org/")}});
  const auto read = read_string_arguments(kOpenExternalCommand, kOpenExternalKeys, ok);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(texts_of(read.value()), std::vector<std::string>{"https://example.org/"});

  const FakePayload missing(Shape::Object, {{"href", str("https://example.org/")}});
  const auto failed = read_string_arguments(kOpenExternalCommand, kOpenExternalKeys, missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            "invalid args `url` for command `open_external`: command open_external missing "
            "required key url");
}

TEST(ReadStringArguments, FirstFailingKeyEndsTheReading) {
  const FakePayload payload(Shape::Object, {{"name", num(5)}, {"dataBase64", str("AQ==")}});
  EXPECT_FALSE(read_string_arguments(kSaveExportCommand, kSaveExportKeys, payload).has_value());
  EXPECT_EQ(payload.asked, std::vector<std::string>{"name"});
}

TEST(ReadStringArguments, LoneSurrogatesBecomeReplacementCharacters) {
  const FakePayload payload(Shape::Object, {{"name", str("a\xed\xa0\x80"
                                                         "b.csv")},
                                            {"dataBase64", str("AQ==")}});
  const auto result = read_string_arguments(kSaveExportCommand, kSaveExportKeys, payload);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(texts_of(result.value()),
            (std::vector<std::string>{"a\ufffd\ufffd\ufffdb.csv", "AQ=="}));
}

// A payload whose one string member lives in a foreign buffer, like the engine's.
class ForeignPayload : public Payload {
 public:
  explicit ForeignPayload(std::string text) : buffer_(std::move(text)) {}
  bool is_bytes() const override { return false; }
  bool is_object() const override { return true; }
  ArgumentValue member(std::string_view key) const override {
    ArgumentValue value;
    if (key != "url") return value;
    value.kind = ValueKind::String;
    value.text = OwnedText(buffer_.data(), buffer_.size(), [this] { ++releases; });
    return value;
  }
  const std::string& buffer() const { return buffer_; }
  mutable int releases = 0;

 private:
  std::string buffer_;
};

TEST(ReadStringArguments, WellFormedForeignTextIsKeptNotCopied) {
  const ForeignPayload payload("https://example.org/");
  {
    const auto result = read_string_arguments(kOpenExternalCommand, kOpenExternalKeys, payload);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value()[0].view().data(), payload.buffer().data());
    EXPECT_EQ(payload.releases, 0);
  }
  EXPECT_EQ(payload.releases, 1);
}

TEST(ReadStringArguments, IllFormedForeignTextIsReleasedOnceRepaired) {
  const ForeignPayload payload("https://example.org/\xed\xb0\x80");
  const auto result = read_string_arguments(kOpenExternalCommand, kOpenExternalKeys, payload);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(payload.releases, 1);
  EXPECT_EQ(result.value()[0].view(), "https://example.org/\ufffd\ufffd\ufffd");
}

TEST(OwnedText, ReleasesItsForeignBufferExactlyOnce) {
  const char buffer[] = "engine text";
  int releases = 0;
  {
    OwnedText first(buffer, 6, [&] { ++releases; });
    EXPECT_EQ(first.view(), "engine");
    OwnedText second(std::move(first));
    EXPECT_EQ(first.view(), "");
    EXPECT_EQ(second.view(), "engine");
    EXPECT_EQ(releases, 0);

    OwnedText third(std::string("own"));
    third = std::move(second);
    EXPECT_EQ(third.view(), "engine");
    EXPECT_EQ(releases, 0);

    third = OwnedText(std::string("replacement"));  // gives the engine's buffer back
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(third.view(), "replacement");
  }
  EXPECT_EQ(releases, 1);

  OwnedText text(buffer, sizeof buffer - 1, [&] { ++releases; });
  text.reset();
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(text.view(), "");
  text.reset();
  EXPECT_EQ(releases, 2);
}

TEST(OwnedText, OwnedStringSurvivesMoves) {
  // Short strings live inside the object: the view must follow the move.
  OwnedText a(std::string("short"));
  OwnedText b(std::move(a));
  EXPECT_EQ(b.view(), "short");
  OwnedText c;
  c = std::move(b);
  EXPECT_EQ(c.view(), "short");
}

struct NumberCase {
  double number;
  ValueKind kind;
  std::string_view described;
};

TEST(DescribeFound, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {5, ValueKind::Integer, "integer `5`"},
      {0, ValueKind::Integer, "integer `0`"},
      {-0.0, ValueKind::Integer, "integer `0`"},
      {-42, ValueKind::Integer, "integer `-42`"},
      {9007199254740992.0, ValueKind::Integer, "integer `9007199254740992`"},
      {-9007199254740992.0, ValueKind::Integer, "integer `-9007199254740992`"},
      {9007199254740994.0, ValueKind::Float, "floating point `9007199254740994.0`"},
      {1.5, ValueKind::Float, "floating point `1.5`"},
      {-0.25, ValueKind::Float, "floating point `-0.25`"},
      {0.1, ValueKind::Float, "floating point `0.1`"},
      {1.0 / 3, ValueKind::Float, "floating point `0.3333333333333333`"},
      {1e21, ValueKind::Float, "floating point `1000000000000000000000.0`"},
      {1e-7, ValueKind::Float, "floating point `0.0000001`"},
      {inf, ValueKind::Float, "floating point `inf`"},
      {-inf, ValueKind::Float, "floating point `-inf`"},
      {std::nan(""), ValueKind::Float, "floating point `NaN`"},
  };
  for (const auto& c : cases) {
    const ArgumentValue value = number_value(c.number);
    EXPECT_EQ(value.kind, c.kind) << c.number;
    EXPECT_EQ(describe_found(value), c.described) << c.number;
  }
}

TEST(DescribeFound, OtherKinds) {
  ArgumentValue value;
  EXPECT_EQ(describe_found(value), "unit value");
  value.kind = ValueKind::Null;
  EXPECT_EQ(describe_found(value), "null");
  value.kind = ValueKind::Boolean;
  value.boolean = true;
  EXPECT_EQ(describe_found(value), "boolean `true`");
  value.kind = ValueKind::Sequence;
  EXPECT_EQ(describe_found(value), "sequence");
  value.kind = ValueKind::Map;
  EXPECT_EQ(describe_found(value), "map");
  value.kind = ValueKind::Bytes;
  EXPECT_EQ(describe_found(value), "byte array");
  value.kind = ValueKind::String;
  value.text = OwnedText(std::string("x"));
  EXPECT_EQ(describe_found(value), "string \"x\"");
  // An Integer built by hand outside the exact range is not converted blindly.
  value = ArgumentValue{ValueKind::Integer, false, 1e300, OwnedText()};
  EXPECT_EQ(describe_found(value).rfind("floating point `1", 0), 0u);
}

}  // namespace
}  // namespace qola::core
