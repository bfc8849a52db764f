// The FLV keyframe parser fed the simulator's ffmpeg-made camera streams
// (whole and byte by byte) and hand-built streams for each rule of the
// container, the AVC packaging and the picture boundaries.
#include "platform/printers/anycubic/flv_avc_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tessaline::platform::anycubic::FlvAvcParser;
using tessaline::platform::anycubic::FlvBytes;
using tessaline::platform::anycubic::FlvError;
using tessaline::platform::anycubic::FlvPicture;

// Owned copy of one emitted picture. The defaulted equality compares bytes and both times, so
// whole vectors of pictures can be checked with one EXPECT_EQ.
struct Received {
  std::string bytes;
  std::uint32_t timestamp = 0;
  std::int32_t composition = 0;
  bool operator==(const Received&) const = default;
};

// Snapshot of the parser's results, copied out because the parser itself is local to parse().
struct Parsed {
  std::vector<Received> pictures;
  FlvError error = FlvError::none;
  // Starts true so that the feeding loop can begin; an empty stream leaves it true without any
  // call to feed.
  bool fed = true;
  bool finished = false;
  std::uint64_t consumed = 0;
  std::uint32_t tags = 0;
  std::uint32_t video_tags = 0;
  std::uint32_t counted = 0;
  std::uint32_t changes = 0;
  std::uint8_t profile = 0;
};

// Receiver callback: the context is the vector that parse() passes as &run.pictures. The bytes are
// copied into a string, so a stored picture holds no pointer into the parser's buffer.
void collect(void* context, FlvPicture&& picture) {
  auto& pictures = *static_cast<std::vector<Received>*>(context);
  pictures.push_back({std::string(reinterpret_cast<const char*>(picture.bytes.data), picture.bytes.size),
                      picture.timestamp_ms, picture.composition_ms});
}

// Feeds the stream in pieces of `piece` bytes (0: whole), then finishes it.
Parsed parse(const std::string& stream, std::size_t piece = 0) {
  Parsed run;
  FlvAvcParser parser{.receive = collect, .context = &run.pictures};
  // The step is kept at 1 or more so the loop index would advance whatever the input. A stream of
  // 2500 bytes with a piece of 1000 is fed as 1000, 1000 and 500.
  const std::size_t step = piece == 0 ? std::max<std::size_t>(stream.size(), 1) : piece;
  // Stops at the first refused piece, so the error and counters read below are those of that
  // refusal.
  for (std::size_t at = 0; at < stream.size() && run.fed; at += step) {
    run.fed = parser.feed(stream.data() + at, std::min(step, stream.size() - at));
  }
  // Called even after a refused feed: the refusal tests rely on finish() then returning false and
  // leaving the first error in place.
  run.finished = parser.finish();
  run.error = parser.error;
  run.consumed = parser.bytes_consumed;
  run.tags = parser.tags;
  run.video_tags = parser.video_tags;
  run.counted = parser.pictures;
  run.changes = parser.configuration_changes;
  run.profile = parser.profile;
  return run;
}

