/*
 * Pins down how IniDocument reads, reprints and rewrites INI text. parse turns a string into a
 * document, value, values and rawValue look entries up, text gives the bytes back, and setEntries
 * or setEntry change them. Each reading rule is run through both the single lookup and the
 * many-key lookup, so the two cannot drift apart. The write cases parse a before text, set entries
 * in one section and compare the whole resulting text, which checks every line left alone as well
 * as the lines changed. Refused writes must throw std::invalid_argument and leave the text as
 * parsed.
 */
#include "files/ini_document.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace palisade {
namespace {

// One reading rule: the text to parse, the section and key looked up, and the value expected. An
// empty expected string stands both for an empty value and for an entry that is not found, since
// value gives an empty string in both cases.
struct ReadCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    std::string expected;
};

// Lets GoogleTest name a failing parameter by its case name instead of printing the struct's
// bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class IniReading : public testing::TestWithParam<ReadCase> {};

TEST_P(IniReading, FindsTheValueByTheReadingRules) {
    const auto& c = GetParam();
    // The document is const here, so a lookup is checked never to need a change to the parsed
    // document.
    const auto doc = IniDocument::parse(c.text);
    EXPECT_EQ(doc.value(c.section, c.key), c.expected);
    // The single-pass lookup of many keys follows the same rules.
    const auto values = doc.values(c.section, {"unrelated", c.key, c.key});
    // The unrelated key sits first and the key is asked twice, so the answer must land at the
    // key's own index and a repeated key must be answered at each place it is asked.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], c.expected);
    EXPECT_EQ(values[2], c.expected);
}

// Fifty-nine 'x' characters, the longest value a read keeps: with k59 followed by "yz" on the
// line, the read stops at k59, two characters short.
const std::string k59(59, 'x');

