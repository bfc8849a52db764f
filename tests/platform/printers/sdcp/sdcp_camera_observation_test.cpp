/*
 * Compares the JSON text that sdcp_camera_observation returns for a printer message and a port
 * with exact expected text, so the order of members and the absence of a member count as much as
 * the values. The first test runs a table of Attributes objects through observe, which wraps each
 * one in a message; the second calls the function directly with other message shapes. A message
 * that holds an Attributes object gets a verdict and the facts that could be read, and one without
 * it gets an empty string.
 */
#include "platform/printers/sdcp/sdcp_camera_observation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessaline::platform::sdcp_camera_observation;

// Stops just after the quote that opens the result value, so each row goes on with the verdict
// word, its closing quote and the facts, as in camera_connected","camera_status":1}. The port in
// this text has to stay equal to the one observe passes.
const std::string head =
    R"({"camera_observation":true,"transport":"websocket","path":"/websocket","variant":"sdcp_attributes","port":3030,"result":")";

// The argument is pasted in unquoted and must be a JSON value of its own; the two braces added
// behind it close Data and the message.
std::string observe(const std::string& attributes) {
  return sdcp_camera_observation(R"({"Id":"x","Data":{"Attributes":)" + attributes + "}}", 3030);
}

TEST(SdcpCameraObservation, VerdictAndFacts) {
  struct Case {
    const char* attributes;
    const char* rest;  // after the head
  };
  // Facts appear in a fixed order: camera status, capability, connected streams, maximum streams.
  // A value that cannot be used drops only its own fact: with camera status 2 and a connected
  // count of 0 the status is left out and the count still gives stream_limits_reported. One wrong
  // entry in Capabilities discards the whole list, which is why ["VIDEO_STREAM",3] yields no
  // capability, not even 0.
  const Case cases[] = {
      {R"({"CameraStatus":0,"Capabilities":["VIDEO_STREAM"]})",
       R"(camera_disconnected","camera_status":0,"video_stream_capability":1})"},
      {R"({"Capabilities":["FILE_TRANSFER","VIDEO_STREAM"]})", R"(video_stream_advertised","video_stream_capability":1})"},
      {R"({"CameraStatus":1,"Capabilities":[]})", R"(video_stream_not_advertised","camera_status":1,"video_stream_capability":0})"},
      {R"({"CameraStatus":1})", R"(camera_connected","camera_status":1})"},
      {R"({})", R"(camera_attributes_unreported"})"},
      {R"({"MaximumVideoStreamAllowed":1})", R"(stream_limits_reported","maximum_streams":1})"},
      {R"({"CameraStatus":2,"NumberOfVideoStreamConnected":0})", R"(stream_limits_reported","connected_streams":0})"},
      {R"({"CameraStatus":-1})", R"(camera_attributes_unreported"})"},
      {R"({"CameraStatus":1.5})", R"(camera_attributes_unreported"})"},
      {R"({"Capabilities":["VIDEO_STREAM",3]})", R"(camera_attributes_unreported"})"},
      {R"({"Capabilities":[""]})", R"(camera_attributes_unreported"})"},
      {R"({"Capabilities":"VIDEO_STREAM"})", R"(camera_attributes_unreported"})"},
      // Counts beyond any real printer's stay unreported instead of
      // overflowing the integer they are written as.
      {R"({"NumberOfVideoStreamConnected":1e300,"MaximumVideoStreamAllowed":2147483648})",
       R"(camera_attributes_unreported"})"},
      {R"({"MaximumVideoStreamAllowed":2147483647})", R"(stream_limits_reported","maximum_streams":2147483647})"},
      // Facts that fit several rows of the verdict table: the first row that
      // matches decides. Camera status 1 comes before the stream counts.
      {R"({"CameraStatus":1,"NumberOfVideoStreamConnected":0})",
       R"(camera_connected","camera_status":1,"connected_streams":0})"},
      {R"({"CameraStatus":1,"MaximumVideoStreamAllowed":4})", R"(camera_connected","camera_status":1,"maximum_streams":4})"},
      {R"({"CameraStatus":1,"NumberOfVideoStreamConnected":1,"MaximumVideoStreamAllowed":4})",
       R"(camera_connected","camera_status":1,"connected_streams":1,"maximum_streams":4})"},
      {R"({"CameraStatus":1,"Capabilities":["VIDEO_STREAM",3],"MaximumVideoStreamAllowed":4})",
       R"(camera_connected","camera_status":1,"maximum_streams":4})"},
      // Camera status 0 comes before everything else.
      {R"({"CameraStatus":0})", R"(camera_disconnected","camera_status":0})"},
      {R"({"CameraStatus":0,"Capabilities":["FILE_TRANSFER"]})",
       R"(camera_disconnected","camera_status":0,"video_stream_capability":0})"},
      {R"({"CameraStatus":0,"Capabilities":["VIDEO_STREAM"],"NumberOfVideoStreamConnected":1,"MaximumVideoStreamAllowed":4})",
       R"(camera_disconnected","camera_status":0,"video_stream_capability":1,"connected_streams":1,"maximum_streams":4})"},
      // A determined capability comes before camera status 1 and the counts.
      {R"({"CameraStatus":1,"Capabilities":["VIDEO_STREAM"]})",
       R"(video_stream_advertised","camera_status":1,"video_stream_capability":1})"},
      {R"({"Capabilities":["VIDEO_STREAM"],"NumberOfVideoStreamConnected":1,"MaximumVideoStreamAllowed":4})",
       R"(video_stream_advertised","video_stream_capability":1,"connected_streams":1,"maximum_streams":4})"},
      {R"({"CameraStatus":1,"Capabilities":["FILE_TRANSFER"],"NumberOfVideoStreamConnected":1})",
       R"(video_stream_not_advertised","camera_status":1,"video_stream_capability":0,"connected_streams":1})"},
      {R"({"Capabilities":[],"MaximumVideoStreamAllowed":4})",
       R"(video_stream_not_advertised","video_stream_capability":0,"maximum_streams":4})"},
  };
  // The attributes are printed on a mismatch because the rows have no names, and EXPECT lets the
  // rows after a failed one run.
  for (const Case& c : cases) EXPECT_EQ(observe(c.attributes), head + c.rest) << c.attributes;
}

TEST(SdcpCameraObservation, OnlyMessagesWithAnAttributesObject) {
  // Attributes directly at the top level is read as well as the form inside Data. Port 3031 shows
  // that the number comes from the argument and is not fixed at 3030.
  EXPECT_EQ(sdcp_camera_observation(R"({"Attributes":{"CameraStatus":1}})", 3031),
            R"({"camera_observation":true,"transport":"websocket","path":"/websocket","variant":"sdcp_attributes",)"
            R"("port":3031,"result":"camera_connected","camera_status":1})");
  // No Attributes member means no observation at all, unlike the empty object in the table above,
  // which still gets camera_attributes_unreported.
  EXPECT_EQ(sdcp_camera_observation(R"({"Status":{"CurrentStatus":[0]}})", 3030), "");
  EXPECT_EQ(sdcp_camera_observation(R"({"Attributes":"camera"})", 3030), "");
  EXPECT_EQ(sdcp_camera_observation(R"({"Attributes":[1]})", 3030), "");
  // Cut off inside the object: the name and the opening brace are there, but incomplete JSON still
  // gives nothing.
  EXPECT_EQ(sdcp_camera_observation(R"({"Attributes":{)", 3030), "");
  EXPECT_EQ(sdcp_camera_observation(R"("Attributes")", 3030), "") << "shorter than any message";
}

}  // namespace
