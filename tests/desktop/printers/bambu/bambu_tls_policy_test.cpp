// What the engine trusts of Bambu printers: the maker's anchors, parsed once.
#include "desktop/printers/bambu/bambu_tls_policy.h"

#include <gtest/gtest.h>

TEST(BambuTlsPolicy, EngineTrustsTheSevenMakerCertificatesAlone) {
  const desktop::TlsTrustStore store = desktop::bambu_trust_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 7);
  EXPECT_EQ(desktop::bambu_trust_store(), store) << "one store for the process";
}
