/*
 * Builds SDCP messages as JSON text by joining strings, so tests can also produce malformed ones.
 * One helper writes the envelope around attributes and statuses, while a history reply brings its
 * own. Nothing is escaped or checked: arguments go into the text as they are.
 */
#pragma once
// Messages of a Uniformation resin printer, as the parser tests feed them.
#include <cstdint>
#include <string>

namespace uniformation_test {

inline const std::string board = "5c2d8e1f9a3b4d60";
inline const std::string root_id = "9D4C2B1A0F8E7D6C5B4A39281706F5E4";
inline const std::string task = "0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a0";
inline const std::string other_task = "11111111-2222-3333-4444-555555555555";

// {"Id":..,"Data":{<name>:<body>,"MainboardID":..,"TimeStamp":..},"Topic":"sdcp/<kind>/<board>"}
inline std::string message(const std::string& kind, const std::string& name, const std::string& body,
                           const std::string& mainboard = board, std::uint64_t time_stamp = 1700000000) {
  // The mainboard is written twice, after the body and at the end of Topic. A test that needs the
  // two to disagree edits the finished text.
  return R"({"Id":")" + root_id + R"(","Data":{")" + name + R"(":)" + body + R"(,"MainboardID":")" + mainboard +
         R"(","TimeStamp":)" + std::to_string(time_stamp) + R"(},"Topic":"sdcp/)" + kind + "/" + mainboard + R"("})";
}

inline std::string attributes() {
  return message("attributes", "Attributes",
                 R"({"MachineName":"GKtwo","BrandName":"UNIFORMATION","MainboardID":")" + board +
                     R"(","ProtocolVersion":"V3.0.0","FirmwareVersion":"V1.2.7"})");
}

inline std::string status(const std::string& body, std::uint64_t time_stamp = 1700000000) {
  return message("status", "Status", body, board, time_stamp);
}

// The defaults describe a print in progress. Setters return a reference to the object itself, so
// copy a chain on a temporary into a variable; a reference to it would dangle after the statement.
struct Resin {
  int machine = 1;  // the last non-zero CurrentStatus code
  int mode = 3;     // PrintInfo "Status"
  int layer = 5;
  int layers = 40;
  long long ticks = -1;        // CurrentTicks; -1: left out
  long long total_ticks = -1;  // TotalTicks; -1: left out
  std::string task_id = task;
  std::string extra;  // more PrintInfo members, each with a leading comma
  std::string status_extra = R"(,"TempOfBox":28.5,"Currentvolum":350.5)";

  Resin& with_machine(int value) { machine = value; return *this; }
  Resin& with_mode(int value) { mode = value; return *this; }
  // Leaving out the total sets it back to 40, even after an earlier call chose another.
  Resin& with_layer(int value, int total = 40) { layer = value; layers = total; return *this; }
  Resin& with_ticks(long long current, long long total = -1) { ticks = current; total_ticks = total; return *this; }
  Resin& with_task(const std::string& value) { task_id = value; return *this; }
  Resin& with_extra(const std::string& value) { extra = value; return *this; }
  Resin& with_status_extra(const std::string& value) { status_extra = value; return *this; }
};

inline std::string resin(const Resin& r, std::uint64_t time_stamp = 1700000000) {
  std::string info = R"({"Status":)" + std::to_string(r.mode) + R"(,"CurrentLayer":)" + std::to_string(r.layer) +
                     R"(,"TotalLayer":)" + std::to_string(r.layers) + R"(,"Filename":"/media/usb/Part.ctb","TaskId":")" +
                     r.task_id + R"(")";
  if (r.ticks >= 0) info += R"(,"CurrentTicks":)" + std::to_string(r.ticks);
  if (r.total_ticks >= 0) info += R"(,"TotalTicks":)" + std::to_string(r.total_ticks);
  // extra lands inside PrintInfo, status_extra beside it in the status body.
  info += r.extra + "}";
  return status(R"({"CurrentStatus":[)" + std::to_string(r.machine) + R"(],"PrintInfo":)" + info + r.status_extra + "}",
                time_stamp);
}

inline std::string history(const std::string& entries) {
  // TimeStamp is 1 here, far from that of the statuses, so the layer execution tests hold only if
  // the parser takes the printer's clock from a status.
  return R"({"Id":")" + root_id + R"(","Data":{"Cmd":321,"Data":{"Ack":0,"HistoryDetailList":[)" + entries +
         R"(]},"RequestID":"1","MainboardID":")" + board + R"(","TimeStamp":1},"Topic":"sdcp/response/)" + board +
         R"("})";
}

inline std::string history_entry(const std::string& task_id, const std::string& task_name,
                                 const std::string& slice = R"({"bottom_layer_numbers":2,"transition_layer_numbers":2})",
                                 std::uint64_t begin_time = 1699999000) {
  // BeginTime is in seconds; the default lies 1000 s before the default TimeStamp of a status.
  return R"({"TaskId":")" + task_id + R"(","TaskName":")" + task_name + R"(","BeginTime":)" +
         std::to_string(begin_time) + R"(,"SliceInformation":)" + slice + "}";
}

}  // namespace uniformation_test
