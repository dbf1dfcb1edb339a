// Temporary-file storage of a bitmap: the file, and the row buffers handed out from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixmora {

using TPxDataAccess = uint8_t;
inline constexpr TPxDataAccess pxdRead = 1;
inline constexpr TPxDataAccess pxdWrite = 2;

class TPxTemporaryFileStream;

class TPxFileBuffer {
 public:
  TPxFileBuffer();
  ~TPxFileBuffer();
  TPxFileBuffer(const TPxFileBuffer&) = delete;
  TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

  // Releases any earlier file, then creates "<dir>/<Descriptor>-XXXXXXXX.tmp" exclusively,
  // owner-only, sized InSize. With UseDisk false an in-memory stream takes its place.
  bool AllocateFile(const std::string& Descriptor, bool UseDisk, int64_t InSize);
  // Writes back and releases every row buffer, closes and deletes the file.
  void DeAllocate();
  bool IsAllocated() const;

  // A buffer of InSize bytes for the content at InPos (read when DataAccess has pxdRead).
  // nullptr when no buffer can be had or the range lies outside the file.
  uint8_t* Map(TPxDataAccess DataAccess, int64_t InSize, int64_t InPos);
  // Writes the buffer back when it was handed out with pxdWrite, then frees it.
  void UnMap(uint8_t* buffer);
  void UnMapAll();  // last first

  // Copies InSize bytes at InPos to the same position of Dest, in 1 MiB chunks.
  bool CopyTo(TPxFileBuffer& Dest, int64_t InSize, int64_t InPos);

  const std::string& FileName() const { return fFileName; }
  int64_t Size() const;

 private:
  struct TMapped {
    int64_t pos;
    int64_t size;
    uint8_t* buffer;
    TPxDataAccess access;
  };
  std::string fFileName;
  std::unique_ptr<TPxTemporaryFileStream> fSimFile;
  std::vector<TMapped> fMapped;
};

}  // namespace pixmora
