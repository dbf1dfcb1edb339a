/*
 * Checks where a bitmap's pixels end up and that they survive there: one memory block, a set of
 * fragments or a temporary file. The tests steer that choice through the global settings and
 * through heap hooks that refuse requests by size or by heap. They then compare what the bitmap
 * returns with the store beneath it, reading the file's bytes directly to see when a changed row
 * is really written. The last tests drive the block allocators and the file buffer without a
 * bitmap. Settings must be in place before the bitmap is allocated, because the allocation acts on
 * them.
 */
#include "image/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

#include "image/bitmap.h"
#include "image/bitmap_test_access.h"
#include "image/file_buffer.h"
#include "image/global_settings.h"
#include "image/test_temp_dir.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// Returns a reference into the bitmap's own store, so after SwitchTo or Clear it shows the new
// state. A test that needs the earlier file name copies the string first.
const TPxFileBuffer& FileOf(const TPxBitmap& b) { return TPxBitmapTestAccess::FileBuffer(b); }
const TPxFragments& FragmentsOf(const TPxBitmap& b) { return TPxBitmapTestAccess::Fragments(b); }

class StorageTest : public PrivateTempDirTest {
 protected:
  // The bytes of a file-stored bitmap's temporary file, as they are on disk now.
  static std::vector<uint8_t> FileBytes(const TPxBitmap& b) {
    // The file has no name left in any folder, so it is reached through its descriptor. Opening
    // this path gives a separate file position, which leaves the bitmap's own reads and writes
    // undisturbed. Rows still waiting in a buffer do not show here.
    std::ifstream in("/proc/self/fd/" + std::to_string(FileOf(b).Handle()), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // A 100 x 100 px24RGB bitmap in a temporary file of 30,000 bytes.
  static void FileSettings() { PxGlobalSettings().DefMinFileSize = 1000; }
};

TEST_F(StorageTest, OrdinaryImageLivesInOneAlignedBlock) {
  TPxBitmap b(100, 100, px24RGB);
  EXPECT_EQ(b.Location(), pxMemory);
  ASSERT_NE(b.MemoryBlock(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.MemoryBlock()) % 64, 0u);
  EXPECT_EQ(b.FragmentsCount(), 0);
  EXPECT_FALSE(FileOf(b).IsAllocated());
  EXPECT_TRUE(Files().empty());
}

TEST_F(StorageTest, LargeImageGoesToAPrivateTemporaryFileThatDisappears) {
  // 100 rows of 300 bytes make 30,000, well over the limit of 1000 set here.
  FileSettings();
  {
    TPxBitmap b(100, 100, px24RGB);
    EXPECT_EQ(b.Location(), pxFile);
    EXPECT_EQ(b.MemoryBlock(), nullptr);
    // The file is created under its name and unlinked at once: nothing remains in the folder,
    // even if the process dies now.
    EXPECT_TRUE(Files().empty());
    const std::filesystem::path file = FileOf(b).FileName();
    EXPECT_EQ(file.parent_path(), fDir);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("IMG-[0-9A-Fa-f]{8}\\.tmp")))
        << file.filename();
    // With the name already gone, only the open handle can be queried. A link count of 0 proves
    // the unlinking, while the size and mode show that the file still has its full length and is
    // open to its owner alone.
    struct stat st {};
    ASSERT_EQ(::fstat(FileOf(b).Handle(), &st), 0);
    EXPECT_EQ(st.st_size, 30000);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_nlink, 0u);

    b.Fill(clRed);
    // TRGB lists blue first, so red is {0, 0, 255}.
    EXPECT_EQ(b.Pixels_px24RGB(99, 99), (TRGB{0, 0, 255}));
    b.Clear();
    EXPECT_FALSE(FileOf(b).IsAllocated());
    EXPECT_EQ(FileOf(b).Handle(), -1);

