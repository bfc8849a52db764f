// The scan loop in-process against a printer on a real lab LAN: the answered
// printer passes the local peer gate and is connected through its protocol.
#include <gtest/gtest.h>

#include <string>

#include "support/run_test_support.h"
#include "support/stderr_capture.h"
#include "desktop/engine/run_loop.h"
#include "lab_environment.h"

namespace {

TEST(RunLoopLab, AnsweredLanPrinterIsConnectedAndReported) {
  const std::string printer = lab::env("LAB_PRINTER_0");
  ASSERT_FALSE(printer.empty());
  run_test::Pipe trace;
  run_test::Pipe input;
  ASSERT_TRUE(trace.ok() && input.ok());
  ASSERT_TRUE(input.write("{\"printer_id\":1,\"mode\":\"bambu\",\"access_code\":\"ABCD1234\"}\n"));
  desktop::RunOptions options{
      run_test::finds({run_test::located(tessaline::core::PrinterProtocol::bambu_lan, 8883, "X1C",
                                         printer)}),
      trace.writer(), input.reader()};

  StderrCapture capture;
  const int code = desktop::run({}, true, options);
  const std::string errors = capture.take();
  // Nothing answers on the printer's MQTT port, so the printer is not observed.
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run_test::keyword_lines(errors, "AUTH"),
            std::vector<std::string>{"AUTH {\"printer_id\":1,\"protocol\":\"bambu\",\"endpoint\":\"" +
                                     printer + ":8883\"}"});
  EXPECT_EQ(run_test::result_states(errors), std::vector<std::string>{"1:failed"});
  EXPECT_EQ(run_test::lines_of(errors).back(), "Verified printers: 1. Observed printers: 0.");
  EXPECT_EQ(errors.find("ABCD1234"), std::string::npos);
  EXPECT_EQ(trace.read_available().find("ABCD1234"), std::string::npos);
}

}  // namespace
