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

void PrintTo(const FinderCase& c, std::ostream* os) {
  *os << c.name;
}

class ScriptFinderTest : public testing::TestWithParam<FinderCase> {};

TEST_P(ScriptFinderTest, FindsTheTextsAParserWould) {
  const FinderCase& c = GetParam();
  const auto found = find_script_texts(c.html);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found.value(), c.texts);
  // Every text is a view into the document, not a copy.
  for (std::string_view text : found.value()) {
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
    // SVG and MathML content that the scan follows to its end, so HTML resumes after it.
    {"self_closing_svg", "<svg/><script>a</script>", {"a"}},
    {"self_closing_svg_after_attributes", "<svg viewBox='0 0 1 1' /><script>a</script>", {"a"}},
    {"self_closing_math", "<MATH/><script>a</script>", {"a"}},
    {"closed_svg", "<svg><path d=\"M0 0\"/></svg><script>a</script>", {"a"}},
    {"closed_svg_any_case", "<SVG><Path/></Svg><script>a</script>", {"a"}},
    {"svg_title_and_desc_with_text",
     "<svg><title>Close</title><desc>a cross</desc></svg><script>a</script>",
     {"a"}},
    {"svg_style_is_markup_but_harmless",
     "<svg><style>.a>b{}</style></svg><script>a</script>",
     {"a"}},
    {"nested_svg", "<svg><g><svg><g/></svg></g></svg><script>a</script>", {"a"}},
    {"end_tag_closes_what_is_inside", "<svg><g><rect></svg><script>a</script>", {"a"}},
    {"closed_math", "<math><mrow><mn>1</mn><mo>+</mo></mrow></math><script>a</script>", {"a"}},
    {"svg_then_math", "<svg><g></g></svg><math></math><script>a</script>", {"a"}},
    {"cdata_in_svg_hides_end_tag", "<svg><![CDATA[ </svg> ]]></svg><script>a</script>", {"a"}},
    {"comment_in_svg_hides_end_tag", "<svg><!-- </svg> --></svg><script>a</script>", {"a"}},
    {"cdata_outside_is_bogus_comment", "<![CDATA[ <svg> ]]><script>a</script>", {"a"}},
    {"raw_text_again_after_svg", "<svg></svg><style><script>x</script></style>", {}},
    {"svg_in_comment", "<!-- <svg> --><script>a</script>", {"a"}},
    {"svg_in_raw_text", "<style><svg></style><title><math></title><script>a</script>", {"a"}},
    {"svg_in_script_text", "<script>\"<svg>\"</script><script>b</script>", {"\"<svg>\"", "b"}},
    {"longer_names_are_html", "<svgx><mathematics><script>a</script>", {"a"}},
    {"stray_end_tags", "</svg></math><script>a</script>", {"a"}},
    {"svg_open_at_end", "<script>a</script><svg><g>", {"a"}},
    {"unfollowed_svg_without_later_script",
     "<script>a</script><svg><foreignObject><div>x</div></foreignObject></svg><p>end</p>",
     {"a"}},
    {"empty_input", "", {}},
    {"only_lt", "<", {}},
    {"start_tag_cut_off", "<script type=\"a", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptFinderTest, testing::ValuesIn(kFinderCases),
                         [](const testing::TestParamInfo<FinderCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusalCase {
  const char* name;
  std::string_view html;
  std::vector<std::string_view> says;  // parts the sentence must contain
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class ScriptFinderRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ScriptFinderRefusalTest, RefusesScriptsItCannotHashWithASentence) {
  const RefusalCase& c = GetParam();
  const auto found = find_script_texts(c.html);
  ASSERT_FALSE(found) << "found " << found.value().size() << " scripts";
  const std::string& message = found.error();
  for (std::string_view part : c.says) {
    EXPECT_NE(message.find(part), std::string::npos) << "\"" << part << "\" missing: " << message;
  }
  EXPECT_EQ(message.back(), '.') << message;
}

const RefusalCase kRefusalCases[] = {
    {"script_in_svg",
     "<p>\n<svg>\n<script>a</script></svg>",
     {"A script inside <svg> is not supported", "script at line 3", "<svg> at line 2", "SVG",
      "Move the script out of the <svg> element"}},
    {"script_in_math", "<math><script>a</script></math>", {"A script inside <math>", "MathML"}},
    {"any_case", "<SVG><SCRIPT>a</SCRIPT></SVG>", {"A script inside <svg>"}},
    {"mixed_case_math", "<MaTh><mi/><ScRiPt>a</ScRiPt>", {"A script inside <math>"}},
    {"nested_deeper", "<svg><g><svg><g><script>a</script>", {"A script inside <svg>"}},
    {"script_after_inner_svg_closed",
     "<svg><svg></svg><script>a</script></svg>",
     {"A script inside <svg>"}},
    {"self_closing_script_in_svg", "<svg><script href='a.js'/></svg>", {"A script inside <svg>"}},
    {"style_in_svg_holds_markup",
     "<svg><style><script>a</script></style></svg>",
     {"A script inside <svg>"}},
    {"cdata_does_not_end_at_gt",
     "<svg><![CDATA[ a>b </svg> ]]><script>a</script></svg>",
     {"A script inside <svg>"}},
    {"unquoted_slash_does_not_close", "<svg a=b/><script>a</script>", {"A script inside <svg>"}},
    {"html_in_foreign_object",
     "<svg><foreignObject><div></div></foreignObject></svg>\n<script>a</script>",
     {"A script after <svg> holding <div> inside <foreignObject> is not supported",
      "script at line 2", "<svg> at line 1", "<div> at line 1",
      "Move the script before the <svg> element"}},
    {"tag_in_title",
     "<svg><title><b>x</b></title></svg><script>a</script>",
     {"after <svg> holding <b> inside <title>"}},
    {"breakout_start_tag", "<svg><p>text</p></svg><script>a</script>", {"holding <p>"}},
    {"breakout_end_tag", "<svg></br></svg><script>a</script>", {"holding </br>"}},
    {"end_tag_closing_nothing_inside", "<div><svg></div><script>a</script>", {"holding </div>"}},
    {"math_token_element_with_tag",
     "<math><mi><i>x</i></mi></math><script>a</script>",
     {"after <math> holding <i> inside <mi>", "MathML"}},
    {"annotation_xml",
     "<math><annotation-xml><svg></svg></annotation-xml></math><script>a</script>",
     {"after <math> holding <svg> inside <annotation-xml>"}},
    {"later_script_anywhere_counts",
     "<svg><foreignObject><p></p></foreignObject></svg><!-- <script> -->",
     {"holding <p>"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptFinderRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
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
