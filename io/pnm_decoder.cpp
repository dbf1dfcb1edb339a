// PAM and the older Netpbm forms, read by the exact-dump reader of pam.h.
#include <istream>
#include <streambuf>

#include "io/format_decoder.h"
#include "io/pam.h"

namespace pixmora {

namespace {

// An istream over bytes held elsewhere.
class TMemoryBuf : public std::streambuf {
 public:
  // The bytes are not copied, so they must outlive the buffer. The const_cast only satisfies setg,
  // which takes char*; no put area is set. The get area spans everything, so reading past it is
  // end of file.
  explicit TMemoryBuf(TPxBytes Data) {
    char* b = const_cast<char*>(reinterpret_cast<const char*>(Data.data()));
    setg(b, b, b + Data.size());
  }

 protected:
  // Serves tellg as well as seekg: offset 0 from cur moves nothing and returns the current
  // position.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    char* target = (dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr()) + off;
    // The end itself is a valid position; a refused seek leaves the read position as it was.
    if (target < eback() || target > egptr()) return pos_type(off_type(-1));
    setg(eback(), target, egptr());
    return pos_type(target - eback());
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

class TPnmDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioPXM; }
  bool Sniff(TPxBytes Data) const override { return LooksLikePnm(Data.data(), Data.size()); }
  int32_t Count(TPxBytes Data) const override {
    TMemoryBuf buf(Data);
    std::istream in(&buf);
    return PnmImageCount(in);
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const int32_t count = Count(Data);
    TPxLoadPixels load("PNM");
    for (int32_t i = First; i < count; ++i) {
      // ReadPnm is told which image to read, so each pass gives it a new stream starting at byte
      // 0.
      TMemoryBuf buf(Data);
      std::istream in(&buf);
      TPxBitmap& bmp = Sink.Target(i);
      ReadPnm(in, bmp, i);
      load.Add(bmp.Width(), bmp.Height());
      TIOParams facts = Options;
      facts.FileType = ioPXM;
      facts.ImageIndex = i;
      facts.ImageCount = count;
      facts.Width = facts.OriginalWidth = bmp.Width();
      facts.Height = facts.OriginalHeight = bmp.Height();
      // Bits of one sample, not of a pixel: a 24-bit bitmap records 8, px48RGB records 16.
      facts.BitsPerSample = bmp.PixelFormat() == px16g || bmp.PixelFormat() == px48RGB ? 16 : bmp.BitCount() == 1 ? 1 : 8;
      // Alpha is counted on top of the colour channels: three channels with alpha give 4.
      facts.SamplesPerPixel = bmp.ChannelCount() + (bmp.AlphaChannelOpt() ? 1 : 0);
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace

const TPxFormatDecoder& PnmDecoder() {
  static const TPnmDecoder d;
  return d;
}

}  // namespace pixmora
