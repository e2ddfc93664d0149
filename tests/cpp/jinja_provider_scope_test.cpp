/*
 * Tests the provider-scope stage that shields block scalars of provider-templated resources from
 * Jinja. line_table records each line's offsets, indentation, tabs, blanks and comments;
 * sequence_indent and mapping_key read dashes and keys on one line; provider_templated_packages
 * takes the package list from runtime.options in the text or from an environment value that
 * replaces it. mask_provider_templated_regions swaps each listed resource's block body for a
 * marker line of NUL, PT:, index and NUL at the body's indentation, saving the body as a region,
 * and restore_provider_templated_regions puts the bodies back after rendering, refusing markers
 * that were moved, malformed or name no region. source_line_number maps lines of the masked text
 * back to source lines for diagnostics.
 */
#include "core/jinja/provider_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlor::jinja {
namespace {

using Packages = std::vector<std::string>;

// Builds the marker line the masker writes, without its newline: marker(0, 8) is eight spaces,
// then NUL, PT:, 0 and NUL.
std::string marker(size_t index, size_t indent) {
  std::string m(indent, ' ');
  m += std::string_view("\0PT:", 4);
  m += std::to_string(index);
  m += '\0';
  return m;
}

TEST(ProviderScopeLines, TableRecordsIndentationTabsBlanksAndComments) {
  auto lines = line_table("a: 1\r\n  \t# c\n\t x\n   \n  - b");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].content_length, 4u);
  EXPECT_EQ(lines[0].full_length, 6u);
  EXPECT_EQ(lines[1].indentation, 2u);
  EXPECT_TRUE(lines[1].tab_after_indentation);
  EXPECT_TRUE(lines[1].comment);
  EXPECT_TRUE(lines[2].tab_after_indentation);
  EXPECT_TRUE(lines[3].blank);
  EXPECT_FALSE(lines[3].tab_after_indentation);
  EXPECT_EQ(lines[4].start, 21u);
  EXPECT_EQ(lines[4].content_length, 5u);
  // An empty text has no lines, and a final newline does not open an empty last line.
  EXPECT_TRUE(line_table("").empty());
  EXPECT_EQ(line_table("x\n").size(), 1u);
}

TEST(ProviderScopeLines, SequenceIndentAndMappingKey) {
  // Two dashes are counted and position 8 is where key begins; a lone dash ends at the line's end,
  // position 3, and a dash followed by a letter is no sequence indicator.
  EXPECT_EQ(sequence_indent("  - -   key: v").position, 8u);
  EXPECT_EQ(sequence_indent("  - -   key: v").count, 2u);
  EXPECT_EQ(sequence_indent("  -").position, 3u);
  EXPECT_EQ(sequence_indent("  -").count, 1u);
  EXPECT_EQ(sequence_indent("-x").count, 0u);

  // value_start is the byte just after the colon, 8 here, not the first byte of the value; the key
  // drops the space before the colon.
  auto k = mapping_key("  name : value", 2);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key, "name");
  EXPECT_EQ(k->value_start, 8u);
  // Quoted keys keep their quotes and may hold a colon, a doubled single quote or an escaped
  // double quote; a tab after the colon also ends the key.
  k = mapping_key("'a: b''s': c", 0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key, "'a: b''s'");
  k = mapping_key("\"x\\\": y\":\tz", 0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key, "\"x\\\": y\"");
  EXPECT_TRUE(mapping_key("key:", 0));
  // Starting at 5, past the end of the text, finds no key, nor does a colon followed by anything
  // but a space or the line's end.
  EXPECT_FALSE(mapping_key("url: ", 5));
  EXPECT_FALSE(mapping_key("http://x", 0));
  EXPECT_FALSE(mapping_key("# k: v", 0));
  // A # after a space opens a comment, so its colon is comment text; with no space before it, # is
  // part of the key.
  EXPECT_FALSE(mapping_key("a #k: v", 0));
  EXPECT_TRUE(mapping_key("a#k: v", 0));
  EXPECT_FALSE(mapping_key("'open: v", 0));
}

TEST(ProviderScopePackages, EnvironmentValueReplacesTheTemplate) {
  const std::string text = "runtime:\n  options:\n    providerTemplatedPackages: [a]\n";
  // The value is split on commas, each item trimmed, empty items dropped; all spaces gives an
  // empty list that still replaces the text's.
  EXPECT_EQ(provider_templated_packages(text, std::string("gcp , dbt,,")), (Packages{"gcp", "dbt"}));
  EXPECT_EQ(provider_templated_packages(text, std::string("   ")), Packages{});
  // An environment value of the lone byte 0xFF is passed over, and the text's list is used as when
  // none is given.
  EXPECT_EQ(provider_templated_packages(text, std::string("\xFF")), Packages{"a"});
  EXPECT_EQ(provider_templated_packages(text, std::nullopt), Packages{"a"});
}

