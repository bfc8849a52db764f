// Bambu model tables: identity texts, serial prefixes, names and capabilities.
#include "platform/printers/bambu/bambu_models.h"

#include <gtest/gtest.h>

namespace {

using tessaline::platform::bambu_capabilities_for;
using tessaline::platform::bambu_model_from_identity;
using tessaline::platform::bambu_model_from_serial;
using tessaline::platform::bambu_model_name;
using tessaline::platform::BambuCapabilities;
using M = tessaline::platform::BambuPrinterModel;

TEST(BambuModels, IdentityTextsNameTheirModel) {
  // The first text wins if it names a model, and the second is read only when it does not: X1C
  // beside A1 stays an X1C. Letter case and the hyphen in x1-e make no difference. Longer names
  // must be tried before the shorter ones they contain, or A1 mini would come out as A1 and H2D
  // Pro as H2D. A bare A1 counts at the end of a text, so A1 Combo names nothing.
  const struct {
    const char* first;
    const char* second;
    M model;
  } cases[] = {
      {"Bambu Lab X1 Carbon", "", M::x1c},
      {"X1", "", M::x1},
      {"X1E", "", M::x1e},
      {"x1-e", "", M::x1e},
      {"A1 mini", "", M::a1_mini},
      {"A1", "", M::a1},
      {"3D Printer A1", "", M::a1},
      {"A1 Combo", "", M::unknown},
      // The firmware's version report names products after the maker.
      {"Bambu Lab A1", "", M::a1},
      {"Bambu Lab X1", "", M::x1},
      {"Bambu Lab A1 mini", "", M::a1_mini},
      {"Bambu Lab", "", M::unknown},
      {"H2D Pro", "", M::h2d_pro},
      {"H2D", "", M::h2d},
      {"O1C2", "", M::h2c},
      {"O1C", "", M::h2c},
      {"N1", "", M::a1_mini},
      {"N2S", "", M::a1},
      {"C11", "", M::p1p},
      {"C12", "", M::p1s},
      {"C13", "", M::x1e},
      {"BLP001", "", M::x1c},
      {"BLP002", "", M::x1},
      {"N7", "", M::p2s},
      {"N9", "", M::a2l},
      {"N6", "", M::x2d},
      {"O1S", "", M::h2s},
      {"O1E", "", M::h2d_pro},
      {"P1S", "", M::p1s},
      {"p1p", "", M::p1p},
      {"-- ?? --", "", M::unknown},
      {"", "", M::unknown},
      {"", "C12", M::p1s},
      {"nothing", "A1 mini", M::a1_mini},
      {"X1C", "A1", M::x1c},
  };
  for (const auto& c : cases) EXPECT_EQ(bambu_model_from_identity(c.first, c.second), c.model) << c.first << " / " << c.second;
}

TEST(BambuModels, SerialsNameTheirModelByPrefix) {
  // The first three characters choose the model, but only after the whole serial has passed:
  // exactly 15 characters and no hyphen. Unlike the identity texts, serials are not folded to one
  // case, so 00w is unknown although 00W is an X1.
  const struct {
    const char* serial;
    M model;
  } cases[] = {
      {"01S00A000000001", M::p1p},  // the crossed pair: 01S is the P1P
      {"01P00A000000001", M::p1s},
      {"03000A000000001", M::a1_mini},
      {"03900A000000001", M::a1},
      {"22E00A000000001", M::p2s},
      {"00W00A000000001", M::x1},
      {"00M00A000000001", M::x1c},
      {"03W00A000000001", M::x1e},
      {"09300A000000001", M::h2s},
      {"09400A000000001", M::h2d},
      {"31B00A000000001", M::h2c},
      {"01P00A00000001", M::unknown},    // 14 characters
      {"01P00A0000000012", M::unknown},  // 16
      {"01P00A-00000001", M::unknown},
      {"00w00A000000001", M::unknown},  // prefixes compare case-sensitively
      {"99900A000000001", M::unknown},
      {"", M::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(bambu_model_from_serial(c.serial), c.model) << c.serial;
}

TEST(BambuModels, NamesAndCapabilitiesFollowTheTable) {
  EXPECT_STREQ(bambu_model_name(M::a1_mini), "A1 mini");
  EXPECT_STREQ(bambu_model_name(M::h2d_pro), "H2D Pro");
  EXPECT_STREQ(bambu_model_name(M::x2d), "X2D");
  // The name function gives a printable text even when there is no model, so callers can show it
  // without checking first.
  EXPECT_STREQ(bambu_model_name(M::unknown), "Unknown Bambu Lab model");
  // 15 lies just past the values 1 to 14 that the loop below walks through. It must give the
  // fallback text rather than an entry read beyond the table.
  EXPECT_STREQ(bambu_model_name(static_cast<M>(15)), "Unknown Bambu Lab model");

  EXPECT_EQ(bambu_capabilities_for(M::unknown), (BambuCapabilities{0, 1, 0, 1, 300000}));
  // A value far out of range gets the same capabilities as the unknown model, so a number that
  // does not belong to the enumeration never picks up a real model's entry.
  EXPECT_EQ(bambu_capabilities_for(static_cast<M>(200)), (BambuCapabilities{0, 1, 0, 1, 300000}));
  EXPECT_EQ(bambu_capabilities_for(M::p1p).camera_transport, 1);
  EXPECT_EQ(bambu_capabilities_for(M::x1).camera_transport, 2);
  // Compares the whole record, so a change to one field of the entry shows up here even where the
  // camera checks still pass.
  EXPECT_EQ(bambu_capabilities_for(M::a2l), (BambuCapabilities{1, 1, 1, 1, 60000}));
  EXPECT_EQ(bambu_capabilities_for(M::h2c), (BambuCapabilities{2, 2, 1, 1, 60000}));
  EXPECT_EQ(bambu_capabilities_for(M::x1e), (BambuCapabilities{2, 1, 0, 1, 300000}));
  // Only the models that stream JPEG frames on port 6000 are sampled.
  for (int value = 1; value <= 14; ++value) {
    const auto model = static_cast<M>(value);
    // The list is written out again here instead of being taken from the table, so the two check
    // each other. A model whose transport changes has to be changed in both places, and a new
    // model also needs a higher loop limit.
    const bool jpeg = model == M::a1_mini || model == M::a1 || model == M::a2l || model == M::p1p || model == M::p1s;
    // 1 stands for the JPEG stream and 2 for the remaining known models.
    EXPECT_EQ(bambu_capabilities_for(model).camera_transport, jpeg ? 1 : 2) << bambu_model_name(model);
  }
}

}  // namespace
