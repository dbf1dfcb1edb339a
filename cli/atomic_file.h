// An output file that appears complete or not at all. The data goes to an unnamed temporary file
// in the target's folder where the file system allows (a killed run leaves nothing), else to a
// short-named temporary file there that SIGINT and SIGTERM remove. Commit gives it the mode asked
// for or else the replaced file's mode, syncs it (unless it is Regenerable), renames it over the
// target and syncs the folder. Destroying an uncommitted file removes the temporary, so a failed
// write leaves neither a partial output nor a stray file, and an existing output stays as it was.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace pixmora::cli {

class TAtomicFile {
 public:
  // Synced: the data and the new name are on the disk when Commit returns. Regenerable: for files
  // that can always be made again (thumbnail cache entries): they are still replaced in one step
  // for every other process, but a power cut may lose or truncate them.
  enum class TDurability { Synced, Regenerable };

  // Raises EFailure naming Path when no temporary file can be created next to it. Mode, when
  // given, is the file's mode whatever the umask or the replaced file's.
  explicit TAtomicFile(std::string Path, std::optional<mode_t> Mode = std::nullopt,
                       TDurability Durability = TDurability::Synced);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  std::ostream& Stream() { return fStream; }
  // True when the data lives in an unnamed file until Commit.
  bool Unnamed() const { return fUnnamed; }
  // The errno of the first failed write, or 0.
  int Error() const { return fBuf ? fBuf->Error() : 0; }
  // Flushes, syncs (when Synced) and renames the temporary over Path; raises EFailure naming Path
  // on error.
  void Commit();

 private:
  class TFdBuf : public std::streambuf {
   public:
    explicit TFdBuf(int Fd) : fFd(Fd), fBuffer(1 << 16) { setp(fBuffer.data(), fBuffer.data() + fBuffer.size()); }
    int Error() const { return fError; }

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    bool Drain();
    bool WriteAll(const char* p, std::size_t n);
    int fFd;
    int fError = 0;
    std::vector<char> fBuffer;
  };

  [[noreturn]] void FailWrite(int Err);

  std::string fPath;
  std::optional<mode_t> fMode;
  TDurability fDurability;
  std::string fDir;       // the target's folder, "." for a bare name
  std::string fTempPath;  // the named temporary (empty while the file is unnamed)
  bool fUnnamed = false;
  int fFd = -1;
  std::unique_ptr<TFdBuf> fBuf;
  std::ostream fStream{nullptr};
  int fPendingSlot = -1;  // the signal handler's slot for fTempPath, or -1
  bool fCommitted = false;
};

}  // namespace pixmora::cli