TEST(ProviderScopePackages, ReadsInlineAndBlockListsUnderRuntimeOptions) {
  // A leading byte-order mark is skipped, quotes are stripped, and the empty quoted item is
  // dropped.
  EXPECT_EQ(provider_templated_packages(
                "\xEF\xBB\xBFruntime:\n  options:\n    providerTemplatedPackages: ['gcp', dbt, \"\"]\n",
                std::nullopt),
            (Packages{"gcp", "dbt"}));
  // Comment lines and blank lines inside runtime.options and inside the block list do not end
  // them.
  EXPECT_EQ(provider_templated_packages("runtime:\n  # note\n  options:\n"
                                        "    providerTemplatedPackages:\n"
                                        "      - 'gcp'\n\n      - dbt\n",
                                        std::nullopt),
            (Packages{"gcp", "dbt"}));
  // An item indented less than the key ends the list.
  EXPECT_EQ(provider_templated_packages("runtime:\n  options:\n    providerTemplatedPackages:\n"
                                        "    - a\n   - b\n",
                                        std::nullopt),
            (Packages{"a"}));
  // A key outside runtime.options, or runtime below column 0, is ignored.
  EXPECT_EQ(provider_templated_packages("options:\n  providerTemplatedPackages: [a]\n"
                                        "x:\n  runtime:\n    options:\n"
                                        "      providerTemplatedPackages: [b]\n"
                                        "runtime:\n  other:\n    providerTemplatedPackages: [c]\n",
                                        std::nullopt),
            Packages{});
  // Leaving the options and entering them again collects both lists in order.
  EXPECT_EQ(provider_templated_packages("runtime:\n  options:\n    providerTemplatedPackages: a\n"
                                        "  name: x\n  options:\n    providerTemplatedPackages: [b]\n"
                                        "runtime:\n  options:\n    providerTemplatedPackages: [a]\n",
                                        std::nullopt),
            (Packages{"a", "b", "a"}));
}

const Packages kGcp = {"gcp"};

TEST(ProviderScopeMask, MasksBlockScalarsOfListedResourcesOnly) {
  const std::string text =
      "resources:\n"
      "  q:\n"
      "    type: gcp:bigquery:Job\n"
      "    properties:\n"
      "      sql: |\n"
      "        select {{ x }}\n"
      "\n"
      "        from t\n"
      "\n"
      "  other:\n"
      "    type: aws:s3:Bucket\n"
      "    properties:\n"
      "      body: |\n"
      "        {{ y }}\n";
  // Only the gcp resource is masked; the aws body keeps {{ y }} for Jinja.
  MaskResult r = mask_provider_templated_regions(text, kGcp);
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.masked);
  ASSERT_EQ(r.regions.size(), 1u);
  // The region holds the body lines without the last newline; the blank line after from t stays in
  // the masked text.
  EXPECT_EQ(r.regions[0].text, "        select {{ x }}\n\n        from t");
  // Region line fields count from zero: the sql header is the fifth line, index 4, and the body
  // spans indexes 5 to 7.
  EXPECT_EQ(r.regions[0].header_line, 4u);
  EXPECT_EQ(r.regions[0].content_indentation, 8u);
  EXPECT_EQ(r.regions[0].first_body_line, 5u);
  EXPECT_EQ(r.regions[0].last_body_line, 7u);
  const std::string expected = "resources:\n  q:\n    type: gcp:bigquery:Job\n    properties:\n"
                               "      sql: |\n" + marker(0, 8) + "\n"
                               "\n  other:\n    type: aws:s3:Bucket\n    properties:\n"
                               "      body: |\n        {{ y }}\n";
  EXPECT_EQ(r.text, expected);

  RestoreResult back = restore_provider_templated_regions(r.text, r.regions);
  ASSERT_FALSE(back.error);
  // Restoring the masked text gives back the original byte for byte.
  EXPECT_EQ(back.text, text);
}

