/*
 * Reads bytes from a file or a memory block through one interface that keeps a current position.
 * Reads advance it by the bytes actually delivered, and ReadAll builds on size, position and Read
 * to return the remainder.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pixmora {

std::vector<uint8_t> TStream::ReadAll() {
  const int64_t n = std::max<int64_t>(Size() - Position(), 0);
  std::vector<uint8_t> data(static_cast<std::size_t>(n));
  // Trims the buffer when fewer bytes arrive than the size promised.
  data.resize(static_cast<std::size_t>(Read(data.data(), n)));
  return data;
}

TFileStream::TFileStream(const std::string& FileName, int32_t Mode) {
  if (Mode != fmOpenRead) throw EFOpenError("Cannot open file \"" + FileName + "\": only reading is supported");
  fFile = std::fopen(FileName.c_str(), "rb");
  if (fFile == nullptr)
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  if (std::fseek(fFile, 0, SEEK_END) != 0 || (fSize = std::ftell(fFile)) < 0 || std::fseek(fFile, 0, SEEK_SET) != 0) {
    // The destructor does not run when a constructor throws, so the file must be closed here.
    std::fclose(fFile);
    throw EFOpenError("Cannot open file \"" + FileName + "\": not a seekable file");
  }
}

TFileStream::~TFileStream() { std::fclose(fFile); }

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto n = static_cast<int64_t>(std::fread(Buffer, 1, static_cast<std::size_t>(Count), fFile));
  fPosition += n;
  return n;
}

void TFileStream::Seek(int64_t Position) {
  // After a failed seek the recorded position stays unchanged.
  if (std::fseek(fFile, static_cast<long>(Position), SEEK_SET) == 0) fPosition = Position;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // Past the end or for a negative Count this gives 0, and nothing is copied.
  const int64_t n = std::clamp<int64_t>(Size() - fPosition, 0, std::max<int64_t>(Count, 0));
  if (n > 0) std::memcpy(Buffer, fData.data() + fPosition, static_cast<std::size_t>(n));
  fPosition += n;
  return n;
}

void TMemoryStream::Seek(int64_t Position) { fPosition = std::clamp<int64_t>(Position, 0, Size()); }

}  // namespace pixmora