// Taken together, the value cases give the order of the reading steps: trim, strip one matching
// pair of quotes, keep at most 59 characters, then cut at the first ';' and trim again. So "\"ab
// ;c\"" loses its quotes before the cut and reads "ab", while a quoted k59 still reads as k59
// because the quotes are removed before the limit. first_section_counts shows that only the first
// header matching the name in any case is searched: A under a later [s] is not found.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReading,
    testing::Values(ReadCase{"plain", "[S]\r\nK=v\r\n", "S", "K", "v"},
                    ReadCase{"section_in_other_case", "[eprom data]\r\n1A=5\r\n", "EPROM Data", "1A", "5"},
                    ReadCase{"key_in_other_case", "[S]\r\na=7\r\n", "S", "A", "7"},
                    ReadCase{"key_must_match_whole", "[S]\r\n0A=1\r\n", "S", "A", ""},
                    ReadCase{"key_prefix_is_not_the_key", "[S]\r\nA=1\r\n", "S", "0A", ""},
                    ReadCase{"blanks_around_key_and_value", "[S]\r\n \t A \t=  \t5 \t \r\n", "S", "A", "5"},
                    ReadCase{"blanks_around_section_name", "  [ S ]  \r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"text_after_header_ignored", "[S] ; main\r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"double_quotes_removed_blanks_kept", "[S]\r\nA=\" 5 \"\r\n", "S", "A", " 5 "},
                    ReadCase{"single_quotes_removed", "[S]\r\nA='x'\r\n", "S", "A", "x"},
                    ReadCase{"mismatched_quotes_kept", "[S]\r\nA=\"x'\r\n", "S", "A", "\"x'"},
                    ReadCase{"lone_quote_kept", "[S]\r\nA=\"\r\n", "S", "A", "\""},
                    ReadCase{"empty_quotes_empty", "[S]\r\nA=\"\"\r\n", "S", "A", ""},
                    ReadCase{"value_limited_to_59", "[S]\r\nA=" + k59 + "yz\r\n", "S", "A", k59},
                    ReadCase{"limit_applies_after_unquoting", "[S]\r\nA=\"" + k59 + "\"\r\n", "S", "A", k59},
                    ReadCase{"comment_cut_and_trimmed", "[S]\r\n1A=3c ; note\r\n", "S", "1A", "3c"},
                    ReadCase{"comment_only_is_empty", "[S]\r\nA=;x\r\n", "S", "A", ""},
                    ReadCase{"comment_past_the_limit_not_seen", "[S]\r\nA=" + k59 + ";c\r\n", "S", "A", k59},
                    ReadCase{"comment_inside_quotes_still_cut", "[S]\r\nA=\"ab ;c\"\r\n", "S", "A", "ab"},
                    ReadCase{"value_after_first_equals", "[S]\r\nA=b=c\r\n", "S", "A", "b=c"},
                    ReadCase{"not_validated", "[S]\r\nA=zz!\r\n", "S", "A", "zz!"},
                    ReadCase{"first_entry_counts", "[S]\r\nA=1\r\nA=2\r\n", "S", "A", "1"},
                    ReadCase{"order_does_not_matter", "[S]\r\nB=2\r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"first_section_counts", "[S]\r\nB=1\r\n[s]\r\nA=2\r\n", "S", "A", ""},
                    ReadCase{"other_sections_ignored", "[T]\r\nA=9\r\n[S]\r\nB=1\r\n", "S", "A", ""},
                    ReadCase{"entries_before_any_section_ignored", "A=9\r\n[S]\r\n", "S", "A", ""},
                    ReadCase{"comment_line_ignored", "[S]\r\n;A=1\r\n", "S", "A", ""},
                    // A line without "=" is the entry, with an empty value, where it comes first.
                    ReadCase{"line_without_equals_comes_first", "[S]\r\nA\r\nA=4\r\n", "S", "A", ""},
                    ReadCase{"line_without_equals_comes_later", "[S]\r\nA=4\r\n a \r\n", "S", "A", "4"},
                    ReadCase{"line_without_equals_whole_line_is_key", "[S]\r\nA B\r\nA=4\r\n", "S", "A", "4"},
                    // Blanks are what the platform trims: form feed, vertical tab, end-of-file mark too.
                    ReadCase{"form_feed_after_value", "[S]\r\nA=12\f\r\n", "S", "A", "12"},
                    ReadCase{"vertical_tab_after_value", "[S]\r\nA=12\v\r\n", "S", "A", "12"},
                    ReadCase{"end_of_file_mark_after_value", "[S]\r\nA=12\x1A", "S", "A", "12"},
                    ReadCase{"end_of_file_mark_on_its_own_line", "[S]\r\nA=12\r\n\x1A", "S", "A", "12"},
                    ReadCase{"blanks_inside_value_before_comment", "[S]\r\nA=12\f;c\r\n", "S", "A", "12"},
                    ReadCase{"key_after_vertical_tab", "[S]\r\n\vA=5\r\n", "S", "A", "5"},
                    ReadCase{"key_between_form_feeds", "[S]\r\n\fA\f=\f5\r\n", "S", "A", "5"},
                    ReadCase{"header_between_blanks", "\v[S]\x1A\f\r\nA=1\r\n", "S", "A", "1"},
                    // A header's name ends at the last "]" on the line.
                    ReadCase{"bracket_in_header_comment", "[S] ; see [x]\r\nA=1\r\n", "S", "A", ""},
                    ReadCase{"name_up_to_last_bracket", "[S] ; see [x]\r\nA=1\r\n", "S] ; see [x", "A", "1"},
                    ReadCase{"bracket_comment_then_real_section", "[S] ; see [x]\r\nA=1\r\n[S]\r\nA=2\r\n",
                             "S", "A", "2"},
                    ReadCase{"blank_lines_ignored", "\r\n[S]\r\n\r\n  \r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"empty_value", "[S]\r\nA=\r\n", "S", "A", ""},
                    ReadCase{"blank_value", "[S]\r\nA=   \r\n", "S", "A", ""},
                    ReadCase{"missing_section", "[T]\r\nA=1\r\n", "S", "A", ""},
                    ReadCase{"header_without_bracket_is_no_header", "[S]\r\n[T\r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"lf_line_ends", "[S]\nA=1\nB=2\n", "S", "B", "2"},
                    ReadCase{"cr_line_ends", "[S]\rA=1\rB=2\r", "S", "B", "2"},
                    ReadCase{"no_final_line_end", "[S]\r\nA=1", "S", "A", "1"},
                    ReadCase{"byte_order_mark", "\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", "1"},
                    ReadCase{"empty_text", "", "S", "A", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// rawValue trims and strips quotes like value but keeps the ';' and what follows it, so " 'x ; y'
// " reads raw as "x ; y" and as value "x". An empty value and a missing key both give an empty raw
// value, and hasSection matches names in any case.
TEST(IniDocumentRawValue, KeepsTheCommentThatValueCutsOff) {
    const auto doc = IniDocument::parse("[S]\r\nA= 'x ; y' \r\nB=\r\n");
    EXPECT_EQ(doc.rawValue("S", "A"), "x ; y");
    EXPECT_EQ(doc.value("S", "A"), "x");
    EXPECT_EQ(doc.rawValue("S", "B"), "");
    EXPECT_EQ(doc.rawValue("S", "C"), "");
    EXPECT_TRUE(doc.hasSection("s"));
    EXPECT_FALSE(doc.hasSection("T"));
}

// Parsing keeps every byte, including a byte order mark, lines that are neither header nor entry,
// mixed line ends and a missing final line end, so text() on an untouched document returns exactly
// its input, the empty string included.
TEST(IniDocumentText, GivesBackEveryByteItWasParsedFrom) {
    for (const std::string& text :
         {std::string(), std::string("\r\n"), std::string("[S]\r\nA=1"), std::string("a\nb\rc\r\nd\n\r"),
          std::string("\xEF\xBB\xBF[S]\r\n  junk line \t\r\n;c\r\n\r\n\r\n"), std::string("\r\r\n\n")}) {
        EXPECT_EQ(IniDocument::parse(text).text(), text);
    }
}

// before is parsed, entries are set in section, and after is the whole text expected once they are
// written.
struct WriteCase {
    const char* name;
    std::string before;
    std::string section;
    IniDocument::Entries entries;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class IniWriting : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWriting, ChangesOnlyTheLinesOfTheEntriesItSets) {
    const auto& c = GetParam();
    auto doc = IniDocument::parse(c.before);
    doc.setEntries(c.section, c.entries);
    EXPECT_EQ(doc.text(), c.after);
}

// An entry that is set is rewritten in place as key=value, keeping the key's spelling and its own
// line end but dropping its blanks and comment. It is left untouched only when its raw value
// already equals the new one, which is why "12 ; c" is rewritten to 12. Missing keys go after the
// section's last non-blank line, comment lines included, so the blank lines stay in front of the
// next header. A key given twice is written once, with the later value and spelling, as
// same_key_twice_in_a_new_section shows with a=2.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWriting,
    testing::Values(
        WriteCase{"new_text", "", "S", {{"K", "V"}, {"L", ""}}, "[S]\r\nK=V\r\nL=\r\n"},
        WriteCase{"present_entry_on_its_own_line",
                  "; top\r\n[S]\r\nA=1\r\n  b = 2 ; old \r\nC=3\r\n\r\n[T]\r\nb=9\r\n",
                  "S",
                  {{"B", "5"}},
                  "; top\r\n[S]\r\nA=1\r\nb=5\r\nC=3\r\n\r\n[T]\r\nb=9\r\n"},
        // An entry that already holds the value keeps its line, blanks and spelling included.
        WriteCase{
            "unchanged_entry_untouched", "[S]\r\n a = 12 \r\n", "S", {{"A", "12"}}, "[S]\r\n a = 12 \r\n"},
        WriteCase{
            "changed_entry_keeps_key_spelling", "[S]\r\n a = 12 \r\n", "S", {{"A", "13"}}, "[S]\r\na=13\r\n"},
        // The platform knows no comments inside a value: "12 ; c" is not the value 12.
        WriteCase{"value_with_comment_is_another_value",
                  "[S]\r\nA=12 ; c\r\n",
                  "S",
                  {{"A", "12"}},
                  "[S]\r\nA=12\r\n"},
        WriteCase{"line_without_equals_that_comes_first",
                  "[S]\r\n1a\r\n1A=22\r\n",
                  "S",
                  {{"1A", "33"}},
                  "[S]\r\n1a=33\r\n1A=22\r\n"},
        WriteCase{"key_after_vertical_tab", "[S]\r\n\vA=1\r\n", "S", {{"A", "2"}}, "[S]\r\nA=2\r\n"},
        WriteCase{"header_with_bracket_in_comment_is_another_section",
                  "[S] ; see [x]\r\nA=1\r\n",
                  "S",
                  {{"A", "2"}},
                  "[S] ; see [x]\r\nA=1\r\n[S]\r\nA=2\r\n"},
        // Added lines end as the text's lines do.
        WriteCase{"lf_only_text", "[S]\nA=1\n", "S", {{"B", "2"}}, "[S]\nA=1\nB=2\n"},
        WriteCase{"cr_only_text", "[S]\rA=1\r", "S", {{"B", "2"}}, "[S]\rA=1\rB=2\r"},
        WriteCase{"lf_only_text_new_section", "[T]\nX=1", "S", {{"A", "1"}}, "[T]\nX=1\n[S]\nA=1\n"},
        WriteCase{"cr_only_text_new_section", "[T]\rX=1\r", "S", {{"A", "1"}}, "[T]\rX=1\r[S]\rA=1\r"},
        WriteCase{"first_line_end_decides", "[S]\nA=1\r\n", "S", {{"B", "2"}}, "[S]\nA=1\r\nB=2\n"},
        WriteCase{"end_of_file_mark_stays_last",
                  "[S]\r\nA=1\r\n\x1A",
                  "S",
                  {{"B", "2"}},
                  "[S]\r\nA=1\r\nB=2\r\n\x1A"},
        WriteCase{"missing_entry_after_last_filled_line_of_its_section",
                  "[S]\r\nA=1\r\n;end of S\r\n\r\n  \r\n[T]\r\nX=1\r\n",
                  "S",
                  {{"B", "2"}, {"C", "3"}},
                  "[S]\r\nA=1\r\n;end of S\r\nB=2\r\nC=3\r\n\r\n  \r\n[T]\r\nX=1\r\n"},
        WriteCase{
            "missing_entry_in_empty_section", "[S]\r\n[T]\r\n", "S", {{"A", "1"}}, "[S]\r\nA=1\r\n[T]\r\n"},
        WriteCase{"missing_entry_in_last_section_without_final_line_end",
                  "[S]\r\nA=1",
                  "S",
                  {{"B", "2"}},
                  "[S]\r\nA=1\r\nB=2\r\n"},
        WriteCase{"missing_section_at_end",
                  "[T]\r\nX=1\r\n\r\n",
                  "S",
                  {{"A", "1"}},
                  "[T]\r\nX=1\r\n\r\n[S]\r\nA=1\r\n"},
        WriteCase{"missing_section_after_unterminated_line",
                  "[T]\r\nX=1",
                  "S",
                  {{"A", "1"}},
                  "[T]\r\nX=1\r\n[S]\r\nA=1\r\n"},
        WriteCase{
            "replaced_line_keeps_its_own_line_end", "[S]\nA=1\nB=2\n", "s", {{"A", "7"}}, "[S]\nA=7\nB=2\n"},
        WriteCase{"replaced_last_line_stays_unterminated", "[S]\r\nA=1", "S", {{"A", "2"}}, "[S]\r\nA=2"},
        WriteCase{"only_first_of_duplicate_keys",
                  "[S]\r\nA=1\r\na=2\r\n",
                  "S",
                  {{"A", "3"}},
                  "[S]\r\nA=3\r\na=2\r\n"},
        WriteCase{"only_first_of_duplicate_sections",
                  "[S]\r\nA=1\r\n[S]\r\nB=2\r\n",
                  "S",
                  {{"B", "3"}},
                  "[S]\r\nA=1\r\nB=3\r\n[S]\r\nB=2\r\n"},
        WriteCase{"entries_before_any_section_untouched",
                  "A=1\r\n[S]\r\n",
                  "S",
                  {{"A", "2"}},
                  "A=1\r\n[S]\r\nA=2\r\n"},
        WriteCase{"comment_line_is_no_entry", "[S]\r\n;A=1\r\n", "S", {{"A", "2"}}, "[S]\r\n;A=1\r\nA=2\r\n"},
        WriteCase{"same_key_twice_in_a_new_section", "", "S", {{"A", "1"}, {"a", "2"}}, "[S]\r\na=2\r\n"},
        WriteCase{"same_missing_key_twice", "[S]\r\n", "S", {{"A", "1"}, {"A", "2"}}, "[S]\r\nA=2\r\n"},
        WriteCase{"byte_order_mark_kept",
                  "\xEF\xBB\xBF[S]\r\nA=1\r\n",
                  "S",
                  {{"A", "2"}},
                  "\xEF\xBB\xBF[S]\r\nA=2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bad section, key or value, once written, would read back as something else: a line break or
// NUL in a value; a ']', a line break or a leading blank in a section name; an empty key; a key
// holding '=', starting with ';' or '[', or ending in a blank.
TEST(IniWritingRefuses, WhatCouldNotBeReadBackAsWritten) {
    struct Bad {
        std::string section, key, value;
    };
    for (const auto& bad :
         {Bad{"S", "A", "1\r\n[T]"}, Bad{"S", "A", "x\ny"}, Bad{"S", "A", std::string("a\0b", 3)},
          Bad{"S]", "A", "1"}, Bad{"S\n", "A", "1"}, Bad{" S", "A", "1"}, Bad{"S", "", "1"},
          Bad{"S", "A=B", "1"}, Bad{"S", ";A", "1"}, Bad{"S", "[A", "1"}, Bad{"S", "A ", "1"}}) {
        // A fresh document for each attempt, so one refused write cannot affect the next.
        auto doc = IniDocument::parse("[S]\r\nA=0\r\n");
        EXPECT_THROW(doc.setEntry(bad.section, bad.key, bad.value), std::invalid_argument)
            << bad.section << "/" << bad.key;
        // The unchanged text shows the throw comes before any line is touched.
        EXPECT_EQ(doc.text(), "[S]\r\nA=0\r\n");
    }
}

// [s] in the text and "S" given to setEntries are the same section, so A, B and C join old under
// [s] rather than under a second header, while T is new and is added at the end. All five are then
// found by names in other case.
TEST(IniWritingThenReading, GivesBackWhatWasSet) {
    auto doc = IniDocument::parse("[s]\r\nold=1\r\n");
    doc.setEntries("S", {{"A", "3c"}, {"B", ""}, {"C", "x y"}});
    doc.setEntry("T", "Name", "Palisade");
    EXPECT_EQ(doc.value("S", "a"), "3c");
    EXPECT_EQ(doc.value("S", "B"), "");
    EXPECT_EQ(doc.value("S", "C"), "x y");
    EXPECT_EQ(doc.value("S", "old"), "1");
    EXPECT_EQ(doc.value("t", "NAME"), "Palisade");
}

} // namespace
} // namespace palisade