// Finds the fixture from this source's own path by cutting at the last "/tests/", so the path
// given to the compiler must contain that directory. A file that can't be opened gives an empty
// string rather than a failure here.
std::string fixture(const std::string& name) {
  const std::string here = __FILE__;
  const std::string root = here.substr(0, here.rfind("/tests/"));
  std::ifstream file(root + "/lab/sims/fixtures/anycubic/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// --- hand-built streams ------------------------------------------------------

std::string be(std::uint32_t value, int bytes) {
  std::string out;
  // Most significant byte first, keeping just the low `bytes` bytes: be(9, 4) gives 00 00 00 09,
  // and be(0x0102, 1) gives 02.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Nine header bytes, any filler up to the data offset, then the zero PreviousTagSize0. With the
// default offset this is 13 bytes, so the first tag starts at index 13. An offset below 9 is
// written as given but removes no bytes.
std::string header(std::uint8_t flags = 0x01, std::uint32_t offset = 9) {
  std::string out = "FLV";
  out.push_back(1);
  out.push_back(static_cast<char>(flags));
  out += be(offset, 4);
  out += std::string(offset > 9 ? offset - 9 : 0, 'x');
  return out + be(0, 4);
}

// One whole tag: an 11-byte header (type, body size, timestamp, StreamID), the body, then
// PreviousTagSize, which counts header and body but not itself. An empty body thus gives 15 bytes
// ending in the value 11.
std::string tag(std::uint8_t type, std::uint32_t timestamp, const std::string& body) {
  std::string out(1, static_cast<char>(type));
  out += be(static_cast<std::uint32_t>(body.size()), 3) + be(timestamp & 0xFFFFFF, 3);
  // The top eight bits follow the low 24 instead of leading them: 0x01000010 is stored as 00 00 10
  // 01.
  out.push_back(static_cast<char>(timestamp >> 24));
  out += be(0, 3) + body + be(static_cast<std::uint32_t>(body.size()) + 11, 4);
  return out;
}

// Lengths are passed explicitly because several units hold zero bytes, where a plain C string
// would end. The low five bits of the first byte are the NAL unit type: 0x67 gives 7, an SPS.
const std::string sps("\x67\x42\xc0\x0a\xda\x0f", 6);
// Differs from sps in its fourth byte alone, the smallest kind of difference the configuration
// checks have to notice.
const std::string other_sps("\x67\x42\xc0\x0b\xda\x0f", 6);
const std::string pps("\x68\xce\x3c\x80", 4);
// first_mb_in_slice is an Exp-Golomb code right after the unit header. 0x88 starts with a 1 bit,
// which is the value 0.
const std::string idr("\x65\x88\x84\x00\x21", 5);         // first_mb_in_slice 0
// 0x12 is 0001 0010: three zeros, then 1001, which is 9, and 9 - 1 gives 8.
const std::string idr_later("\x65\x12\x84\x00\x21", 5);   // first_mb_in_slice 8
const std::string slice("\x41\x9a\x21\x6c", 4);           // non-IDR, first_mb 0
const std::string slice_later("\x41\x12\x21\x6c", 4);     // non-IDR, first_mb 8
const std::string delimiter("\x09\xf0", 2);

// Builds an AVC decoder configuration record. Profile and level are written independently of the
// SPS bytes, so a record may say profile 100 while holding the Baseline sps. The tail goes after
// the PPS list, where High profile extensions belong.
std::string record(const std::vector<std::string>& sets, const std::vector<std::string>& pictures_sets,
                   std::uint8_t length_size_minus_one = 3, std::uint8_t profile = 66, const std::string& tail = "") {
  std::string out;
  out.push_back(1);
  out.push_back(static_cast<char>(profile));
  out.push_back(0);
  out.push_back(10);
  // The length size sits in the low two bits as size minus one, under six set reserved bits: 3
  // gives 0xFF for four-byte prefixes, 1 gives 0xFD for two-byte ones.
  out.push_back(static_cast<char>(0xFC | length_size_minus_one));
  // The SPS count shares its byte with three set reserved bits, so one set gives 0xE1 and at most
  // 31 fit. The PPS count below has a whole byte.
  out.push_back(static_cast<char>(0xE0 | sets.size()));
  for (const std::string& set : sets) out += be(static_cast<std::uint32_t>(set.size()), 2) + set;
  out.push_back(static_cast<char>(pictures_sets.size()));
  for (const std::string& set : pictures_sets) out += be(static_cast<std::uint32_t>(set.size()), 2) + set;
  return out + tail;
}

std::string config_tag(const std::string& configuration_record, std::uint32_t timestamp = 0) {
  // 0x17 is frame type 1 (keyframe) with codec 7 (AVC); the next byte, packet type 0, marks a
  // configuration record, and three zero bytes of composition time follow.
  return tag(9, timestamp, std::string("\x17\x00\x00\x00\x00", 5) + configuration_record);
}

std::string config_tag() { return config_tag(record({sps}, {pps})); }

// Packs units into one AVC packet of type 1. Each packet is labelled a keyframe in its first byte,
// even when it carries non-IDR slices, so tests can show that the unit types decide. The length
// size must match the record sent before it.
std::string nalus(std::uint32_t timestamp, const std::vector<std::string>& units, std::int32_t composition = 0,
                  int length_size = 4) {
  std::string body("\x17\x01", 2);
  // Composition time is a signed 24-bit field, so a negative value is cut to its low three bytes:
  // -3 becomes FF FF FD.
  body += be(static_cast<std::uint32_t>(composition) & 0xFFFFFF, 3);
  for (const std::string& unit : units) body += be(static_cast<std::uint32_t>(unit.size()), length_size) + unit;
  return tag(9, timestamp, body);
}

// Packet type 2 with nothing after the five-byte packet header; one extra byte is refused as a tag
// error.
std::string end_of_sequence(std::uint32_t timestamp) { return tag(9, timestamp, std::string("\x17\x02\x00\x00\x00", 5)); }

// The expected output form: each unit behind a four-byte start code, whatever length prefix it had
// in the stream.
std::string annex(const std::vector<std::string>& units) {
  std::string out;
  for (const std::string& unit : units) out += std::string("\x00\x00\x00\x01", 4) + unit;
  return out;
}

// --- the camera streams ----------------------------------------------------------

TEST(FlvAvcParser, CameraStreamsGiveTheSamePicturesWholeAndByteByByte) {
  struct Case {
    const char* name;
    std::uint32_t pictures;
    std::uint8_t profile;
  };
  for (const Case& c : {Case{"camera_baseline_aud.flv", 4, 66}, Case{"camera_high_slices.flv", 5, 100}}) {
    SCOPED_TRACE(c.name);
    const std::string stream = fixture(c.name);
    // A missing fixture reads as an empty string, so this stops the test before the later checks
    // report confusing differences.
    ASSERT_GT(stream.size(), 1000u);
    const Parsed whole = parse(stream);
    EXPECT_EQ(whole.error, FlvError::none);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.counted, c.pictures);
    EXPECT_EQ(whole.pictures.size(), c.pictures);
    // Equality with the stream size means that the file header and the PreviousTagSize fields
    // count as consumed too, not just tag bodies.
    EXPECT_EQ(whole.consumed, stream.size());
    EXPECT_EQ(whole.profile, c.profile);
    // The first record sets the configuration and isn't counted as a change.
    EXPECT_EQ(whole.changes, 0u);
    for (const Received& picture : whole.pictures) {
      // SPS first, then PPS, then IDR slices only.
      ASSERT_GT(picture.bytes.size(), 8u);
      EXPECT_EQ(picture.bytes.substr(0, 4), std::string("\x00\x00\x00\x01", 4));
      EXPECT_EQ(picture.bytes[4] & 0x1F, 7);
      // The search starts at 4 to pass the SPS's own start code. A start code at the very end
      // would read the string's terminating zero as type 0 and fail the check below.
      for (std::size_t at = picture.bytes.find(std::string("\x00\x00\x00\x01", 4), 4); at != std::string::npos;
           at = picture.bytes.find(std::string("\x00\x00\x00\x01", 4), at + 4)) {
        const int type = picture.bytes[at + 4] & 0x1F;
        EXPECT_TRUE(type == 8 || type == 5) << type;
      }
    }

    // One byte per call splits every multi-byte field and every unit across calls, so this fails
    // if any parser state is lost between feeds.
    const Parsed bytewise = parse(stream, 1);
    EXPECT_EQ(bytewise.pictures, whole.pictures);
    EXPECT_EQ(bytewise.counted, whole.counted);
    EXPECT_EQ(bytewise.tags, whole.tags);
    EXPECT_EQ(bytewise.video_tags, whole.video_tags);
    EXPECT_EQ(bytewise.consumed, whole.consumed);
    EXPECT_EQ(parse(stream, 1000).pictures, whole.pictures);
  }
}

TEST(FlvAvcParser, ACameraStreamCutInsideATagIsTruncated) {
  const std::string stream = fixture("camera_baseline_aud.flv");
  // Dropping three bytes leaves the final four-byte PreviousTagSize with one byte, so the last tag
  // has its body but is still incomplete.
  const Parsed cut = parse(stream.substr(0, stream.size() - 3));
  EXPECT_FALSE(cut.finished);
  EXPECT_EQ(cut.error, FlvError::truncated);
  EXPECT_GE(cut.counted, 3u);  // pictures already handed over stay handed over
}

// --- pictures ----------------------------------------------------------------------

TEST(FlvAvcParser, AKeyframePictureEndsAtItsBoundaryWithItsParameterSetsInFront) {
  // Leaves one IDR picture open at time 40. What each case appends decides whether it is closed
  // and handed over.
  const std::string start = header() + config_tag() + nalus(40, {idr});
  const std::string picture = annex({sps, pps, idr});
  struct Case {
    const char* name;
    std::string rest;
    std::uint32_t pictures;
  };
  // The last case shows that finish() doesn't flush: with no boundary seen, the open picture is
  // withheld and the stream still ends without an error.
  const Case cases[] = {
      {"access unit delimiter", nalus(80, {delimiter}), 1},
      {"end of sequence unit", nalus(80, {std::string("\x0a", 1)}), 1},
      {"end of stream unit", nalus(80, {std::string("\x0b", 1)}), 1},
      {"AVC end-of-sequence packet", end_of_sequence(80), 1},
      {"next picture's first slice", nalus(80, {slice}), 1},
      {"no boundary before the end", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed run = parse(start + c.rest);
    EXPECT_EQ(run.error, FlvError::none);
    ASSERT_EQ(run.pictures.size(), c.pictures);
    if (c.pictures == 1) {
      // The time is 40, that of the picture's own tag, not the 80 of the tag that closed it.
      EXPECT_EQ(run.pictures[0], (Received{picture, 40, 0}));
    }
  }
}

TEST(FlvAvcParser, SlicesJoinOnePictureOnlyWithTheSameTimesAndALaterFirstMacroblock) {
  // A second slice of the same picture is appended to it.
  Parsed run = parse(header() + config_tag() + nalus(40, {idr, idr_later}, -3) + nalus(80, {delimiter}));
  ASSERT_EQ(run.pictures.size(), 1u);
  // The parameter sets appear once, ahead of both slices, and the three composition bytes come
  // back sign-extended as -3.
  EXPECT_EQ(run.pictures[0], (Received{annex({sps, pps, idr, idr_later}), 40, -3}));

  // Same times, but a first_mb of 0 again: two pictures.
  run = parse(header() + config_tag() + nalus(40, {idr}) + nalus(40, {idr}) + nalus(80, {delimiter}));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.pictures.size(), 2u);

  // Another timestamp closes the picture even for a later first_mb; that
  // picture never started at macroblock 0 and is not a whole keyframe.
  run = parse(header() + config_tag() + nalus(40, {idr}) + nalus(80, {idr_later}) + nalus(120, {delimiter}));
  // The one picture is the IDR at 40, closed by the slice at 80. The slice at 80 adds nothing,
  // although the delimiter at 120 ends it properly.
  EXPECT_EQ(run.pictures.size(), 1u);
  EXPECT_EQ(run.counted, 1u);
}

TEST(FlvAvcParser, NonIdrPicturesAreNeverEmitted) {
  // These packets carry the keyframe label 0x17, so nothing being emitted shows that the NAL unit
  // type is what counts.
  const Parsed run = parse(header() + config_tag() + nalus(40, {slice}) + nalus(80, {slice}) + nalus(120, {delimiter}));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.counted, 0u);
  EXPECT_TRUE(run.finished);
}

TEST(FlvAvcParser, PicturesMixingIdrAndNonIdrSlicesAreRefused) {
  // A keyframe picture that a non-IDR slice continues.
  Parsed run = parse(header() + config_tag() + nalus(40, {idr, slice_later}));
  // The error needs no boundary after the mixed slice. slice_later has the same times and first
  // macroblock 8, so it belongs to the open picture instead of starting another.
  EXPECT_EQ(run.error, FlvError::slice);
  // A picture a non-IDR slice opened, continued by an IDR slice: it would
  // carry no parameter sets, so it must not pass as a keyframe.
  run = parse(header() + config_tag() + nalus(40, {slice, idr_later}) + nalus(80, {delimiter}));
  EXPECT_EQ(run.error, FlvError::slice);
  EXPECT_EQ(run.counted, 0u);
}

TEST(FlvAvcParser, ConfigurationRecordsAreCountedWhenTheyChangeAndDropTheOpenPicture) {
  Parsed run = parse(header() + config_tag() + nalus(40, {idr}) + config_tag() + nalus(80, {delimiter}));
  // An identical record is no change, yet it still discards the picture that was open.
  EXPECT_EQ(run.changes, 0u);
  EXPECT_EQ(run.counted, 0u);  // the open picture went with the record

  run = parse(header() + config_tag() + nalus(40, {idr}) + config_tag(record({other_sps}, {pps})) +
              nalus(80, {idr}) + nalus(120, {delimiter}));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.changes, 1u);
  ASSERT_EQ(run.pictures.size(), 1u);
  // Only the IDR at 80 comes out, with the new SPS in front. The one at 40 was dropped by the
  // record, so it can't be paired with sets it wasn't coded for.
  EXPECT_EQ(run.pictures[0].bytes, annex({other_sps, pps, idr}));

  // Another NAL length size alone is a change too.
  run = parse(header() + config_tag() + config_tag(record({sps}, {pps}, 1)));
  EXPECT_EQ(run.changes, 1u);
}

