#include "cli/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "cli/command.h"

namespace pixmora::cli {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

TAtomicFile::TAtomicFile(std::string Path) : path_(std::move(Path)) {
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) throw EFailure(path_ + ": not a file name");
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    tempPath_ = dir + "." + base + suffix;
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST) throw EFailure(path_ + ": cannot create the output file: " + ErrnoText(errno));
  }
  if (fd_ < 0) throw EFailure(path_ + ": cannot create a temporary file next to it");
  buf_ = std::make_unique<TFdBuf>(fd_);
  stream_.rdbuf(buf_.get());
}

TAtomicFile::~TAtomicFile() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(tempPath_.c_str());
}

void TAtomicFile::Commit() {
  stream_.flush();
  if (!stream_ || buf_->Error() != 0)
    throw EFailure(path_ + ": write error: " + ErrnoText(buf_->Error() != 0 ? buf_->Error() : EIO));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw EFailure(path_ + ": write error: " + ErrnoText(errno));
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
    throw EFailure(path_ + ": cannot replace the output file: " + ErrnoText(errno));
  committed_ = true;
}

bool TAtomicFile::TFdBuf::WriteAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool TAtomicFile::TFdBuf::Drain() {
  const auto n = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0 && WriteAll(buffer_.data(), n);
}

TAtomicFile::TFdBuf::int_type TAtomicFile::TFdBuf::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int TAtomicFile::TFdBuf::sync() { return Drain() ? 0 : -1; }

std::streamsize TAtomicFile::TFdBuf::xsputn(const char* s, std::streamsize n) {
  // Large blocks skip the buffer.
  if (n >= static_cast<std::streamsize>(buffer_.size())) {
    if (!Drain() || !WriteAll(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }
  return std::streambuf::xsputn(s, n);
}

}  // namespace pixmora::cli
