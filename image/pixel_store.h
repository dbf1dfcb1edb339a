// Where a bitmap's pixels live: one aligned block from the heap its allocator chose, a set of
// fragments, a temporary file with its working row and the rows GetRow handed out, or a system
// bitmap with a table of its rows. The store owns all of it; a bitmap's storage switch swaps two stores. Geometry (height, row length,
// origin) stays with the bitmap and comes in with each request.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "image/file_buffer.h"
#include "image/storage.h"
#include "platform/sysbitmap.h"

namespace pixmora {

enum TPxLocation : int32_t { pxMemory = 0, pxFile, pxTBitmap };
enum TPxBitmapOrigin : int32_t { pxboBOTTOMLEFT = 0, pxboTOPLEFT };

// Returns a block to the heap that served it.
struct TPxBlockDeleter {
  void operator()(void* block) const noexcept { PxFreeBlock(block); }
};
using TPxBlock = std::unique_ptr<void, TPxBlockDeleter>;

class TPxPixelStore {
 public:
  TPxPixelStore();
  ~TPxPixelStore();
  TPxPixelStore(const TPxPixelStore&) = delete;
  TPxPixelStore& operator=(const TPxPixelStore&) = delete;

  // Exchanges everything, pending file rows included; neither side's pixels move.
  void Swap(TPxPixelStore& other) noexcept;

  // Storage of Height rows of RowLen bytes in an empty store, by location with its fall-backs:
  // a temporary file above MinFileSize, else one block, else fragments, else (when the settings
  // allow) a temporary file after all. Location tells where it went. False when nothing could
  // be had.
  bool ChooseAndObtain(TPxLocation& Location, int64_t RowLen, int32_t Height, int64_t MinFileSize,
                       TPxMemoryAllocator Allocator);
  // One block of Size bytes, 64-byte aligned; false leaves the store empty.
  bool ObtainBlock(int64_t Size, TPxMemoryAllocator Allocator);

  // Writes back and drops every handed-out file row, deletes the file, frees block and fragments.
  void Release() noexcept;
  // Writes back and drops the handed-out file rows only.
  void ReleaseRows() const noexcept;

  // The system bitmap becomes the storage; its rows are looked up again now and whenever
  // RebuildRowTable is called (after it was changed directly).
  void AdoptSystemBitmap(std::unique_ptr<TBitmap> Bitmap);
  void RebuildRowTable();
  bool HoldsSystemBitmap() const { return fSystemBitmap != nullptr; }
  TBitmap* SystemBitmap() const { return fSystemBitmap.get(); }
  // Whether the system bitmap's size, depth, palette or rows changed since the table was built.
  bool SystemBitmapChanged() const { return fSystemBitmap && fSystemBitmap->Generation() != fSeenGeneration; }

  bool HasBlock() const { return fMemory != nullptr; }
  bool IsFragmented() const { return fFragments.Count() > 0; }
  bool InMemory() const { return HasBlock() || IsFragmented() || HoldsSystemBitmap(); }
  bool IsFileStored() const { return !InMemory() && fMemMap->IsAllocated(); }

  // Row Row (0 = top) of memory storage, or nullptr when the pixels are not in memory. A block
  // holds its rows bottom-up unless the origin is the top-left corner; fragments hold them
  // top-down unless it is.
  uint8_t* MemoryRow(int32_t Row, int32_t Height, int64_t RowLen, TPxBitmapOrigin Origin) const {
    if (fSystemBitmap) {
      // The system bitmap numbers its rows from the top; the origin reverses them.
      const auto r = static_cast<std::size_t>(Origin == pxboTOPLEFT ? Height - 1 - Row : Row);
      return r < fRowTable.size() ? fRowTable[r] : nullptr;
    }
    if (fMemory != nullptr) {
      const int64_t r = Origin == pxboTOPLEFT ? Row : Height - 1 - Row;
      return fMemory + r * RowLen;
    }
    if (fFragments.Count() > 0) return fFragments.Row(Origin == pxboTOPLEFT ? Height - 1 - Row : Row, RowLen);
    return nullptr;
  }
  // Byte offset of row Row in the temporary file.
  static int64_t FilePos(int32_t Row, int32_t Height, int64_t RowLen, TPxBitmapOrigin Origin) {
    const int32_t r = Origin == pxboTOPLEFT ? Height - 1 - Row : Row;
    return static_cast<int64_t>(r) * RowLen;
  }

  // The working row of file storage: valid until the next call. The previous working row is
  // written back first (when it was handed out for writing), unless it is the same row with
  // the same access, which comes back as it is.
  uint8_t* WorkingRow(int32_t Row, int64_t Pos, int64_t RowLen, TPxDataAccess Access);
  void ReleaseWorkingRow();
  // A file row that stays valid until FreeRow(Row).
  uint8_t* HoldRow(int32_t Row, int64_t Pos, int64_t RowLen, TPxDataAccess Access);
  void FreeRow(int32_t Row);
  // Copies the current content of a file row into Out (RowLen bytes), pending rows included,
  // without touching the working row or the held rows. False when the row cannot be read.
  bool ReadFileRow(int32_t Row, int64_t Pos, int64_t RowLen, uint8_t* Out) const;
  // Copies Size bytes of this store's file into Dest's; pending rows of both are written back first.
  bool CopyFileTo(TPxPixelStore& Dest, int64_t Size) const;

  const uint8_t* Block() const { return fMemory; }
  const TPxFragments& Fragments() const { return fFragments; }
  const TPxFileBuffer& FileBuffer() const { return *fMemMap; }

 private:
  TPxBlock fRealMemory;          // the block as allocated, with its alignment slack
  uint8_t* fMemory = nullptr;    // the first 64-byte aligned address in it
  TPxFragments fFragments;
  std::unique_ptr<TBitmap> fSystemBitmap;
  std::vector<uint8_t*> fRowTable;  // the system bitmap's rows, top first
  uint64_t fSeenGeneration = 0;     // its generation when the table was built
  std::unique_ptr<TPxFileBuffer> fMemMap;  // always present; a file only while pxFile storage holds one
  // The file rows handed out are a cache of the file's content: reading through a const bitmap
  // writes them back and drops them, which leaves the image as it is.
  mutable uint8_t* fWorkingMap = nullptr;
  mutable int32_t fWorkingRow = -1;
  mutable TPxDataAccess fWorkingAccess = 0;
  mutable std::vector<std::pair<int32_t, uint8_t*>> fHeldRows;
};

}  // namespace pixmora