TEST(FlvAvcParser, InBandParameterSetsMustBeTheConfigurationsOwn) {
  Parsed run = parse(header() + config_tag() + nalus(40, {sps, pps, idr}) + nalus(80, {delimiter}));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.counted, 1u);
  // The in-band SPS differs by one byte from the record's, which is refused rather than adopted as
  // a new configuration.
  run = parse(header() + config_tag() + nalus(40, {other_sps, idr}));
  EXPECT_EQ(run.error, FlvError::configuration);
}

TEST(FlvAvcParser, OtherUnitsAndTagsAreSkipped) {
  const std::string sei("\x06\x05\x01\x00\x80", 5);
  // The flags 0x05 announce audio and video; type 8 is audio and type 18 script data. The empty
  // audio tag is accepted, while an empty video body is a tag error.
  const Parsed run = parse(header(0x05) + tag(8, 0, "any audio bytes") + tag(18, 0, std::string("\x02\xff\x00", 3)) +
                        config_tag() + nalus(40, {sei, idr}) + tag(8, 50, "") + nalus(80, {delimiter}));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.counted, 1u);
  // Skipped tags count as well: audio, script, configuration, units, audio, units make six, of
  // which three are video.
  EXPECT_EQ(run.tags, 6u);
  EXPECT_EQ(run.video_tags, 3u);
}