    // Each allocation names a new file; destruction removes it too.
    ASSERT_TRUE(b.Allocate(100, 100, px24RGB));
    TPxBitmap c(100, 100, px24RGB);
    ASSERT_GE(FileOf(c).Handle(), 0);
    EXPECT_NE(FileOf(b).FileName(), FileOf(c).FileName());
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(StorageTest, FileRowsAreWrittenBackWhenTheNextRowIsFetched) {
  FileSettings();
  // Row r of the image is file row r, or H - 1 - r with the top-left origin.
  for (const TPxBitmapOrigin origin : {pxboBOTTOMLEFT, pxboTOPLEFT}) {
    TPxBitmap b;
    b.SetOrigin(origin);
    ASSERT_TRUE(b.Allocate(100, 100, px24RGB, clBlack));
    ASSERT_EQ(b.Location(), pxFile);
    // Byte 4 of row 7: 7 * 300 + 4 = 2104 for the bottom-left origin, and 92 * 300 + 4 = 27604 for
    // the top-left one.
    const int64_t at = (origin == pxboTOPLEFT ? 99 - 7 : 7) * b.RowLen() + 4;
    b.Scanline(7)[4] = 0xAB;
    EXPECT_EQ(b.Scanline(7)[4], 0xAB);  // the same row again: the same buffer
    EXPECT_EQ(FileBytes(b)[static_cast<std::size_t>(at)], 0) << "written back too early";
    // Asking for another row is what pushes the changed row 7 out to the file.
    b.Scanline(8);
    EXPECT_EQ(FileBytes(b)[static_cast<std::size_t>(at)], 0xAB) << "origin " << origin;
    EXPECT_EQ(b.Scanline(7)[4], 0xAB);
  }
}

TEST_F(StorageTest, DataAccessAvoidsNeedlessReadsAndWrites) {
  FileSettings();
  TPxBitmap b(100, 100, px24RGB, clWhite);
  b.Scanline(0);  // Fill's last row goes back to the file
  {
    const TPxAccessScope readOnly(b, pxdRead);
    EXPECT_EQ(b.Scanline(5)[0], 255);
    b.Scanline(5)[0] = 1;  // not written back under read-only access
    // Leaves row 5 while the access is still read-only, since the access in force at that moment
    // decides whether the change is written or dropped.
    b.Scanline(6);
  }
  EXPECT_EQ(FileBytes(b)[static_cast<std::size_t>(5 * b.RowLen())], 255);
  {
    const TPxAccessScope writeOnly(b, pxdWrite);
    // The file holds 255 here from the white fill, so a 0 can only come from a cleared buffer that
    // was not loaded.
    EXPECT_EQ(b.Scanline(9)[0], 0) << "a write-only row must not be read";
    b.Scanline(9)[1] = 2;
    b.Scanline(10);
  }
  // Row 9 went back whole: byte 1 carries the 2, and byte 0 has lost its white 255 to the buffer's
  // 0. Write-only access therefore suits code that fills the complete row.
  const std::vector<uint8_t> bytes = FileBytes(b);
  EXPECT_EQ(bytes[static_cast<std::size_t>(9 * b.RowLen())], 0);
  EXPECT_EQ(bytes[static_cast<std::size_t>(9 * b.RowLen() + 1)], 2);
}

TEST_F(StorageTest, GetRowStaysValidUntilFreeRow) {
  FileSettings();
  TPxBitmap b(100, 100, px24RGB, clBlack);
  uint8_t* held = b.GetRow(3);
  ASSERT_NE(held, nullptr);
  // Moving the working row twice must neither reuse nor write back the held buffer, which has its
  // own lifetime up to FreeRow.
  b.Scanline(0);
  b.Scanline(1);
  held[0] = 0x5A;
  EXPECT_EQ(FileBytes(b)[static_cast<std::size_t>(3 * b.RowLen())], 0);
  b.FreeRow(3);
  EXPECT_EQ(FileBytes(b)[static_cast<std::size_t>(3 * b.RowLen())], 0x5A);
  b.FreeRow(3);  // not held any more: nothing
  b.GetRow(4);
  b.Clear();  // held rows go with the image

  // In memory, GetRow hands out the same address as Scanline, and FreeRow leaves the row usable.
  TPxBitmap m(4, 4, px8g);
  EXPECT_EQ(m.GetRow(2), m.Scanline(2));
  m.FreeRow(2);
  EXPECT_EQ(m.GetRow(2), m.Scanline(2));
}

TEST_F(StorageTest, FileStoredImagesCopyResizeAndMove) {
  FileSettings();
  TPxBitmap src(100, 100, px24RGB, clBlack);
  src.SetPixels_px24RGB(0, 0, TRGB{1, 2, 3});
  src.SetPixels_px24RGB(99, 99, TRGB{4, 5, 6});
  // The companion is judged by its own size: 100 x 100 px8g is 10,000 bytes, which also exceeds
  // the limit of 1000, so it gets a file too.
  src.AlphaChannel()->SetPixels_px8(1, 1, 7);
  ASSERT_EQ(src.AlphaChannelOpt()->Location(), pxFile);

  TPxBitmap copy;
  copy.Assign(&src);  // file to file
  ASSERT_EQ(copy.Location(), pxFile);
  // Changing the source after the copy shows that the two bitmaps do not share a file.
  src.SetPixels_px24RGB(0, 0, TRGB{9, 9, 9});
  EXPECT_EQ(copy.Pixels_px24RGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(copy.Pixels_px24RGB(99, 99), (TRGB{4, 5, 6}));
  EXPECT_EQ(copy.AlphaChannelOpt()->Pixels_px8(1, 1), 7);

  copy.SetWidth(50);
  EXPECT_EQ(copy.Pixels_px24RGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(copy.AlphaChannelOpt()->Pixels_px8(1, 1), 7);

  // Taken as a string of its own, because SwitchTo empties the store that FileOf(copy) refers to.
  const std::string name = FileOf(copy).FileName();
  TPxBitmap target;
  copy.SwitchTo(target);
  EXPECT_EQ(FileOf(target).FileName(), name);
  EXPECT_FALSE(FileOf(copy).IsAllocated());
  EXPECT_EQ(target.Pixels_px24RGB(0, 0), (TRGB{1, 2, 3}));
}

TEST_F(StorageTest, SwitchToHandsOverPendingFileRows) {
  FileSettings();
  TPxBitmap giver(100, 100, px24RGB, clBlack);
  ASSERT_EQ(giver.Location(), pxFile);
  giver.Scanline(7)[0] = 71;    // the working row, not yet written back
  giver.GetRow(8)[0] = 81;      // a held row
  const std::string file = FileOf(giver).FileName();
  TPxBitmap target(100, 100, px24RGB, clBlack);  // its own file goes when it receives the image
  giver.SwitchTo(target);
  EXPECT_EQ(FileOf(target).FileName(), file);
  EXPECT_FALSE(FileOf(giver).IsAllocated());
  EXPECT_EQ(target.Scanline(7)[0], 71);
  // The held row moved along with the image, so it is now the target that must release it; giver
  // no longer has a row 8 to free.
  target.FreeRow(8);  // written back by its new owner
  EXPECT_EQ(target.Scanline(8)[0], 81);
  EXPECT_EQ(target.Scanline(9)[0], 0);
  // The giver's fresh store takes a new image of its own.
  ASSERT_TRUE(giver.Allocate(100, 100, px24RGB, clWhite));
  EXPECT_TRUE(FileOf(giver).IsAllocated());
  EXPECT_NE(FileOf(giver).FileName(), file);
  EXPECT_EQ(giver.Scanline(7)[0], 255);
  // The giver's new white image must not reach the file it gave away, so the target still reads
  // 71.
  EXPECT_EQ(target.Scanline(7)[0], 71);
}

TEST_F(StorageTest, LocationWriteMovesPixelsBetweenMemoryAndFile) {
  TPxBitmap b(10, 10, px24RGB, clBlack);
  b.SetPixels_px24RGB(3, 4, TRGB{1, 2, 3});
  TPxBitmap* alpha = b.AlphaChannel();
  // The limit is lowered before the move, since an image this small (300 bytes of pixels) would
  // otherwise count as one for memory.
  b.SetMinFileSize(0);
  b.SetLocation(pxFile);
  EXPECT_EQ(b.Location(), pxFile);
  EXPECT_GE(FileOf(b).Handle(), 0);
  EXPECT_EQ(b.Pixels_px24RGB(3, 4), (TRGB{1, 2, 3}));
  // The move replaces the pixel storage only; the alpha companion stays the same object, so
  // pointers to it remain good.
  EXPECT_EQ(b.AlphaChannelOpt(), alpha);
  EXPECT_TRUE(b.FullReallocate());

  // Small enough for memory again: back to one block.
  b.SetMinFileSize(1 << 20);
  b.SetLocation(pxMemory);
  EXPECT_EQ(b.Location(), pxMemory);
  EXPECT_NE(b.MemoryBlock(), nullptr);
  EXPECT_EQ(FileOf(b).Handle(), -1);
  EXPECT_EQ(b.Pixels_px24RGB(3, 4), (TRGB{1, 2, 3}));
}

TEST_F(StorageTest, FailingTemporaryFileFallsBackToMemory) {
  FileSettings();
  // The folder does not exist, so no file can be created there. The allocation must still succeed,
  // in memory.
  PxGlobalSettings().TempPath = (fDir / "missing").string();
  TPxBitmap b(100, 100, px24RGB, clRed);
  EXPECT_EQ(b.Location(), pxMemory);
  EXPECT_NE(b.MemoryBlock(), nullptr);
}

// Memory requests of at least `from` bytes fail; smaller ones are served.
THeapFailureHook FailFrom(std::size_t from) {
  // True means refuse. The limit is captured by value, so the hook stays valid after this function
  // returns.
  return [from](THeapKind, std::size_t size) { return size >= from; };
}

TEST_F(StorageTest, FragmentsTakeOverWhenNoSingleBlockCanBeHad) {
  for (const TPxBitmapOrigin origin : {pxboBOTTOMLEFT, pxboTOPLEFT}) {
    // The limit refuses the single block but lets through the four fragments of 25 * 300 = 7,500
    // bytes.
    const TScopedHeapFailure noBlock(FailFrom(30000));  // the block is 30,000 bytes plus slack
    TPxBitmap b;
    b.SetOrigin(origin);
    ASSERT_TRUE(b.Allocate(100, 100, px24RGB));
    EXPECT_EQ(b.Location(), pxMemory);
    EXPECT_EQ(b.MemoryBlock(), nullptr);
    ASSERT_EQ(b.FragmentsCount(), 4);
    ASSERT_EQ(FragmentsOf(b).RowsPerFragment(), 25);
    for (int32_t row = 0; row < 100; ++row) {
      // Fragments run top-down; the top-left origin reverses the row first.
      const int32_t r = origin == pxboTOPLEFT ? 99 - row : row;
      // Row 30, bottom-left: fragment 1, offset 5 * 300 = 1500. Top-left: r = 69, so fragment 2,
      // offset 19 * 300 = 5700.
      EXPECT_EQ(b.Scanline(row), FragmentsOf(b).Fragment(r / 25) + (r % 25) * 300) << row;
    }
    EXPECT_EQ(b.Scanline(99)[0], 0);  // fragments come zero-filled
  }
}

TEST_F(StorageTest, FallBackChainEndsInAFileOrFails) {
  struct Case {
    const char* what;
    bool fragments, disk;
    bool ok;
    TPxLocation location;
  };
  const Case cases[] = {
      {"fragments fail, file", true, true, true, pxFile},
      {"no fragments, file", false, true, true, pxFile},
      {"nothing on disk", true, false, false, pxFile},
  };
  for (const Case& c : cases) {
    PxGlobalSettings().AutoFragmentBitmap = c.fragments;
    PxGlobalSettings().AutoLocateOnDisk = c.disk;
    // Blocks and fragments fail; row buffers of 300 bytes are still served.
    const TScopedHeapFailure lowMemory(FailFrom(1000));
    TPxBitmap b;
    EXPECT_EQ(b.Allocate(100, 100, px24RGB, clBlue), c.ok) << c.what;
    EXPECT_EQ(b.FragmentsCount(), 0);
    EXPECT_EQ(b.MemoryBlock(), nullptr);
    if (c.ok) {
      EXPECT_EQ(b.Location(), c.location) << c.what;
      EXPECT_GE(FileOf(b).Handle(), 0);
      EXPECT_EQ(b.Pixels_px24RGB(50, 50), (TRGB{255, 0, 0}));
    } else {
      // A failed allocation leaves an empty bitmap that keeps the requested pixel format, and no
      // stray file.
      EXPECT_EQ(b.Width(), 0);
      EXPECT_EQ(b.Height(), 0);
      EXPECT_EQ(b.PixelFormat(), px24RGB);
      EXPECT_TRUE(Files().empty());
    }
  }
}

TEST_F(StorageTest, FragmentCountDoublesWhileFragmentsStayLarge) {
  // Without this a refused layout would end in a file, and the failure expected below would not
  // show.
  PxGlobalSettings().AutoLocateOnDisk = false;
  // 1024 x 81920 px8g is 80 MiB: four fragments of 20 MiB, or eight of 10 MiB.
  {
    // Four fragments take 20480 rows * 1024 = exactly 20 MiB, which the hook refuses; eight take
    // 10 MiB and pass.
    const TScopedHeapFailure noTwenty(FailFrom(20u << 20));
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(1024, 81920, px8g));
    EXPECT_EQ(b.FragmentsCount(), 8);
    EXPECT_EQ(FragmentsOf(b).RowsPerFragment(), 10240);
  }
  {
    // Sixteen fragments would be 5 MiB each: below 10 MiB the fall-back gives up.
    const TScopedHeapFailure noTen(FailFrom(10u << 20));
    TPxBitmap b;
    EXPECT_FALSE(b.Allocate(1024, 81920, px8g));
    EXPECT_EQ(b.FragmentsCount(), 0);
  }
}

TEST_F(StorageTest, AllocatorsPickTheirHeapAndBlocksGoBackToIt) {
  struct Case {
    const char* what;
    std::size_t size;
    TPxMemoryAllocator allocator;
    bool generalFails;
    bool served;
    THeapKind heap;
  };
  // The two sizes around 1 MiB pin the threshold: 0xFFFFF itself stays on the general heap, and
  // one byte more goes to the global heap. Only pxmaAuto falls back when the general heap refuses.
  const Case cases[] = {
      {"general heap", 100, pxmaVCL, false, true, THeapKind::General},
      {"general heap without fall-back", 100, pxmaVCL, true, false, THeapKind::General},
      {"global heap", 100, pxmaSystem, false, true, THeapKind::GlobalZeroed},
      {"auto, small", 100, pxmaAuto, false, true, THeapKind::General},
      {"auto, 1 MiB - 1", 0xFFFFF, pxmaAuto, false, true, THeapKind::General},
      {"auto, 1 MiB", 0x100000, pxmaAuto, false, true, THeapKind::GlobalZeroed},
      {"auto, small, general heap failing", 100, pxmaAuto, true, true, THeapKind::GlobalZeroed},
  };
  for (const Case& c : cases) {
    struct Event {
      THeapKind kind;
      THeapEvent event;
      void* block;
    };
    // Declared ahead of the trace that fills it, so it outlives the hook.
    std::vector<Event> events;
    const TScopedHeapFailure failure(
        [&](THeapKind kind, std::size_t) { return c.generalFails && kind == THeapKind::General; });
    const TScopedHeapTrace trace([&](THeapKind kind, THeapEvent event, void* block) {
      events.push_back({kind, event, block});
    });
    void* block = PxAllocBlock(c.size, c.allocator);
    EXPECT_EQ(block != nullptr, c.served) << c.what;
    if (block == nullptr) continue;
    // Zero-filling is expected of the global heap only; a block from the general heap may hold
    // anything.
    if (c.heap == THeapKind::GlobalZeroed) {
      const auto* bytes = static_cast<const uint8_t*>(block);
      EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](uint8_t v) { return v == 0; })) << c.what;
    }
    PxFreeBlock(block);
    // One served and one returned event. A refused request leaves no event, so the count is also
    // two when pxmaAuto had to turn to the second heap.
    ASSERT_EQ(events.size(), 2u) << c.what;
    EXPECT_EQ(events[0].event, THeapEvent::Served);
    EXPECT_EQ(events[0].kind, c.heap) << c.what;
    EXPECT_EQ(events[1].event, THeapEvent::Returned);
    EXPECT_EQ(events[1].kind, c.heap) << c.what;
    // Compared with the traced address and not with block, because the hidden leading byte puts
    // the caller's pointer past the start of the heap's block.
    EXPECT_EQ(events[1].block, events[0].block);
  }
}

