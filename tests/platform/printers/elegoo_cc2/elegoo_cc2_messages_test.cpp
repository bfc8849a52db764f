// The registration reply and PONG checks of the CC2 MQTT session.
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reply must name the client id passed in, here "qv_1", and carry exactly "ok"; "OK" and "ok "
// both fail.
TEST(ElegooCc2Messages, RegistrationAcceptsOnlyOurClientWithOk) {
  struct Case {
    std::string payload;
    bool accepted;
    bool too_many;
  };
  // The full-house text may stand anywhere inside the error, but counts only for our own id. A
  // repeated key or text after the object refuses the reply. The last row is a correct reply
  // padded to 2090 bytes, refused for its size. The j delimiter is needed because that payload
  // itself contains )" and would end a plain raw string early.
  const Case cases[] = {
      {R"({"client_id":"qv_1","error":"ok"})", true, false},
      {R"({"error":"ok","client_id":"qv_1","extra":[1,2]})", true, false},
      {R"({"client_id":"qv_2","error":"ok"})", false, false},
      {R"({"client_id":"qv_1"})", false, false},
      {R"({"client_id":"qv_1","error":"OK"})", false, false},
      {R"({"client_id":"qv_1","error":"ok "})", false, false},
      {R"({"client_id":"qv_1","error":"too many clients"})", false, true},
      {R"j({"client_id":"qv_1","error":"refused: too many clients (4)"})j", false, true},
      {R"({"client_id":"qv_2","error":"too many clients"})", false, false},
      {R"({"client_id":"qv_1","error":"ok"} x)", false, false},
      {R"({"client_id":"qv_1","client_id":"qv_1","error":"ok"})", false, false},
      {R"(["qv_1","ok"])", false, false},
      {"{\"client_id\":\"qv_1\",\"error\":\"ok\",\"pad\":\"" + std::string(2048, 'x') + "\"}", false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that returns without setting the
    // flag fails the check below.
    bool too_many = !c.too_many;
    EXPECT_EQ(tessaline::platform::elegoo_cc2_registration_accepted(c.payload, "qv_1", too_many), c.accepted)
        << c.payload.substr(0, 80);
    EXPECT_EQ(too_many, c.too_many) << c.payload.substr(0, 80);
  }
}

TEST(ElegooCc2Messages, Pong) {
  EXPECT_TRUE(tessaline::platform::elegoo_cc2_pong(R"({"type":"PONG"})"));
  EXPECT_TRUE(tessaline::platform::elegoo_cc2_pong(R"({"type":"PONG","id":3})"));
  EXPECT_FALSE(tessaline::platform::elegoo_cc2_pong(R"({"type":"PING"})"));
  EXPECT_FALSE(tessaline::platform::elegoo_cc2_pong(R"({"type":"pong"})"));
  EXPECT_FALSE(tessaline::platform::elegoo_cc2_pong(R"({"id":1,"method":1002,"result":{}})"));
  // The type is right and extra members are allowed, as the id above shows; it is the 264 bytes
  // that refuse this one.
  EXPECT_FALSE(tessaline::platform::elegoo_cc2_pong("{\"type\":\"PONG\",\"pad\":\"" + std::string(240, 'x') + "\"}"));
}

}  // namespace