TEST(FlvAvcParser, TwoByteLengthPrefixesAndExtendedTimestampsAreRead) {
  const std::uint32_t late = 0x01000010;  // needs TimestampExtended
  // A length_size_minus_one of 1 goes with the two-byte prefixes that nalus() writes here; the two
  // must be changed together.
  const Parsed run = parse(header() + config_tag(record({sps}, {pps}, 1)) + nalus(late, {idr}, 0, 2) +
                        nalus(late + 40, {delimiter}, 0, 2));
  EXPECT_EQ(run.error, FlvError::none);
  ASSERT_EQ(run.pictures.size(), 1u);
  // If the extension byte were ignored, the time would come back as 0x10, that is 16.
  EXPECT_EQ(run.pictures[0].timestamp, late);
}

TEST(FlvAvcParser, AHighProfileRecordMayCarryItsExtensionBytes) {
  // Three format bytes, then a count of one set, its two-byte length of 2 and the set's two bytes.
  // These fields are defined for High-type profiles, which is why the profile decides whether they
  // may follow the PPS list.
  const std::string extensions("\xfd\xf8\xf8\x01\x00\x02\x6d\x01", 8);
  Parsed run = parse(header() + config_tag(record({sps}, {pps}, 3, 100, extensions)));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_EQ(run.profile, 100);
  // The same bytes after a Baseline record are not allowed.
  run = parse(header() + config_tag(record({sps}, {pps}, 3, 66, extensions)));
  EXPECT_EQ(run.error, FlvError::configuration);
}

