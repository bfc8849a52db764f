/*
 * Checks the plain records that carry printer state and the reference-counted CameraFrame. The
 * record tests pin default values, enum sizes and numbers, and what copying, moving and
 * self-assignment do to the contents. The frame tests hand a heap block and a shared storage
 * object to a CameraFrame, then copy, move and drop frames while watching two counts: the block's
 * own references and the storage's use count. A release routine that only counts its calls shows
 * when the last holder has gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/model/camera_frame.h"
#include "core/model/job_state.h"
#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"

using namespace tessaline::core;

// Indexes and percentages use -1 for none because 0 is a real slot, toolhead or level. Leaving one
// of them at 0 would point a fresh job at the first toolhead or report an empty spool.
TEST(PrinterRecords, DefaultJobStateHasItsNoneMarkersAndNothingElse) {
  const JobState job;
  EXPECT_EQ(job.activity_toolhead, -1);
  EXPECT_EQ(job.activity_value, -1);
  EXPECT_EQ(job.active_toolhead, -1);
  const MaterialSlot& c = job.materials.compatibility_slot;
  EXPECT_EQ(c.source_unit, -1);
  EXPECT_EQ(c.source_slot, -1);
  EXPECT_EQ(c.remaining_percent, -1);
  EXPECT_FALSE(c.installed);
  EXPECT_EQ(c.color, 0u);

  EXPECT_EQ(job.phase, JobPhase::unknown);
  EXPECT_EQ(job.condition, PrinterCondition::normal);
  EXPECT_EQ(job.activity, PrinterActivity::none);
  EXPECT_FALSE(job.exposure.has_value());
  EXPECT_FALSE(job.live_capture.has_value());
  EXPECT_FALSE(job.job_number.has_value());
  EXPECT_FALSE(job.resin.bottom.lift_mm[0].has_value());
  EXPECT_FALSE(job.resin.bottom_layers.has_value());
  EXPECT_TRUE(job.materials.slots.empty());
  EXPECT_EQ(job.toolhead_count, 0);
  // Walks the whole array although the count is 0, since unused entries must be blank too.
  for (const ToolheadState& t : job.toolheads) {
    EXPECT_FALSE(t.present);
    EXPECT_EQ(t.diameter_mm, 0.0f);
    EXPECT_TRUE(t.state.empty());
  }
  EXPECT_FALSE(job.preview);
  EXPECT_TRUE(job.camera.empty());
  EXPECT_FALSE(job.available);

  const PrinterSnapshot snapshot;
  EXPECT_EQ(snapshot.printer_id, 0u);
  EXPECT_EQ(snapshot.connection, ConnectionState::stopped);
  EXPECT_EQ(snapshot.updated_at_ms, 0u);
}

TEST(PrinterRecords, EnumerationsAreOneByteAndCarryTheirStoredValues) {
  static_assert(sizeof(JobPhase) == 1 && sizeof(PrinterActivity) == 1 && sizeof(PrinterCondition) == 1);
  static_assert(sizeof(JobKind) == 1 && sizeof(ResinStage) == 1 && sizeof(ConnectionState) == 1);
  static_assert(sizeof(PrinterTechnology) == 1);
  // These pin numbers near the end of each enum, so inserting a value before them fails here
  // instead of silently changing the meaning of stored data.
  EXPECT_EQ(static_cast<int>(PrinterActivity::cancelled), 17);
  EXPECT_EQ(static_cast<int>(ResinStage::finishing), 15);
  EXPECT_EQ(static_cast<int>(PrinterCondition::unknown), 5);
  EXPECT_EQ(static_cast<int>(ConnectionState::offline), 4);
}

TEST(PrinterRecords, CopiesSharePictureBuffersAndMovesTakeThem) {
  JobState job;
  // The job holds a shared pointer to constant bytes, so a copy of the job shares the picture and
  // cannot alter it through that pointer.
  job.preview = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  job.layer_image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{4});
  job.name = "benchy";

  JobState copy = job;
  EXPECT_EQ(copy.preview.get(), job.preview.get());
  EXPECT_EQ(copy.layer_image.get(), job.layer_image.get());

  JobState assigned;
  assigned = job;
  EXPECT_EQ(assigned.preview.get(), job.preview.get());

  // Moves from copy and not from job, which leaves job's pointer to compare with.
  JobState moved = std::move(copy);
  EXPECT_EQ(moved.preview.get(), job.preview.get());
  EXPECT_FALSE(copy.preview);  // NOLINT(bugprone-use-after-move): a moved-from job holds no buffer
  EXPECT_EQ(moved.name, "benchy");
}

TEST(PrinterRecords, ProfileSelfCopyAssignmentKeepsEveryText) {
  PrinterProfile p;
  p.id = 3;
  p.protocol = PrinterProtocol::prusalink;
  p.endpoint = "http://192.168.1.20";
  p.api_key = "key";
  p.http_password = "secret";
  p.driver_module = "prusa";
  // Through the reference, source and target are one object. An assignment that cleared its old
  // texts before reading the new ones would lose them all.
  PrinterProfile& alias = p;
  p = alias;
  EXPECT_EQ(p.id, 3u);
  EXPECT_EQ(p.endpoint, "http://192.168.1.20");
  EXPECT_EQ(p.api_key, "key");
  EXPECT_EQ(p.http_password, "secret");
  EXPECT_EQ(p.driver_module, "prusa");
}

namespace {

// Blocks keep a plain pointer to this log, so it must be declared before the frames that use it
// and thus outlive them.
struct ReleaseLog {
  int calls = 0;
};

void count_release(void* user_data) { ++static_cast<ReleaseLog*>(user_data)->calls; }

CameraFrameBlock* counted_block(ReleaseLog& log) {
  auto* block = new CameraFrameBlock;
  block->user_data = &log;
  block->release = &count_release;
  return block;
}

}  // namespace

TEST(CameraFrame, LastCopyReleasesTheBlockExactlyOnce) {
  ReleaseLog log;
  auto storage = std::make_shared<int>(7);
  {
    CameraFrame a(counted_block(log), storage);
    CameraFrame b = a;
    CameraFrame c;
    c = b;
    EXPECT_EQ(a.buffer()->references.load(), 3u);
    // Four holders: the local variable and the frames a, b and c.
    EXPECT_EQ(storage.use_count(), 4);
    {
      // A move hands the reference over without changing the count. It is still 3 while d lives
      // and falls to 2 when d ends, leaving a and c.
      CameraFrame d = std::move(b);
      EXPECT_EQ(b.buffer(), nullptr);  // NOLINT(bugprone-use-after-move)
      EXPECT_FALSE(b.owner());         // NOLINT(bugprone-use-after-move)
    }
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(a.buffer()->references.load(), 2u);
  }
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(storage.use_count(), 1);
}

// Answers whether a heap block is still allocated; only a sanitizer build
// has it (weak: null elsewhere).
extern "C" int __sanitizer_get_ownership(const volatile void* p) __attribute__((weak));

TEST(CameraFrame, BlockWithoutReleaseRoutineIsSimplyFreed) {
  // The release pointer is left at its default here.
  auto* block = new CameraFrameBlock;
  auto storage = std::make_shared<int>(1);
  {
    CameraFrame a(block, storage);
    {
      CameraFrame b = a;
      EXPECT_EQ(b.buffer(), block);
      EXPECT_EQ(block->references.load(), 2u);
    }
    EXPECT_EQ(block->references.load(), 1u) << "a copy going away drops only its own reference";
    EXPECT_EQ(a.buffer(), block);
    EXPECT_EQ(storage.use_count(), 2);
    if (__sanitizer_get_ownership != nullptr) {
      EXPECT_NE(__sanitizer_get_ownership(block), 0);
    }
  }
  EXPECT_EQ(storage.use_count(), 1) << "the last holder lets the storage go";
  // Without a sanitizer the free itself cannot be seen here.
  if (__sanitizer_get_ownership != nullptr) {
    // The block pointer serves only as an address at this point; its contents must no longer be
    // read.
    EXPECT_EQ(__sanitizer_get_ownership(block), 0) << "the last holder frees the block";
  }
}

TEST(CameraFrame, SelfAssignmentKeepsThePicture) {
  ReleaseLog log;
  CameraFrame a(counted_block(log), std::make_shared<int>(1));
  CameraFrame& self = a;
  // A move that first dropped the target's picture would drop its own source here, so the frame
  // must come through unchanged.
  a = std::move(self);
  ASSERT_NE(a.buffer(), nullptr);
  EXPECT_TRUE(a.owner());
  a = self;
  EXPECT_EQ(a.buffer()->references.load(), 1u);
  EXPECT_EQ(log.calls, 0);
}

TEST(CameraFrame, MoveAssignmentReleasesThePictureItReplaces) {
  ReleaseLog first;
  ReleaseLog second;
  CameraFrame a(counted_block(first), nullptr);
  CameraFrame b(counted_block(second), nullptr);
  // a was the only holder of the first block, so that one is released at once. The second merely
  // changes hands and is released when an empty frame replaces it.
  a = std::move(b);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  a = CameraFrame();
  EXPECT_EQ(second.calls, 1);
}
