/*
 * Obtains, hands out and releases the memory or temporary file behind a bitmap's pixels.
 * ChooseAndObtain picks the kind of storage and falls back from one to the next. With file
 * storage, rows are mapped on request, either as the single working row or as held rows, and their
 * changes reach the file when they are unmapped. Reading, copying and releasing therefore have to
 * take these pending rows into account.
 */
#include "image/pixel_store.h"

#include <cstring>
#include <limits>

#include "image/global_settings.h"

namespace pixmora {

namespace {
constexpr int64_t kAlignment = 64;
// Up to 63 of these bytes are used to move the start to a 64-byte boundary; the rest lies behind
// the pixels.
constexpr int64_t kSlack = 128;
}  // namespace

// Created at once and kept by Release, so the other methods use it without a null test.
TPxPixelStore::TPxPixelStore() : fMemMap(std::make_unique<TPxFileBuffer>()) {}

TPxPixelStore::~TPxPixelStore() { Release(); }

void TPxPixelStore::Swap(TPxPixelStore& other) noexcept {
  using std::swap;
  // A new member has to be swapped here too. The file buffer moves together with the row pointers
  // it mapped, so rows already handed out stay valid.
  swap(fRealMemory, other.fRealMemory);
  swap(fMemory, other.fMemory);
  swap(fFragments, other.fFragments);
  swap(fSystemBitmap, other.fSystemBitmap);
  swap(fRowTable, other.fRowTable);
  swap(fSeenGeneration, other.fSeenGeneration);
  swap(fMemMap, other.fMemMap);
  swap(fWorkingMap, other.fWorkingMap);
  swap(fWorkingRow, other.fWorkingRow);
  swap(fWorkingAccess, other.fWorkingAccess);
  swap(fHeldRows, other.fHeldRows);
}

void TPxPixelStore::AdoptSystemBitmap(std::unique_ptr<TBitmap> Bitmap) {
  fSystemBitmap = std::move(Bitmap);
  RebuildRowTable();
}

void TPxPixelStore::RebuildRowTable() {
  // Cleared before the test, so that without a system bitmap no stale row pointers remain.
  fRowTable.clear();
  if (!fSystemBitmap) return;
  fSeenGeneration = fSystemBitmap->Generation();
  fRowTable.reserve(static_cast<std::size_t>(fSystemBitmap->Height()));
  for (int32_t r = 0; r < fSystemBitmap->Height(); ++r) fRowTable.push_back(fSystemBitmap->ScanLine(r));
}

bool TPxPixelStore::ChooseAndObtain(TPxLocation& Location, int64_t RowLen, int32_t Height, int64_t MinFileSize,
                                    TPxMemoryAllocator Allocator) {
  const int64_t size = RowLen * Height;
  // The size overrides the location asked for, in both directions: with a limit of 1000000, a file
  // of 300000 bytes becomes memory and a block of 2000000 becomes a file.
  if (Location == pxFile && size <= MinFileSize)
    Location = pxMemory;
  else if (Location == pxMemory && size > MinFileSize)
    Location = pxFile;

  if (Location == pxFile) {
    if (fMemMap->AllocateFile("IMG", true, size)) return true;
    Location = pxMemory;
  }
  if (ObtainBlock(size, Allocator)) return true;
  if (fFragments.Allocate(RowLen, Height)) return true;
  if (!PxGlobalSettings().AutoLocateOnDisk) return false;
  // Set before the attempt, so after a failure Location reads pxFile although there is no file; go
  // by the return value.
  Location = pxFile;
  return fMemMap->AllocateFile("IMG", true, size);
}

bool TPxPixelStore::ObtainBlock(int64_t Size, TPxMemoryAllocator Allocator) {
  if (Size < 0 || static_cast<uint64_t>(Size) > std::numeric_limits<std::size_t>::max() - kSlack) return false;
  fRealMemory.reset(PxAllocBlock(static_cast<std::size_t>(Size + kSlack), Allocator));
  if (!fRealMemory) return false;
  const auto addr = reinterpret_cast<uintptr_t>(fRealMemory.get());
  // An address 16 past a boundary moves up by 48. The outer remainder turns 64 into 0 for an
  // address that is already aligned.
  fMemory = static_cast<uint8_t*>(fRealMemory.get()) + (kAlignment - addr % kAlignment) % kAlignment;
  return true;
}

void TPxPixelStore::ReleaseRows() const noexcept {
  fMemMap->UnMapAll();
  fWorkingMap = nullptr;
  fWorkingRow = -1;
  fHeldRows.clear();
}

void TPxPixelStore::Release() noexcept {
  // Has to come before DeAllocate, while the file the rows are mapped from still exists.
  ReleaseRows();
  fMemMap->DeAllocate();
  fRealMemory.reset();
  fMemory = nullptr;
  fFragments.Release();
  fRowTable.clear();
  fSystemBitmap.reset();
}

void TPxPixelStore::ReleaseWorkingRow() {
  if (fWorkingMap == nullptr) return;
  fMemMap->UnMap(fWorkingMap);
  fWorkingMap = nullptr;
  fWorkingRow = -1;
}

uint8_t* TPxPixelStore::WorkingRow(int32_t Row, int64_t Pos, int64_t RowLen, TPxDataAccess Access) {
  if (!fMemMap->IsAllocated()) return nullptr;
  // The same row with the same access comes back as it is: the write-back and re-read would
  // give the same bytes.
  if (fWorkingMap != nullptr && fWorkingRow == Row && fWorkingAccess == Access) return fWorkingMap;
  // The same row with another access also passes here, so its changes are in the file before it is
  // mapped again.
  ReleaseWorkingRow();
  fWorkingMap = fMemMap->Map(Access, RowLen, Pos);
  if (fWorkingMap != nullptr) {
    fWorkingRow = Row;
    fWorkingAccess = Access;
  }
  return fWorkingMap;
}

uint8_t* TPxPixelStore::HoldRow(int32_t Row, int64_t Pos, int64_t RowLen, TPxDataAccess Access) {
  uint8_t* row = fMemMap->Map(Access, RowLen, Pos);
  if (row != nullptr) {
    // Growing the list can throw. The row would then stay mapped with no entry for FreeRow to
    // find, so it is unmapped and reported as a failure.
    try {
      fHeldRows.emplace_back(Row, row);
    } catch (...) {
      fMemMap->UnMap(row);
      return nullptr;
    }
  }
  return row;
}

// Ends one hold per call, the oldest first: a row held twice needs two calls. A row that is not
// held is ignored.
void TPxPixelStore::FreeRow(int32_t Row) {
  for (auto it = fHeldRows.begin(); it != fHeldRows.end(); ++it) {
    if (it->first != Row) continue;
    fMemMap->UnMap(it->second);
    fHeldRows.erase(it);
    return;
  }
}

bool TPxPixelStore::ReadFileRow(int32_t Row, int64_t Pos, int64_t RowLen, uint8_t* Out) const {
  const auto bytes = static_cast<std::size_t>(RowLen);
  // A row handed out may hold changes the file does not have yet.
  if (fWorkingMap != nullptr && fWorkingRow == Row) {
    std::memcpy(Out, fWorkingMap, bytes);
    return true;
  }
  // Searched from the newest, so with several holds on one row the latest is read.
  for (auto it = fHeldRows.rbegin(); it != fHeldRows.rend(); ++it) {
    if (it->first != Row) continue;
    std::memcpy(Out, it->second, bytes);
    return true;
  }
  uint8_t* row = fMemMap->Map(pxdRead, RowLen, Pos);
  if (row == nullptr) return false;
  std::memcpy(Out, row, bytes);
  fMemMap->UnMap(row);
  return true;
}

bool TPxPixelStore::CopyFileTo(TPxPixelStore& Dest, int64_t Size) const {
  // Unmaps the rows of both stores, so pointers to them end here. A row still pending in Dest
  // could otherwise be written over the copied bytes later.
  ReleaseRows();
  Dest.ReleaseRows();
  return fMemMap->CopyTo(*Dest.fMemMap, Size, 0);
}

}  // namespace pixmora