TEST(ProviderScopeMask, LeavesTextsWithoutCandidatesUnchanged) {
  // An empty package list, an unlisted type, and a body holding a NUL byte all leave the text
  // unmasked.
  EXPECT_FALSE(mask_provider_templated_regions("type: gcp:x:Y\nsql: |\n  a\n", {}).masked);
  EXPECT_FALSE(mask_provider_templated_regions("type: aws:x:Y\n", kGcp).masked);
  std::string nul("type: gcp:x:Y\nsql: |\n  \0\n", 26);
  EXPECT_FALSE(mask_provider_templated_regions(nul, kGcp).masked);
  // A quoted type followed by a comment is not recognised.
  EXPECT_FALSE(
      mask_provider_templated_regions("- type: \"gcp:x:Y\" # c\n  sql: |\n    a\n", kGcp).masked);
  // A package name that is only a prefix of the type's package does not count.
  EXPECT_FALSE(mask_provider_templated_regions("- type: gcpx:x:Y\n  sql: |\n    a\n", kGcp).masked);
  // Block scalars with an empty body are not masked.
  EXPECT_FALSE(mask_provider_templated_regions("- type: gcp:x:Y\n  sql: |\n  n: 1\n", kGcp).masked);
}

TEST(ProviderScopeMask, ListItemResourcesAndQuotedTypes) {
  const std::string text =
      "- name: q\n"
      "  type: 'gcp:bq:Job' \n"
      "  sql: >-2\n"
      "    a\n"
      "- type: gcp:bq:Job # trailing\n"
      "  s: \"multi\n"
      "    line: |\n"
      "    still quoted\"\n"
      "  t: |\n"
      "      b\n";
  // The quoted type with trailing space and the unquoted type with a comment are both recognised,
  // while the line ending in a block indicator inside the double-quoted scalar is not a header.
  MaskResult r = mask_provider_templated_regions(text, kGcp);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.regions.size(), 2u);
  EXPECT_EQ(r.regions[0].text, "    a");
  EXPECT_EQ(r.regions[1].text, "      b");
  // The markers take each body's indentation, 4 for the >-2 body and 6 for the t body.
  EXPECT_EQ(r.text, "- name: q\n  type: 'gcp:bq:Job' \n  sql: >-2\n" + marker(0, 4) +
                        "\n- type: gcp:bq:Job # trailing\n  s: \"multi\n    line: |\n"
                        "    still quoted\"\n  t: |\n" +
                        marker(1, 6) + "\n");
}

// Resources may hold one another and stand side by side: each type line's
// resource runs up to the lines that bound it above and below, and the
// regions together decide what is masked.
TEST(ProviderScopeMask, NestedAndNeighbouringResources) {
  const std::string text =
      "outer:\n"
      "  type: gcp:x:Outer\n"
      "  a: |\n"
      "    one\n"
      "  inner:\n"
      "    type: gcp:x:Inner\n"
      "    b: |\n"
      "      two\n"
      "  c: |\n"
      "    three\n"
      "plain:\n"
      "  type: other:x:Y\n"
      "  d: |\n"
      "    {{ four }}\n"
      "next:\n"
      "  type: gcp:x:Z\n"
      "  type: gcp:x:Z\n"
      "  e: |\n"
      "    five\n";
  // inner's block is masked once; c, after inner, falls back to outer; the other:x:Y resource
  // keeps {{ four }}; and the repeated type line under next gives e a single region.
  MaskResult r = mask_provider_templated_regions(text, kGcp);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.regions.size(), 4u);
  EXPECT_EQ(r.regions[0].text, "    one");
  EXPECT_EQ(r.regions[1].text, "      two");
  EXPECT_EQ(r.regions[2].text, "    three");
  EXPECT_EQ(r.regions[3].text, "    five");
  EXPECT_NE(r.text.find("{{ four }}"), std::string::npos);
}

TEST(ProviderScopeMask, ReportsTabsAndIndicatorMismatches) {
  struct Case {
    std::string text;
    ProviderScopeFault kind;
    uint32_t line;
  };
  // Lines here count from one: tabs in indentation anywhere in a listed resource, before or after
  // its type line, are faults, and explicit indicators are checked against the body, |2 under
  // indentation 2 wanting 4 spaces, while 0 is never accepted.
  const Case cases[] = {
      {"r:\n  type: gcp:a:B\n  p:\n\t  # tabbed comment\n  sql: |\n    x\n",
       ProviderScopeFault::TabInIndentation, 4},
      {"r:\n\tname: a\n  type: gcp:a:B\n", ProviderScopeFault::TabInIndentation, 2},
      {"r:\n  type: gcp:a:B\n\tnext: 1\n", ProviderScopeFault::TabInIndentation, 3},
      {"r:\n  type: gcp:a:B\n  sql: |2\n   x\n", ProviderScopeFault::IndicatorMismatch, 3},
      {"r:\n  type: gcp:a:B\n  sql: |0\n    x\n", ProviderScopeFault::IndicatorMismatch, 3},
      {"r:\n  type: gcp:a:B\n  sql: |-0 anything\n", ProviderScopeFault::IndicatorMismatch, 3},
  };
  for (const Case& c : cases) {
    MaskResult r = mask_provider_templated_regions(c.text, kGcp);
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->kind, c.kind) << c.text;
    EXPECT_EQ(r.error->line, c.line) << c.text;
  }
  // The same faults outside a provider-templated resource are not ours to report.
  EXPECT_FALSE(mask_provider_templated_regions("r:\n  type: aws:a:B\n\t  # c\n  sql: |2\n     x\n",
                                               kGcp)
                   .error);
  // An indicator that matches is accepted, and a tab inside the body is content.
  MaskResult ok = mask_provider_templated_regions("r:\n  type: gcp:a:B\n  sql: |2\n    x\n     \ty\n", kGcp);
  EXPECT_FALSE(ok.error);
  EXPECT_TRUE(ok.masked);
}

