/*
 * Checks the text rules that sort DNS-SD answers: service types into Creality kinds, TXT entries
 * into printer evidence, and instance names and version strings into texts fit to show. The
 * functions are called directly and share no state, so these are mostly tables of input and
 * expected result. Text that fails a rule gives Plain, nullptr or an empty string, according to
 * the function.
 */
#include "desktop/discovery/dns_sd_classification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using desktop::BonjourService;
using tessaline::core::PrinterProtocol;

// Case is ignored and one final dot is allowed. The name part takes letters, digits and hyphens,
// not an underscore. Its limit follows from the 63-byte DNS label: "_creality-" is 10 bytes, so 53
// more fit and 54 do not.
TEST(DnsSdClassification, CrealityServiceTypes) {
  struct Case {
    std::string type;
    BonjourService kind;
  };
  const Case cases[] = {
      {"_creality-k1._tcp.local.", BonjourService::CrealityTcp},
      {"_CREALITY-K1._TCP.LOCAL", BonjourService::CrealityTcp},
      {"_creality-k2-plus._udp.local", BonjourService::CrealityUdp},
      {"_creality-k._tcp.local", BonjourService::CrealityTcp},  // one-byte name part
      {"_creality-7._udp.local.", BonjourService::CrealityUdp},
      {"_creality-." + std::string("_tcp.local"), BonjourService::Plain},  // empty name part
      {"_creality-k1._tcp.local.x", BonjourService::Plain},
      {"_creality-k_1._udp.local", BonjourService::Plain},
      {"_creality-k1._tcp.local..", BonjourService::Plain},  // one final dot only
      {"_creality-k1._sctp.local", BonjourService::Plain},
      {"_creality-" + std::string(53, 'a') + "._udp.local", BonjourService::CrealityUdp},
      {"_creality-" + std::string(54, 'a') + "._udp.local", BonjourService::Plain},
      {"_crealityk1._tcp.local", BonjourService::Plain},
      {"_creality-", BonjourService::Plain},
      {"_ipp._tcp.local", BonjourService::Plain},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::creality_service(c.type), c.kind) << c.type;
}

// Keys must match in exact case, while values ignore it. In pdl the value is a comma-separated
// list, and one whole item has to match. The size limit applies to the value alone: 246 spaces
// plus the 9 bytes of "model/3mf" make 255 and pass, 250 make 259 and fail.
TEST(DnsSdClassification, PrinterEvidenceInTxtEntries) {
  struct Case {
    std::string key;
    std::string value;
    const char* evidence;
  };
  const Case cases[] = {
      {"printer_type", " 3D Printer\t", desktop::evidence_device_class_3d_printer},
      {"Printer_Type", "3D Printer", nullptr},
      {"pdl", "application/pdf, model/3mf", desktop::evidence_pdl_model_3mf},
      {"pdl", "MODEL/3MF", desktop::evidence_pdl_model_3mf},
      {"pdl", ",,model/3mf", desktop::evidence_pdl_model_3mf},
      {"pdl", "model/3mf-x", nullptr},
      {"pdl", "application/pdf", nullptr},
      {"rp", "/ipp/print3d", desktop::evidence_ipp_print3d_path},
      {"rp", "ipp/print3d", desktop::evidence_ipp_print3d_path},
      {"rp", "ipp/print", nullptr},
      {"device_class", "3dprinter", desktop::evidence_device_class_3d_printer},
      {"device_type", "3d_printer", desktop::evidence_device_class_3d_printer},
      {"class", "3d-printer", desktop::evidence_device_class_3d_printer},
      {"type", "3D PRINTER", desktop::evidence_device_class_3d_printer},
      {"device", "printer", nullptr},
      {"model", "3dprinter", nullptr},
      {"type", "", nullptr},
      {"pdl", std::string(250, ' ') + "model/3mf", nullptr},  // over 255 bytes
      {"pdl", std::string(246, ' ') + "model/3mf", desktop::evidence_pdl_model_3mf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::printer_txt_evidence(c.key, c.value), c.evidence) << c.key << "=" << c.value;
  }
}

TEST(DnsSdClassification, ModelAndFirmwareTexts) {
  struct Model {
    std::string instance;
    std::string model;
  };
  // The family name must end at a separator or at the end of the text, so "k10" and "k2plus" give
  // nothing. An unknown suffix such as "A1B2" is dropped, and the known name comes back in its
  // standard spelling.
  const Model creality[] = {
      {"K1-Max-A1B2", "K1 Max"}, {"k1c", "K1C"},       {"K1-9F3E", "K1"},          {"k10", ""},
      {"sparkx i7-123", "SPARKX i7"}, {"k2plus", ""}, {"K2-Plus.", "K2 Plus"}, {"k1 se", "K1 SE"},
      {"K2 Pro-77", "K2 Pro"}, {"", ""},
  };
  for (const Model& c : creality) EXPECT_EQ(desktop::creality_model(c.instance), c.model) << c.instance;

  // The whole instance name must match, so another case or a trailing space gives no model.
  EXPECT_EQ(desktop::snapmaker_model("Snapmaker U1"), "U1");
  EXPECT_EQ(desktop::snapmaker_model("snapmaker u1"), "");
  EXPECT_EQ(desktop::snapmaker_model("Snapmaker U1 "), "");
  struct Version {
    std::string text;
    std::string kept;
  };
  // Kept texts have two to four dot-separated numbers, with at most one lowercase v in front. An
  // empty part, a letter inside a part or a four-digit part rejects the whole text.
  const Version versions[] = {
      {"v1.2.3", "v1.2.3"}, {"1.2", "1.2"},   {"1.2.3.4", "1.2.3.4"}, {"1.2.3.4.5", ""}, {"1", ""},
      {"1..2", ""},         {"1.2.", ""},    {"1.2a.3", ""},          {"1.2345", ""},   {"vv1.2", ""},
      {"", ""},             {"V1.2", ""},
  };
  for (const Version& c : versions) EXPECT_EQ(desktop::snapmaker_version(c.text), c.kept) << c.text;

  // A Plain service needs the PrusaLink hint before its name is read as a Prusa model; a Creality
  // service needs no hint.
  EXPECT_EQ(desktop::bonjour_model(BonjourService::Plain, PrinterProtocol::prusalink, "Prusa-XL."), "XL");
  EXPECT_EQ(desktop::bonjour_model(BonjourService::Plain, PrinterProtocol::octoprint, "Prusa-XL"), "");
  EXPECT_EQ(desktop::bonjour_model(BonjourService::Plain, std::nullopt, "Prusa-XL"), "");
  EXPECT_EQ(desktop::bonjour_model(BonjourService::CrealityUdp, std::nullopt, "K1-Max-A1B2"), "K1 Max");
  EXPECT_EQ(desktop::bonjour_model(BonjourService::CrealityTcp, PrinterProtocol::prusalink, "prusa-xl"), "");
  EXPECT_EQ(desktop::bonjour_model(BonjourService::OtherTcp, std::nullopt, "K1-Max"), "");
}

}  // namespace
