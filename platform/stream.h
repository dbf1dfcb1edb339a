// Byte streams the graphic classes decode from: a file opened read-only and a block in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <stdexcept>

namespace pixmora {

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual void Seek(int64_t Position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // The rest of the stream from the current position (all of it after Seek(0)).
  std::vector<uint8_t> ReadAll();
};

// Mode 0: read-only. A file that cannot be opened raises EFOpenError at construction.
class EFOpenError : public std::runtime_error {
 public:
  explicit EFOpenError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr int32_t fmOpenRead = 0;

class TFileStream final : public TStream {
 public:
  TFileStream(const std::string& FileName, int32_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  void Seek(int64_t Position) override;
  int64_t Position() const override { return fPosition; }
  int64_t Size() const override { return fSize; }

 private:
  std::FILE* fFile = nullptr;
  int64_t fPosition = 0, fSize = 0;
};

class TMemoryStream final : public TStream {
 public:
  explicit TMemoryStream(std::vector<uint8_t> Data) : fData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  void Seek(int64_t Position) override;
  int64_t Position() const override { return fPosition; }
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

}  // namespace pixmora