TEST(ProviderScopeMask, MaskedLinesMapBackToSourceLines) {
  const std::string text =
      "r:\n  type: gcp:a:B\n  a: |\n    1\n    2\n    3\n  b: x\n  c: |\n    4\n    5\n  d: y\n";
  MaskResult r = mask_provider_templated_regions(text, kGcp);
  ASSERT_EQ(r.regions.size(), 2u);
  // Masked: r, type, a, marker 0, b, c, marker 1, d.
  const uint32_t expected[] = {1, 2, 3, 4, 7, 8, 9, 11, 12};
  // Each marker maps to its region's first body line and each later line moves on past the body:
  // masked 5, b, is source 7, and masked 9, the empty line after the final newline, is 12.
  for (uint32_t masked = 1; masked <= 9; ++masked)
    EXPECT_EQ(source_line_number(masked, r.regions), expected[masked - 1]) << masked;
  // With no regions the line number comes back unchanged.
  EXPECT_EQ(source_line_number(5, {}), 5u);
}

TEST(ProviderScopeRestore, RefusesMovedAndUnknownMarkers) {
  std::vector<ProviderTemplatedRegion> regions(1);
  regions[0].text = "  body";
  // A marker at any indentation is replaced by the region text as stored, with no indentation
  // added, and a CR LF after it is kept.
  RestoreResult r = restore_provider_templated_regions(marker(0, 4) + "\r\nx\n" + marker(0, 0), regions);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.text, "  body\r\nx\n  body");
  // replace(4, 1, "+0") swaps the index byte for +0; that marker, with spaces around it, still
  // restores to the bare region text.
  EXPECT_EQ(restore_provider_templated_regions(" " + marker(0, 0).replace(4, 1, "+0") + " \n", regions).text,
            "  body\n");
  // A marker copied by a loop restores its region every time: the text is
  // held to its limit as it grows.
  const std::string copies = marker(0, 0) + "\n" + marker(0, 0) + "\n";
  // Two copies make "  body\n  body\n", 14 bytes: a limit of 14 fits, and 13 is reported as
  // too_large, not as an error.
  EXPECT_EQ(restore_provider_templated_regions(copies, regions, 14).text, "  body\n  body\n");
  RestoreResult too_large = restore_provider_templated_regions(copies, regions, 13);
  EXPECT_TRUE(too_large.too_large);
  EXPECT_FALSE(too_large.error);

  struct Case {
    std::string output;
    ProviderScopeFault kind;
    uint32_t line;
  };
  const Case cases[] = {
      {"a\n" + marker(0, 2) + "tail\n", ProviderScopeFault::MovedByWhitespaceControl, 2},
      {"key: " + marker(0, 0) + "\n", ProviderScopeFault::MovedByWhitespaceControl, 1},
      {std::string("\0PT:\0\n", 6), ProviderScopeFault::MovedByWhitespaceControl, 1},
      {std::string("\0PT:-1\0\n", 8), ProviderScopeFault::MovedByWhitespaceControl, 1},
      {std::string("\0PT:99999999999999999999\0", 25), ProviderScopeFault::MovedByWhitespaceControl, 1},
      {"x\ny\n" + marker(1, 0), ProviderScopeFault::MarkerNamesNoRegion, 3},
  };
  for (const Case& c : cases) {
    RestoreResult bad = restore_provider_templated_regions(c.output, regions);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->kind, c.kind);
    EXPECT_EQ(bad.error->line, c.line);
  }
  // With no regions at all even index 0 names no region.
  EXPECT_EQ(restore_provider_templated_regions(marker(0, 0), {}).error->kind,
            ProviderScopeFault::MarkerNamesNoRegion);
}

}  // namespace
}  // namespace zemlor::jinja
