// An output file that appears complete or not at all: the data goes to a temporary file in the
// same folder, created exclusively, which Commit renames over the target. Destroying an
// uncommitted file removes the temporary, so a failed write leaves neither a partial output nor a
// stray file, and an existing output stays as it was.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace pixmora::cli {

class TAtomicFile {
 public:
  // Raises EFailure naming Path when no temporary file can be created next to it.
  explicit TAtomicFile(std::string Path);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  std::ostream& Stream() { return stream_; }
  const std::string& TempPath() const { return tempPath_; }
  // Flushes, closes and renames the temporary over Path; raises EFailure naming Path on error.
  void Commit();

 private:
  class TFdBuf : public std::streambuf {
   public:
    explicit TFdBuf(int fd) : fd_(fd), buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int Error() const { return error_; }

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    bool Drain();
    bool WriteAll(const char* p, std::size_t n);
    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
  };

  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  std::unique_ptr<TFdBuf> buf_;
  std::ostream stream_{nullptr};
  bool committed_ = false;
};

}  // namespace pixmora::cli
