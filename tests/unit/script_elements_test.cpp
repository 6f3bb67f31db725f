#include <core/script_elements.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using qola::core::find_script_texts;
using qola::core::script_text_as_parsed;

struct FinderCase {
  const char* name;
  std::string_view html;
  std::vector<std::string_view> texts;
};

class ScriptFinderTest : public testing::TestWithParam<FinderCase> {};

TEST_P(ScriptFinderTest, FindsTheTextsAParserWould) {
  const FinderCase& c = GetParam();
  const std::vector<std::string_view> found = find_script_texts(c.html);
  EXPECT_EQ(found, c.texts);
  // Every text is a view into the document, not a copy.
  for (std::string_view text : found) {
    EXPECT_GE(text.data(), c.html.data());
    EXPECT_LE(text.data() + text.size(), c.html.data() + c.html.size());
  }
}

const FinderCase kFinderCases[] = {
    {"plain", "<script>a()</script>", {"a()"}},
    {"upper_case_tags", "<SCRIPT>a()</SCRIPT>", {"a()"}},
    {"mixed_case_end", "<Script>a()</sCrIpT>", {"a()"}},
    {"empty_loader", "<script src=\"desktop-bridge.js\" defer></script>", {""}},
    {"in_document_order", "<script>1</script><p>x</p><script>2</script>", {"1", "2"}},
    {"double_quoted_gt", "<script data-x=\"a>b\">t</script>", {"t"}},
    {"single_quoted_gt", "<script data-x='a>b'>t</script>", {"t"}},
    {"quote_of_other_kind_inside", "<script a=\"it's\" b='say \"hi\"'>t</script>", {"t"}},
    {"unquoted_attribute", "<script type=module id=x>t</script>", {"t"}},
    {"unquoted_value_ends_at_gt", "<script a=b>c>t</script>", {"c>t"}},
    {"attributes_any_order", "<script defer type=\"text/javascript\" id='a'>t</script>", {"t"}},
    {"quote_in_attribute_name_does_not_quote", "<script a\"b>t</script>", {"t"}},
    {"equals_starts_a_name", "<script =\">\">t</script>", {"\">t"}},
    {"self_closing_still_opens", "<script/>t</script>", {"t"}},
    {"not_a_script_tag", "<scriptx>a</scriptx><script-y>b</script-y>", {}},
    {"end_needs_delimiter", "<script>a</scripts>b</script>", {"a</scripts>b"}},
    {"end_with_space", "<script>a</script >", {"a"}},
    {"end_with_slash", "<script>a</script/>", {"a"}},
    {"end_with_newline", "<script>a</script\n>", {"a"}},
    {"end_tag_attributes_skipped", "<script>a</script x='>'><script>b</script>", {"a", "b"}},
    {"unterminated_runs_to_end", "<script>a</scrip", {"a</scrip"}},
    {"end_at_very_end_is_no_end", "<script>a</script", {"a</script"}},
    {"script_in_comment", "<!-- <script>x</script> --><script>y</script>", {"y"}},
    {"comment_with_dash_runs", "<!-- a --- <script>x</script> ---><script>y</script>", {"y"}},
    {"comment_bang_end", "<!-- <script>x</script> --!><script>y</script>", {"y"}},
    {"abrupt_comments", "<!--><script>a</script><!---><script>b</script>", {"a", "b"}},
    {"unterminated_comment", "<!-- <script>x</script>", {}},
    {"doctype_and_bogus_comment", "<!DOCTYPE html><?xml x?><!x><script>a</script>", {"a"}},
    {"bogus_end_tag", "</ <script>x</script>>", {}},
    {"empty_end_tag", "</><script>a</script>", {"a"}},
    {"lone_less_than", "a < b <3 <script>a</script>", {"a"}},
    {"style_is_raw_text", "<style>/* <script>x</script> */</style><script>y</script>", {"y"}},
    {"title_is_text", "<title><script>x</script></title><script>y</script>", {"y"}},
    {"textarea_is_text", "<textarea><script>x</script></TEXTAREA ><script>y</script>", {"y"}},
    {"noscript_is_text", "<noscript><script>x</script></noscript><script>y</script>", {"y"}},
    {"plaintext_ends_markup", "<plaintext><script>x</script>", {}},
    {"raw_text_end_needs_delimiter", "<style></styles><script>x</script></style>", {}},
    {"escaped_comment_inside_script", "<script><!-- a --></script>", {"<!-- a -->"}},
    {"escaped_section_still_ends", "<script><!-- a </script> -->", {"<!-- a "}},
    {"double_escaped_keeps_going",
     "<script><!--<script>x</script>--></script><script>y</script>",
     {"<!--<script>x</script>-->", "y"}},
    {"double_escape_closed_by_dashes", "<script><!--<script>x--></script>", {"<!--<script>x-->"}},
    {"double_escape_needs_exact_name", "<script><!--<scripts></script>", {"<!--<scripts>"}},
    {"escape_left_by_arrow", "<script><!-- --><script></script>", {"<!-- --><script>"}},
    {"scripts_inside_template", "<template><script>a</script></template>", {"a"}},
    {"multibyte_text", "<script>\"ä → 🜁\"</script>", {"\"ä → 🜁\""}},
    {"empty_input", "", {}},
    {"only_lt", "<", {}},
    {"start_tag_cut_off", "<script type=\"a", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptFinderTest, testing::ValuesIn(kFinderCases),
                         [](const testing::TestParamInfo<FinderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ScriptTextAsParsed, NormalisesLineBreaksAndNul) {
  EXPECT_EQ(script_text_as_parsed("a\r\nb\rc\n"), "a\nb\nc\n");
  EXPECT_EQ(script_text_as_parsed(std::string_view("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(script_text_as_parsed("\r"), "\n");
  EXPECT_EQ(script_text_as_parsed("plain text"), "plain text");
}

}  // namespace