// --- refusals --------------------------------------------------------------------------

TEST(FlvAvcParser, BrokenStreamsFailWithTheirError) {
  std::string bad_previous = header() + config_tag();
  // The last byte is the low byte of the tag's PreviousTagSize. The body is 26 bytes, so the right
  // value is 37, and flipping the lowest bit makes it 36.
  bad_previous[bad_previous.size() - 1] ^= 1;
  std::string reserved_type = header() + tag(9, 0, "");
  // Index 13 is the type byte of the first tag, right after the 13-byte header; 0x29 is video type
  // 9 with bit 0x20 set.
  reserved_type[13] = 0x29;  // the filter bit
  std::string stream_id = header() + tag(8, 0, "a");
  // Offsets 8 to 10 of a tag header hold the StreamID, so this makes its last byte 1 instead of 0.
  stream_id[13 + 10] = 1;
  const std::string big_body(524289, 'a');

  struct Case {
    const char* name;
    std::string stream;
    FlvError error;
  };
  // Literals with zero bytes need their explicit lengths. The offset 4097 case ends after nine
  // bytes, so it must be refused from the offset field itself, without waiting for the tail. In
  // "unit past the tag" the prefix says 9 but one byte follows; in "first_mb past the slice" all
  // bits are zero, so the Exp-Golomb code never reaches its 1 bit.
  const Case cases[] = {
      {"audio-only header", header(0x04), FlvError::header},
      {"reserved header bit", header(0x11), FlvError::header},
      {"version 2", std::string("FLV\x02\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13), FlvError::header},
      {"data offset 8", header(0x01, 8), FlvError::header},
      {"data offset 4097", std::string("FLV\x01\x01\x00\x00\x10\x01", 9), FlvError::header},
      {"not FLV", "<html><body>camera</body></html>", FlvError::header},
      {"PreviousTagSize0 not 0", std::string("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x01", 13), FlvError::tag_size},
      {"PreviousTagSize wrong", bad_previous, FlvError::tag_size},
      {"filter bit", reserved_type, FlvError::tag},
      {"StreamID", stream_id, FlvError::tag},
      {"tag over 524288 bytes", header() + tag(8, 0, big_body), FlvError::too_large},
      {"video body of 4 bytes", header() + tag(9, 0, std::string("\x17\x01\x00\x00", 4)), FlvError::tag},
      {"empty video body", header() + tag(9, 0, ""), FlvError::tag},
      {"not AVC", header() + tag(9, 0, std::string("\x12\x01\x00\x00\x00\x00", 6)), FlvError::codec},
      {"packet type 3", header() + tag(9, 0, std::string("\x17\x03\x00\x00\x00\x00", 6)), FlvError::configuration},
      {"NAL units before a configuration", header() + nalus(0, {idr}), FlvError::configuration},
      {"end-of-sequence packet of 6 bytes", header() + tag(9, 0, std::string("\x17\x02\x00\x00\x00\x00", 6)),
       FlvError::tag},
      {"NAL length size 3", header() + config_tag(record({sps}, {pps}, 2)), FlvError::configuration},
      {"record without SPS", header() + config_tag(record({}, {pps})), FlvError::configuration},
      {"record without PPS", header() + config_tag(record({sps}, {})), FlvError::configuration},
      {"SPS of another type", header() + config_tag(record({pps}, {pps})), FlvError::configuration},
      {"record with trailing bytes", header() + config_tag(record({sps}, {pps}) + "x"), FlvError::configuration},
      {"record version 0", header() + config_tag(std::string(1, '\0') + record({sps}, {pps}).substr(1)),
       FlvError::configuration},
      {"NAL-units packet without units", header() + config_tag() + nalus(0, {}), FlvError::nal_unit},
      {"zero length prefix", header() + config_tag() + nalus(0, {""}), FlvError::nal_unit},
      {"unit past the tag",
       header() + config_tag() + tag(9, 0, std::string("\x17\x01\x00\x00\x00\x00\x00\x00\x09\x65", 10)),
       FlvError::nal_unit},
      {"truncated length prefix", header() + config_tag() + tag(9, 0, std::string("\x17\x01\x00\x00\x00\x00\x00", 7)),
       FlvError::nal_unit},
      {"forbidden bit", header() + config_tag() + nalus(0, {std::string("\xe5\x88", 2)}), FlvError::nal_unit},
      {"slice of one byte", header() + config_tag() + nalus(0, {std::string("\x65", 1)}), FlvError::slice},
      {"first_mb past the slice", header() + config_tag() + nalus(0, {std::string("\x65\x00\x00", 3)}),
       FlvError::slice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed run = parse(c.stream);
    // A refused stream must fail finish() as well, so a caller that checks only the end still
    // learns of the error.
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.error, c.error);
  }
}

TEST(FlvAvcParser, LimitsAreInclusive) {
  // A tag of exactly 524288 bytes is accepted.
  const Parsed run = parse(header() + tag(8, 0, std::string(524288, 'a')));
  EXPECT_EQ(run.error, FlvError::none);
  EXPECT_TRUE(run.finished);
  // DataOffset 20: the 11 extra header bytes are skipped.
  const Parsed offset = parse(header(0x01, 20) + config_tag() + nalus(40, {idr}) + nalus(80, {delimiter}));
  EXPECT_EQ(offset.error, FlvError::none);
  EXPECT_EQ(offset.counted, 1u);
}

TEST(FlvAvcParser, EndsOfStream) {
  struct Case {
    const char* name;
    std::string stream;
    bool finished;
  };
  // Finishing is allowed only between tags. The header tail case keeps 9 header bytes and 2 of the
  // 4 PreviousTagSize0 bytes; the cut at 30 leaves the 11-byte tag header and 6 of its 26 body
  // bytes. For the empty stream feed is never called, so finish() alone reports the truncation.
  const Case cases[] = {
      {"empty", "", false},
      {"inside the file header", "FLV\x01", false},
      {"inside the header tail", header().substr(0, 11), false},
      {"between tags", header() + config_tag(), true},
      {"inside a tag", (header() + config_tag()).substr(0, 30), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed run = parse(c.stream);
    EXPECT_EQ(run.finished, c.finished);
    EXPECT_EQ(run.error, c.finished ? FlvError::none : FlvError::truncated);
  }
}

TEST(FlvAvcParser, AnErrorIsFinalAndKeepsTheCounters) {
  FlvAvcParser parser{};
  // Eleven bytes are exactly one tag header, so the bad tag can be judged without needing any
  // body.
  const std::string stream = header() + config_tag() + std::string(11, 'Q');
  EXPECT_FALSE(parser.feed(stream.data(), stream.size()));
  EXPECT_EQ(parser.error, FlvError::tag);
  EXPECT_EQ(parser.tags, 1u);
  // bytes_fed counts the full length of a call that reached the parser, even when that call ends
  // in an error.
  EXPECT_EQ(parser.bytes_fed, stream.size());
  // An error drops the configuration and the collected unit, so their buffers aren't kept until
  // the parser is destroyed.
  EXPECT_EQ(parser.configuration.data, nullptr);
  EXPECT_EQ(parser.unit.data, nullptr);
  EXPECT_FALSE(parser.feed(stream.data(), 1));
  EXPECT_EQ(parser.bytes_fed, stream.size());  // refused input is not counted
  // finish() must keep the original error here and not replace it with truncated.
  EXPECT_FALSE(parser.finish());
  EXPECT_EQ(parser.error, FlvError::tag);

  FlvAvcParser fresh{};
  // A null pointer with a nonzero size is turned down as a bad call: nothing is counted, and no
  // stream error is recorded.
  EXPECT_FALSE(fresh.feed(nullptr, 3));
  EXPECT_EQ(fresh.bytes_fed, 0u);
  EXPECT_EQ(fresh.error, FlvError::none);
}

// --- the buffer ----------------------------------------------------------------------

int refusals_left = 0;
// Refuses as many calls as refusals_left says, then passes on to the system function. The counter
// is global because the function takes no context. It drops on passing calls too, so 1 becomes 0
// after the refusal and -1 after the next call; each use must set it again.
void* refusing_reallocate(void* block, std::uint64_t capacity) {
  if (refusals_left-- > 0) return nullptr;
  return tessaline::platform::anycubic::flv_system_reallocate(block, capacity);
}

TEST(FlvBytes, GrowsByTheRuleAndStopsAtItsLimit) {
  FlvBytes bytes(1000);
  // Null is fine for zero bytes but refused for one, and neither call allocates.
  EXPECT_TRUE(bytes.try_append(nullptr, 0));
  EXPECT_FALSE(bytes.try_append(nullptr, 1));
  EXPECT_EQ(bytes.data, nullptr);
  EXPECT_TRUE(bytes.try_append("abc", 3));
  // The first block is 256 bytes even for 3 bytes of data; 303 bytes then need 512.
  EXPECT_EQ(bytes.capacity, 256u);
  const std::string more(400, 'x');
  EXPECT_TRUE(bytes.try_append(more.data(), 300));
  EXPECT_EQ(bytes.capacity, 512u);
  EXPECT_TRUE(bytes.try_append(more.data(), 300));
  // 603 bytes don't fit in 512, and doubling would give 1024, beyond the limit of 1000.
  EXPECT_EQ(bytes.capacity, 1000u);  // past half the limit: the limit
  // 603 + 398 is 1001, one too many. The append is all or nothing, so the size stays at 603 and
  // the 397 below fill the buffer exactly.
  EXPECT_FALSE(bytes.try_append(more.data(), 398));
  EXPECT_EQ(bytes.size, 603u);
  EXPECT_TRUE(bytes.try_append(more.data(), 397));
  EXPECT_EQ(bytes.size, 1000u);

  FlvBytes refused(100, refusing_reallocate);
  refusals_left = 1;
  EXPECT_FALSE(refused.try_append("ab", 2));
  EXPECT_EQ(refused.data, nullptr);
  EXPECT_EQ(refused.size, 0u);
  // A refused allocation leaves the buffer usable, so the same append works once memory is
  // available.
  EXPECT_TRUE(refused.try_append("ab", 2));

  FlvBytes moved(std::move(bytes));
  EXPECT_EQ(moved.size, 1000u);
  // The source gives up its block but keeps its limit, so only one buffer owns the memory and the
  // source still has its rule for growing.
  EXPECT_EQ(bytes.data, nullptr);
  EXPECT_EQ(bytes.capacity, 0u);
  EXPECT_EQ(bytes.limit, 1000u);
  refused = std::move(moved);
  EXPECT_EQ(refused.size, 1000u);
  // Move assignment takes over the limit and the reallocate function together with the block; the
  // target's old limit of 100 and its refusing function are gone.
  EXPECT_EQ(refused.limit, 1000u);
  EXPECT_EQ(refused.reallocate, &tessaline::platform::anycubic::flv_system_reallocate);
}

TEST(FlvAvcParser, ARefusedAllocationIsAMemoryError) {
  const std::string stream = header() + config_tag() + nalus(40, {idr}) + nalus(80, {delimiter});
  {
    // The new configuration record's buffer.
    FlvAvcParser parser{};
    parser.reallocate = refusing_reallocate;
    refusals_left = 1;
    EXPECT_FALSE(parser.feed(stream.data(), stream.size()));
    EXPECT_EQ(parser.error, FlvError::memory);
    // The configuration tag was already counted when storing its record failed.
    EXPECT_EQ(parser.tags, 1u);
  }
  {
    // The unit being collected.
    FlvAvcParser parser{};
    // Keeps the parser's own limit and swaps only the allocator, which move assignment carries
    // over.
    parser.unit = FlvBytes(parser.unit.limit, refusing_reallocate);
    refusals_left = 1;
    EXPECT_FALSE(parser.feed(stream.data(), stream.size()));
    EXPECT_EQ(parser.error, FlvError::memory);
    // The single feed call failed, so nothing counts as consumed, not even the file header in
    // front of the unit.
    EXPECT_EQ(parser.bytes_consumed, 0u);
  }
  {
    // The picture.
    Parsed run;
    FlvAvcParser parser{.receive = collect, .context = &run.pictures};
    parser.picture = FlvBytes(parser.picture.limit, refusing_reallocate);
    refusals_left = 1;
    EXPECT_FALSE(parser.feed(stream.data(), stream.size()));
    EXPECT_EQ(parser.error, FlvError::memory);
    // A picture that can't be stored is not handed over in part: the receiver is never called.
    EXPECT_TRUE(run.pictures.empty());
  }
}

}  // namespace
