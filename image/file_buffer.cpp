#include "image/file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "image/global_settings.h"
#include "image/storage.h"
#include "platform/system.h"

namespace pixmora {

// The file behind a file-stored bitmap: a real file created exclusively and owner-only, or a
// growable memory stream when no disk is wanted. Positioned reads and writes only.
class TPxTemporaryFileStream {
 public:
  virtual ~TPxTemporaryFileStream() = default;
  virtual bool Read(uint8_t* dst, int64_t size, int64_t pos) = 0;
  virtual bool Write(const uint8_t* src, int64_t size, int64_t pos) = 0;
  virtual int64_t Size() const = 0;
};

namespace {

class TDiskStream final : public TPxTemporaryFileStream {
 public:
  TDiskStream(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~TDiskStream() override { ::close(fd_); }
  bool Read(uint8_t* dst, int64_t size, int64_t pos) override {
    while (size > 0) {
      const ssize_t n = ::pread(fd_, dst, static_cast<std::size_t>(size), pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      dst += n; size -= n; pos += n;
    }
    return true;
  }
  bool Write(const uint8_t* src, int64_t size, int64_t pos) override {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, src, static_cast<std::size_t>(size), pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      src += n; size -= n; pos += n;
    }
    return true;
  }
  int64_t Size() const override { return size_; }

 private:
  int fd_;
  int64_t size_;
};

class TMemoryStream final : public TPxTemporaryFileStream {
 public:
  explicit TMemoryStream(int64_t size) : data_(static_cast<std::size_t>(size)) {}
  bool Read(uint8_t* dst, int64_t size, int64_t pos) override {
    std::memcpy(dst, data_.data() + pos, static_cast<std::size_t>(size));
    return true;
  }
  bool Write(const uint8_t* src, int64_t size, int64_t pos) override {
    std::memcpy(data_.data() + pos, src, static_cast<std::size_t>(size));
    return true;
  }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::vector<uint8_t> data_;
};

// Gives the file its size with the disk space behind it, so a full disk fails here and not
// silently at a later write-back. Filesystems without space reservation get a plain size.
bool Reserve(int fd, int64_t size) {
  if (size == 0) return true;
  int rc;
  do {
    rc = ::fallocate(fd, 0, 0, size);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ::ftruncate(fd, size) == 0;
}

// The names need only differ, not be secret: the exclusive create guards the file itself.
uint32_t NameSeed() {
  try {
    return std::random_device{}();
  } catch (const std::exception&) {
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<uint32_t>(::getpid());
  }
}

}  // namespace

std::string TempFolderProblem() {
  std::string dir = PxGlobalSettings().TempPath;
  if (dir.empty()) dir = SystemTempDirectory();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "temporary folder '" + dir + "': " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "temporary folder '" + dir + "': not a folder";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return "temporary folder '" + dir + "': " + std::strerror(errno);
  return {};
}

TPxFileBuffer::TPxFileBuffer() = default;

TPxFileBuffer::~TPxFileBuffer() { DeAllocate(); }

bool TPxFileBuffer::IsAllocated() const { return fSimFile != nullptr; }

int64_t TPxFileBuffer::Size() const { return fSimFile ? fSimFile->Size() : 0; }

bool TPxFileBuffer::AllocateFile(const std::string& Descriptor, bool UseDisk, int64_t InSize) {
  DeAllocate();
  if (InSize < 0) return false;
  if (!UseDisk) {
    try {
      fSimFile = std::make_unique<TMemoryStream>(InSize);
    } catch (const std::exception&) {  // bad_alloc, or a length the vector cannot hold
      return false;
    }
    return true;
  }
  std::string dir = PxGlobalSettings().TempPath;
  if (dir.empty()) dir = SystemTempDirectory();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  std::mt19937 rng(NameSeed());
  std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
  // A fresh random part while the name is taken; O_EXCL makes the create itself the check.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[16];
    std::snprintf(part, sizeof part, "%08X", dist(rng));
    std::string name = dir + "/" + Descriptor + "-" + part + ".tmp";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!Reserve(fd, InSize)) {
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    // The name goes at once: the open descriptor keeps the data, and the space comes back when it
    // closes, however the process ends.
    ::unlink(name.c_str());
    try {
      fSimFile = std::make_unique<TDiskStream>(fd, InSize);
    } catch (const std::exception&) {
      ::close(fd);
      return false;
    }
    fHandle = fd;
    fFileName = std::move(name);
    return true;
  }
  return false;
}

void TPxFileBuffer::DeAllocate() {
  UnMapAll();
  fSimFile.reset();
  fHandle = -1;
  fFileName.clear();
}

uint8_t* TPxFileBuffer::Map(TPxDataAccess DataAccess, int64_t InSize, int64_t InPos) {
  if (!fSimFile || InSize <= 0 || InPos < 0 || InPos > fSimFile->Size() - InSize) return nullptr;
  auto* buffer = static_cast<uint8_t*>(PxAllocBlock(static_cast<std::size_t>(InSize), pxmaAuto));
  if (buffer == nullptr) return nullptr;
  if ((DataAccess & pxdRead) != 0) {
    if (!fSimFile->Read(buffer, InSize, InPos)) {
      PxFreeBlock(buffer);
      return nullptr;
    }
  } else {
    // An unread row starts zeroed, so bytes the writer leaves alone (padding) never carry
    // stale heap content into the file.
    std::memset(buffer, 0, static_cast<std::size_t>(InSize));
  }
  try {
    fMapped.push_back({InPos, InSize, buffer, DataAccess});
  } catch (const std::exception&) {
    PxFreeBlock(buffer);
    return nullptr;
  }
  return buffer;
}

void TPxFileBuffer::UnMap(uint8_t* buffer) {
  if (buffer == nullptr) return;
  for (auto it = fMapped.end(); it != fMapped.begin();) {
    --it;
    if (it->buffer != buffer) continue;
    if ((it->access & pxdWrite) != 0 && fSimFile) fSimFile->Write(it->buffer, it->size, it->pos);
    PxFreeBlock(it->buffer);
    fMapped.erase(it);
    return;
  }
}

void TPxFileBuffer::UnMapAll() {
  while (!fMapped.empty()) UnMap(fMapped.back().buffer);
}

bool TPxFileBuffer::CopyTo(TPxFileBuffer& Dest, int64_t InSize, int64_t InPos) {
  UnMapAll();
  Dest.UnMapAll();
  if (!fSimFile || !Dest.fSimFile || InSize < 0 || InPos < 0) return false;
  if (InPos > fSimFile->Size() - InSize || InPos > Dest.fSimFile->Size() - InSize) return false;
  constexpr int64_t kChunk = 1048576;
  std::vector<uint8_t> chunk(static_cast<std::size_t>(std::min(kChunk, std::max<int64_t>(InSize, 1))));
  for (int64_t done = 0; done < InSize;) {
    const int64_t n = std::min(kChunk, InSize - done);
    if (!fSimFile->Read(chunk.data(), n, InPos + done) || !Dest.fSimFile->Write(chunk.data(), n, InPos + done))
      return false;
    done += n;
  }
  return true;
}

}  // namespace pixmora
