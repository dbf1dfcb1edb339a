/*
 * Exercises TPxProc through a view's own processor, through a free one attached to a view or a
 * bare bitmap, and with nothing to work on. A resample is judged by all it touches: the bitmap,
 * the order of progress and finish events, the undo and redo lists, the view's update count and
 * the current task. Requests that fail or change nothing are checked for leaving these as they
 * were. Handlers are attached and counters read after the image is set up, so that the setup is
 * not counted.
 */
#include "components/proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/view.h"
#include "image/global_settings.h"

namespace pixmora {
namespace {

// Records the processor's events in order, as "p<percent>" and "finish".
struct EventLog {
  std::vector<std::string> events;
  // The handlers hold references to this log and to the processor, so the log must stay alive
  // while the processor can still raise events. Each handler also checks that the sender is the
  // processor itself.
  void Watch(TPxProc& proc) {
    proc.OnProgress = [this, &proc](TObject* sender, int32_t per) {
      EXPECT_EQ(sender, &proc);
      events.push_back("p" + std::to_string(per));
    };
    proc.OnFinishWork = [this, &proc](TObject* sender) {
      EXPECT_EQ(sender, &proc);
      events.push_back("finish");
    };
  }
};

// Reallocates the bitmap the view already holds, so pointers to it stay valid. It can't be used
// once the layer has been given no bitmap.
void FillView(TPxView& view, int32_t w, int32_t h, TPxPixelFormat f, double value) {
  view.Bitmap()->Allocate(w, h, f, value, 255);
}

TEST(ProcReadiness, NoBitmapIsAnError) {
  TPxProc bare;
  TPxView view;
  view.SetLayerBitmap(nullptr);
  TPxBitmap target;
  // Two ways to have no bitmap: a processor attached to nothing, and one whose view has an empty
  // layer. Both must raise the same error.
  for (TPxProc* proc : {&bare, &view.Proc()}) {
    EventLog log;
    log.Watch(*proc);
    try {
      proc->Resample(10, 10, rfNone);
      FAIL() << "no exception";
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
    EXPECT_THROW(proc->Resample(0.5, rfNone), EPxException);
    EXPECT_THROW(proc->ResampleTo(target, 10, 10, rfNone), EPxException);
    // The check comes before any work, so not even a 0 percent or a finish event is seen.
    EXPECT_TRUE(log.events.empty());
  }
  EXPECT_TRUE(target.IsEmpty());
}

// The view tells its attached processors when it goes away, which clears their pointer to it; a
// later call then raises instead of reaching a destroyed view.
TEST(ProcReadiness, AProcessorOutlivingItsViewHasNoBitmap) {
  TPxProc proc;
  {
    TPxView view;
    proc.SetAttachedView(&view);
    EXPECT_EQ(proc.Bitmap(), view.Bitmap());
  }
  EXPECT_EQ(proc.AttachedView(), nullptr);
  EXPECT_THROW(proc.Resample(10, 10, rfNone), EPxException);
}

TEST(ProcResample, RequestsWithoutEffectLeaveNoTrace) {
  TPxView view;
  FillView(view, 200, 100, px24RGB, 0);
  TPxProc& proc = view.Proc();
  EventLog log;
  log.Watch(proc);
  const int32_t updates = view.UpdateCount();
  proc.Resample(200, 100, rfLanczos3);
  proc.Resample(0, 0, rfLanczos3);           // 0 means the current size
  proc.Resample(400, 100, rfLanczos3, true); // fits the box at the current size
  proc.Resample(0.0, rfLanczos3);
  // A new view does hold a bitmap, only one without pixels. That counts as nothing to do, unlike a
  // layer without a bitmap, which is an error.
  TPxView empty;
  empty.Proc().Resample(10, 10, rfNone);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(proc.UndoList().UndoCount(), 0);
  EXPECT_EQ(view.UpdateCount(), updates);
  EXPECT_EQ(view.Bitmap()->Width(), 200);
}

TEST(ProcResample, ReportsHundredAndFinishesTwice) {
  TPxView view;
  FillView(view, 10, 10, px8g, 7);
  EventLog log;
  log.Watch(view.Proc());
  view.Proc().Resample(5, 4, rfNone);
  // The full list pins the order too. An in-place resample raises 100 and finish twice, while
  // ResampleTo raises finish once, so a listener must accept a repeated finish.
  EXPECT_EQ(log.events, (std::vector<std::string>{"p0", "p22", "p44", "p66", "p100", "finish", "p100", "finish"}));
}

TEST(ProcResample, KeepsTheBitmapObjectAndTellsTheView) {
  TPxView view;
  FillView(view, 1000, 333, px24RGB, clBlue);
  TPxBitmap* before = view.Bitmap();
  int changes = 0;
  before->OnChanged = [&](TObject*) { ++changes; };
  std::vector<TPxTask> tasks;
  TPxProc& proc = view.Proc();
  proc.OnProgress = [&](TObject*, int32_t) { tasks.push_back(view.ProgressTask()); };
  const int32_t updates = view.UpdateCount();

  // The box keeps the ratio: 100 / 1000 = 0.1, and 333 * 0.1 = 33.3, so the result is 100 x 33.
  proc.Resample(100, 100, rfNone, true);
  EXPECT_EQ(view.Bitmap(), before);
  EXPECT_EQ(before->Width(), 100);
  EXPECT_EQ(before->Height(), 33);
  // TRGB lists blue first, so clBlue reads as 255, 0, 0.
  EXPECT_EQ(before->Pixels(99, 32), (TRGB{255, 0, 0}));
  EXPECT_GE(changes, 1);
  // The bitmap may report several changes, but the view must be refreshed exactly once per
  // operation.
  EXPECT_EQ(view.UpdateCount(), updates + 1);
  EXPECT_EQ(view.UpdateReason(), pxurImageEdited);
  ASSERT_FALSE(tasks.empty());
  // The task is read from the view during progress, which shows that the processor passes it on;
  // both must be back at pxtUnknown afterwards.
  EXPECT_EQ(tasks.front(), pxtResampling);
  EXPECT_EQ(proc.ProgressTask(), pxtUnknown);
  EXPECT_EQ(view.ProgressTask(), pxtUnknown);
}

TEST(ProcResample, AttachedBareBitmapStaysTheSameObject) {
  // The processor doesn't own an attached bitmap. Declared first, the bitmap is destroyed last and
  // so outlives the attachment.
  TPxBitmap bitmap(1000, 333, px8g, 9.0);
  TPxProc proc;
  EXPECT_FALSE(proc.AutoUndo());
  proc.SetAttachedBitmap(&bitmap);
  proc.Resample(100, 100, rfNone, true);
  EXPECT_EQ(proc.Bitmap(), &bitmap);
  EXPECT_EQ(bitmap.Width(), 100);
  EXPECT_EQ(bitmap.Height(), 33);
  EXPECT_EQ(bitmap.Pixels_px8(50, 20), 9);
  EXPECT_EQ(proc.UndoList().UndoCount(), 0) << "AutoUndo is off without an owner";
}

TEST(ProcUndo, HoldsThePriorImageAndPutsItBack) {
  TPxView view;
  ASSERT_TRUE(view.Proc().AutoUndo());
  FillView(view, 40, 30, px24RGB, clRed);
  // Gives the alpha channel a recognisable value, so that the snapshot can be shown to include it.
  view.Bitmap()->AlphaChannel()->Fill(77);
  TPxBitmap* image = view.Bitmap();
  TPxProc& proc = view.Proc();

  proc.Resample(20, 10, rfNone);
  ASSERT_EQ(proc.UndoList().UndoCount(), 1);
  // This reference points into the undo list, so the item must be examined before Undo takes it
  // out.
  const TPxUndoItem& item = proc.UndoList().UndoItem(0);
  EXPECT_EQ(item.Caption, "Resize Image");
  EXPECT_EQ(item.Source, pxuImage);
  EXPECT_EQ(item.Operation, 82);
  ASSERT_NE(item.Image, nullptr);
  EXPECT_EQ(item.Image->Width(), 40);
  EXPECT_EQ(item.Image->Pixels(39, 29), (TRGB{0, 0, 255}));
  ASSERT_NE(item.Image->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(item.Image->AlphaChannelOpt()->Pixels_px8(0, 0), 77);

  EXPECT_TRUE(proc.Undo());
  // Undo restores the content into the same object, so pointers held by the view or by callers
  // stay good.
  EXPECT_EQ(view.Bitmap(), image);
  EXPECT_EQ(image->Width(), 40);
  EXPECT_EQ(image->Height(), 30);
  EXPECT_EQ(proc.UndoList().RedoCount(), 1);
  EXPECT_TRUE(proc.Redo());
  EXPECT_EQ(image->Width(), 20);
  EXPECT_FALSE(proc.Redo());

  // A new operation clears the redo list.
  EXPECT_TRUE(proc.Undo());
  proc.Resample(8, 8, rfNone);
  EXPECT_EQ(proc.UndoList().RedoCount(), 0);
  // The Undo before had emptied the list, so the one entry is the 8 x 8 resample.
  EXPECT_EQ(proc.UndoList().UndoCount(), 1);
}

TEST(ProcResample, AFailedResampleKeepsImageAndUndoList) {
  TPxView view;
  FillView(view, 40, 30, px8p, 3);
  TPxProc& proc = view.Proc();
  proc.Resample(20, 10, rfNone);
  // Leaves 0 undo entries and 1 redo entry, the state the failure below must bring back.
  ASSERT_TRUE(proc.Undo());  // one redo entry
  EventLog log;
  log.Watch(proc);

  ResetGlobalSettings();
  PxGlobalSettings().DefaultResampleFilter = rfBicubic;  // no route for px8p then
  EXPECT_THROW(proc.Resample(10, 10, rfBilinear), EPxException);
  // The settings are global, so they are reset at once; EXPECT_THROW doesn't leave the test, and
  // this line is reached even when the expectation fails.
  ResetGlobalSettings();

  EXPECT_EQ(view.Bitmap()->Width(), 40);
  EXPECT_EQ(view.Bitmap()->Pixels_px8(39, 29), 3);
  // The snapshot of the failed operation is withdrawn, and the redo entry its saving would have
  // dropped is still there.
  EXPECT_EQ(proc.UndoList().UndoCount(), 0);
  EXPECT_EQ(proc.UndoList().RedoCount(), 1);
  EXPECT_EQ(proc.ProgressTask(), pxtUnknown);
  EXPECT_TRUE(std::find(log.events.begin(), log.events.end(), "finish") == log.events.end());
}

TEST(ProcResample, InvalidSizesAreRefusedBeforeAnythingChanges) {
  TPxView view;
  FillView(view, 40, 30, px8g, 3);
  TPxBitmap target;
  EXPECT_THROW(view.Proc().Resample(-5, -5, rfNone), EPxException);
  EXPECT_THROW(view.Proc().ResampleTo(target, -5, -5, rfNone), EPxException);
  // The processor's own image is refused as the target, since ResampleTo promises to leave that
  // image unchanged.
  EXPECT_THROW(view.Proc().ResampleTo(*view.Bitmap(), 10, 10, rfNone), EPxException);
  EXPECT_EQ(view.Proc().UndoList().UndoCount(), 0);
  EXPECT_EQ(view.Bitmap()->Width(), 40);
}

TEST(ProcResample, ScaleByRoundsBothSizes) {
  TPxView view;
  FillView(view, 101, 51, px8g, 1);
  // Both sides end in a half and go to the even number: 101 * 0.5 = 50.5 gives 50, 51 * 0.5 = 25.5
  // gives 26.
  view.Proc().Resample(0.5, rfNone);
  EXPECT_EQ(view.Bitmap()->Width(), 50);
  EXPECT_EQ(view.Bitmap()->Height(), 26);
}

TEST(ProcResampleTo, FillsTheTargetAndLeavesTheImage) {
  TPxView view;
  FillView(view, 200, 100, px16g, 1234);
  EventLog log;
  log.Watch(view.Proc());
  const int32_t updates = view.UpdateCount();
  TPxBitmap target;
  // A side of -1 follows from the other by the image's ratio: 200 * 50 / 100 = 100.
  view.Proc().ResampleTo(target, -1, 50, rfNone);
  EXPECT_EQ(target.Width(), 100);
  EXPECT_EQ(target.Height(), 50);
  EXPECT_EQ(target.PixelFormat(), px16g);
  EXPECT_EQ(target.Pixels_px16g(99, 49), 1234);
  EXPECT_EQ(view.Bitmap()->Width(), 200);
  // Only the target changes, so there is no view refresh and no undo entry.
  EXPECT_EQ(view.UpdateCount(), updates);
  EXPECT_EQ(view.Proc().UndoList().UndoCount(), 0);
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events[log.events.size() - 2], "p100");
  EXPECT_EQ(log.events.back(), "finish");
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "finish"), 1);
}

// Method 1's resample: the preview's result keeps the colour profile of what it was made from.
TEST(ProcResample, ResultsKeepTheColourProfile) {
  // The bytes are only compared, so they need not form a real profile. Both routes are checked,
  // into a target and in place.
  const std::vector<uint8_t> profile = {9, 8, 7};
  TPxView view;
  FillView(view, 120, 80, px24RGB, 5);
  view.Bitmap()->SetColorProfile(profile);
  TPxBitmap target;
  view.Proc().ResampleTo(target, 60, 40, rfLanczos3);
  EXPECT_EQ(target.ColorProfile(), profile);
  view.Proc().Resample(30, 20, rfFastLinear);
  EXPECT_EQ(view.Bitmap()->Width(), 30);
  EXPECT_EQ(view.Bitmap()->ColorProfile(), profile);
}

}  // namespace
}  // namespace pixmora