TEST_F(StorageTest, FileBufferMapsCopiesAndDeletes) {
  for (const bool disk : {false, true}) {
    // 2,621,440 bytes, or 2.5 MiB: two full chunks and a half one.
    const int64_t size = (5 << 20) / 2;  // crosses the 1 MiB copy chunks
    TPxFileBuffer from, to;
    ASSERT_TRUE(from.AllocateFile("IMG", disk, size));
    ASSERT_TRUE(to.AllocateFile("IMG", disk, size));
    EXPECT_EQ(to.Handle() >= 0, disk);
    EXPECT_EQ(from.Size(), size);

    // Ten bytes from size - 5 would end five bytes past the end; a mapping must fit completely.
    EXPECT_EQ(from.Map(pxdRead, 10, size - 5), nullptr);  // outside the file
    EXPECT_EQ(from.Map(pxdRead, 0, 0), nullptr);
    // The first bytes, the start of the second chunk and the last four bytes, where a copy in
    // chunks would most likely slip.
    for (const int64_t pos : {int64_t{0}, int64_t{1} << 20, size - 4}) {
      uint8_t* w = from.Map(pxdWrite, 4, pos);
      ASSERT_NE(w, nullptr);
      // The three positions give 1, 150 and 244. The value is never 0, so it cannot be mistaken
      // for bytes that were not copied.
      std::fill_n(w, 4, static_cast<uint8_t>(pos % 251 + 1));
    }
    ASSERT_TRUE(from.CopyTo(to, size, 0));  // writes the mapped buffers back first
    for (const int64_t pos : {int64_t{0}, int64_t{1} << 20, size - 4}) {
      uint8_t* r = to.Map(pxdRead, 4, pos);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r[3], pos % 251 + 1) << pos;
      to.UnMap(r);
    }
    from.DeAllocate();
    to.DeAllocate();
    EXPECT_FALSE(from.IsAllocated());
    EXPECT_TRUE(Files().empty());
  }
}

}  // namespace
}  // namespace pixmora
