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

// Why the folder of temporary files (TempPath, else the system's) cannot take a storage file, or
// an empty text when it can.
std::string TempFolderProblem();

class TPxFileBuffer {
 public:
  TPxFileBuffer();
  ~TPxFileBuffer();
  TPxFileBuffer(const TPxFileBuffer&) = delete;
  TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

  // Releases any earlier file, then creates "<dir>/<Descriptor>-XXXXXXXX.tmp" exclusively,
  // owner-only, sized InSize, and removes its name at once: only the open file remains, and it
  // disappears when freed or when the process dies. With UseDisk false an in-memory stream takes
  // its place.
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

  // The name the file was created under (no longer in the folder), and its open descriptor (-1
  // without a disk file).
  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fHandle; }
  int64_t Size() const;

 private:
  struct TMapped {
    int64_t pos;
    int64_t size;
    uint8_t* buffer;
    TPxDataAccess access;
  };
  std::string fFileName;
  int fHandle = -1;
  std::unique_ptr<TPxTemporaryFileStream> fSimFile;
  std::vector<TMapped> fMapped;
};

}  // namespace pixmora
