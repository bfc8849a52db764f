/*
 * Pins down the value semantics of a discovered printer's identity: what a default one holds, and
 * what copying and moving do to both sides. A fully filled sample is built afresh for each source,
 * one helper checks that nothing was lost, and another checks that the texts of a moved-from
 * object are gone. The move test reuses one source several times, so its steps depend on their
 * order.
 */
#include "platform/discovery/discovery_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using tessaline::core::PrinterProtocol;
using tessaline::platform::PrinterDiscoveryIdentity;

// Short texts stay in the string's inline buffer, long ones on the heap;
// both kinds must come out of a move empty.
PrinterDiscoveryIdentity anycubic() {
  PrinterDiscoveryIdentity id;
  id.protocol = PrinterProtocol::anycubic_kobra_signed;
  id.model = "Kobra S1";
  // At 40 characters the serial is longer than the inline buffer of the common standard libraries,
  // whereas the 8 characters of the model fit into it.
  id.serial = std::string(40, 'c');
  id.model_id = "20024";
  id.firmware_version = "2.4.8.3";
  id.control_mode = "lan";
  id.evidence = R"({"verdict":"eligible","reasons":["lan_mode","token_present"]})";
  id.advertised_model = "Anycubic Kobra S1";
  id.supported = true;
  id.eligible = true;
  id.brand = "Anycubic";
  return id;
}

void expect_same(const PrinterDiscoveryIdentity& a, const PrinterDiscoveryIdentity& b) {
  EXPECT_EQ(a.protocol, b.protocol);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.model_id, b.model_id);
  EXPECT_EQ(a.firmware_version, b.firmware_version);
  EXPECT_EQ(a.control_mode, b.control_mode);
  EXPECT_EQ(a.evidence, b.evidence);
  EXPECT_EQ(a.advertised_model, b.advertised_model);
  EXPECT_EQ(a.supported, b.supported);
  EXPECT_EQ(a.eligible, b.eligible);
  EXPECT_EQ(a.brand, b.brand);
}

// Looks at the strings alone, as a move has no need to reset the protocol and the two flags.
void expect_texts_empty(const PrinterDiscoveryIdentity& id) {
  for (const std::string* s : {&id.model, &id.serial, &id.model_id, &id.firmware_version,
                               &id.control_mode, &id.evidence, &id.advertised_model, &id.brand}) {
    EXPECT_TRUE(s->empty()) << *s;
  }
}

TEST(PrinterDiscoveryIdentity, DefaultIsMoonrakerWithNothingLearned) {
  const PrinterDiscoveryIdentity id;
  EXPECT_EQ(id.protocol, PrinterProtocol::moonraker);
  expect_texts_empty(id);
  EXPECT_FALSE(id.supported);
  EXPECT_FALSE(id.eligible);
}

TEST(PrinterDiscoveryIdentity, CopiesKeepTheSourceAndMovesEmptyIt) {
  const PrinterDiscoveryIdentity expected = anycubic();

  PrinterDiscoveryIdentity source = anycubic();
  PrinterDiscoveryIdentity copy(source);
  expect_same(copy, expected);
  expect_same(source, expected);

  PrinterDiscoveryIdentity assigned;
  assigned = std::move(source);
  expect_same(assigned, expected);
  expect_texts_empty(source);

  // A moved-from identity may be assigned again and moved from again.
  source = anycubic();
  PrinterDiscoveryIdentity constructed(std::move(source));
  expect_same(constructed, expected);
  expect_texts_empty(source);

  // Through an optional, as producers return it.
  std::optional<PrinterDiscoveryIdentity> found = anycubic();
  PrinterDiscoveryIdentity taken;
  taken = std::move(*found);
  expect_same(taken, expected);
  expect_texts_empty(*found);

  // Both sides are the same object here. A move that took the texts and then cleared its source
  // would wipe them, so the assignment has to leave the value whole.
  PrinterDiscoveryIdentity& self = taken;
  taken = std::move(self);
  expect_same(taken, expected);
}

}  // namespace
