/*
 * Checks how free text becomes one of a fixed set of model labels, that the returned pointer is
 * the table's own entry, and which values a candidate starts with.
 */
#include "platform/printers/anycubic/anycubic_model_labels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessaline::platform::discovery_anycubic_model_label;

TEST(AnycubicModelLabels, MapsFreeTextOntoCanonicalLabels) {
  using namespace std::string_literals;
  // Case is ignored and one "anycubic " prefix is dropped; the rest must match a label whole. The
  // s suffix keeps the NUL inside the string, so "Kobra 3\0" is really eight bytes long.
  struct Case {
    std::string text;
    const char* label;
  } cases[] = {
      {"anycubic kobra s1", "Kobra S1"},
      {"KOBRA 3 MAX", "Kobra 3 Max"},
      {"Anycubic Kobra S1 Combo", "Kobra S1 Combo"},
      {"ANYCUBIC KOBRA S1 MAX", "Kobra S1 Max"},
      {"Kobra 3", "Kobra 3"},
      {"kobra 3 v2", "Kobra 3 V2"},
      {"anycubic ", ""},
      {"anycubic", ""},
      {"", ""},
      {"Kobra 3 Max Pro", ""},
      {"Kobra", ""},
      {"anycubic  kobra 3", ""},  // only one prefix blank is dropped
      {"anycubic anycubic kobra 3", ""},
      {"AnycubicKobra 3", ""},
      {" Kobra 3", ""},
      {"Kobra 3\0"s, ""},
      {"Kobra\xc2\xa0" "3", ""},
  };
  for (const Case& c : cases) {
    const char* label = discovery_anycubic_model_label(c.text);
    ASSERT_NE(label, nullptr) << c.text;
    EXPECT_STREQ(label, c.label) << c.text;
  }
}

TEST(AnycubicModelLabels, ResultIsTheStaticTableEntry) {
  // Candidates keep the pointer, so the label must be the table's own text.
  for (const char* label : tessaline::platform::anycubic_model_labels) {
    // EXPECT_EQ on two char pointers compares addresses, unlike EXPECT_STREQ above, so an equal
    // copy of the text would fail.
    EXPECT_EQ(discovery_anycubic_model_label(label), label);
    EXPECT_EQ(discovery_anycubic_model_label(std::string("anycubic ") + label), label);
  }
}

TEST(AnycubicModelLabels, NewCandidateIsUnprobed) {
  const tessaline::platform::AnycubicDiscoveryCandidate candidate;
  EXPECT_STREQ(candidate.address, "");
  EXPECT_EQ(candidate.model, nullptr);
  EXPECT_STREQ(candidate.outcome, "probe_limit");
  EXPECT_EQ(candidate.http_status, 0);
}

}  // namespace
