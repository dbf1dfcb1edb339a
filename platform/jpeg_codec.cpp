/*
 * Decodes a JPEG held in memory into rows of gray, BGR or CMYK samples. Decode runs the whole
 * sequence: Start reads the header if needed, settles colour, scale and size and begins
 * decompression, ReadRow delivers rows in order, and Finish releases the picture. The Progress
 * callback reaches the reader's state through client_data and stops files whose scans cost too
 * much. An error inside libjpeg makes Protected return false, which Call turns into EPxCodecError.
 */
#include "platform/jpeg_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/libjpeg_glue.h"

namespace pixmora {

// libjpeg keeps pointers to this object and to its progress member, so it must stay at one address
// while decoding.
struct TPxJpegReader::TImpl {
  TPxJpegDecompressor jpeg;
  jpeg_progress_mgr progress{};
  int32_t countedScan = 0;  // the last scan whose blocks are in scanBlocks
  int64_t scanBlocks = 0;   // blocks of every scan begun so far, one per component in each
  int64_t maxScanBlocks = 0;
  const char* maxScanOrigin = "";
  bool started = false;
  const uint8_t* data = nullptr;
  std::size_t size = 0;
};

namespace {

using TImpl = TPxJpegReader::TImpl;

TImpl* ImplOf(j_common_ptr cinfo) { return static_cast<TImpl*>(cinfo->client_data); }

void Progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  TImpl* impl = ImplOf(cinfo);
  if (d->input_scan_number > JpegMaxScans) {
    // A plain array, since Fail leaves by longjmp and would skip a std::string's destructor; Fail
    // copies the text before it jumps.
    char message[64];
    std::snprintf(message, sizeof message, "more than %d progressive scans", JpegMaxScans);
    TPxJpegErrors::Of(cinfo).Fail(message);
  }
  // Charges a scan once and in full, at its first callback rather than at its end. In a 1600 x
  // 1600 file with chroma halved both ways, a scan of all three components adds 200 * 200 + 2 *
  // 100 * 100 = 60,000 blocks.
  if (impl->maxScanBlocks > 0 && d->input_scan_number != impl->countedScan) {
    impl->countedScan = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
      if (const jpeg_component_info* comp = d->cur_comp_info[i])
        impl->scanBlocks += static_cast<int64_t>(comp->width_in_blocks) * comp->height_in_blocks;
    if (impl->scanBlocks > impl->maxScanBlocks) {
      char message[160];
      std::snprintf(message, sizeof message, "its scans visit more than %lld blocks (%s)",
                    static_cast<long long>(impl->maxScanBlocks), impl->maxScanOrigin);
      TPxJpegErrors::Of(cinfo).Fail(message);
    }
  }
}

// Runs after the jump has landed, so the C++ exception unwinds no libjpeg frames.
[[noreturn]] void Raise(TImpl& impl) { throw EPxCodecError(std::string("JPEG: ") + impl.jpeg.Errors().Message()); }

// Each call into libjpeg through the bridge, which raises on the library's error.
template <typename F>
void Call(TImpl& impl, F&& Calls) {
  if (!impl.jpeg.Errors().Protected(Calls)) Raise(impl);
}

}  // namespace

bool LooksLikeJpeg(const uint8_t* Data, std::size_t Size) {
  return Size >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF;
}

TPxJpegReader::TPxJpegReader(const uint8_t* Data, std::size_t Size) : fImpl(std::make_unique<TImpl>()) {
  fImpl->data = Data;
  fImpl->size = Size;
  fImpl->progress.progress_monitor = Progress;
}

TPxJpegReader::~TPxJpegReader() = default;

int32_t TPxJpegReader::Warnings() const { return fImpl->jpeg.Errors().Warnings(); }

void TPxJpegReader::SetMaxScanBlocks(int64_t Blocks, const char* Origin) {
  fImpl->maxScanBlocks = Blocks;
  fImpl->maxScanOrigin = Origin;
}

const TPxJpegHeader& TPxJpegReader::ReadHeader() {
  if (fHaveHeader) return fHeader;
  if (fImpl->size < 4 || !LooksLikeJpeg(fImpl->data, fImpl->size)) throw EPxCodecError("JPEG: not a JPEG file");
  jpeg_decompress_struct& c = fImpl->jpeg.Info();
  Call(*fImpl, [&] {
    jpeg_mem_src(&c, fImpl->data, static_cast<unsigned long>(fImpl->size));
    // libjpeg keeps a marker only if asked before it reads the header; 0xFFFF exceeds the longest
    // segment, so none is cut.
    jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
  });
  c.progress = &fImpl->progress;
  c.client_data = fImpl.get();
  fHeader.Width = static_cast<int32_t>(c.image_width);
  fHeader.Height = static_cast<int32_t>(c.image_height);
  fHeader.Components = c.num_components;
  fHeader.Progressive = c.progressive_mode != 0;
  fHeader.Arithmetic = c.arith_code != 0;
  fHeader.Adobe = c.saw_Adobe_marker != 0;
  // A first scan that lacks a component means more scans follow, and libjpeg then holds the
  // coefficients of the whole image. At 128 bytes a block, 60,000 blocks take 7,680,000 bytes.
  if (c.progressive_mode || c.comps_in_scan < c.num_components)
    for (int i = 0; i < c.num_components; ++i)
      fHeader.CoefficientBytes += static_cast<int64_t>(c.comp_info[i].width_in_blocks) *
                                  c.comp_info[i].height_in_blocks * static_cast<int64_t>(sizeof(JBLOCK));
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE: fHeader.Color = TPxJpegColor::Gray; break;
    case JCS_YCbCr: fHeader.Color = TPxJpegColor::YCbCr; break;
    case JCS_RGB: fHeader.Color = TPxJpegColor::RGB; break;
    case JCS_CMYK: fHeader.Color = TPxJpegColor::CMYK; break;
    case JCS_YCCK: fHeader.Color = TPxJpegColor::YCCK; break;
    default: fHeader.Color = TPxJpegColor::Other; break;
  }
  // ICC chunks: "ICC_PROFILE\0", sequence number, count, data; joined in sequence order.
  std::vector<std::pair<int, const jpeg_marker_struct*>> icc;
  for (const jpeg_marker_struct* m = c.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && fHeader.Exif.empty() && m->data_length > 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0)
      fHeader.Exif.assign(m->data + 6, m->data + m->data_length);
    if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0)
      icc.emplace_back(m->data[12], m);
  }
  // Chunks may be out of order in the file: 2, 1, 3 is appended as 1, 2, 3.
  std::sort(icc.begin(), icc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [seq, m] : icc) fHeader.Icc.insert(fHeader.Icc.end(), m->data + 14, m->data + m->data_length);
  fHaveHeader = true;
  return fHeader;
}

TPxRasterInfo TPxJpegReader::Start(int32_t ScaleDenominator, TPxJpegDct Dct, int64_t MaxPixels) {
  ReadHeader();
  jpeg_decompress_struct& c = fImpl->jpeg.Info();
  // Checks only the sides; MaxPixels applies to the scaled size below, so 4000 x 3000 at 1/2
  // counts as 2000 x 1500 = 3,000,000 pixels.
  CheckRasterSize("JPEG", fHeader.Width, fHeader.Height, 0);
  TPxRasterInfo info;
  fInvert = false;
  switch (fHeader.Color) {
    case TPxJpegColor::Gray:
      c.out_color_space = JCS_GRAYSCALE;
      info.Kind = TPxRasterKind::Gray8;
      break;
    case TPxJpegColor::YCbCr:
    case TPxJpegColor::RGB:
      c.out_color_space = JCS_EXT_BGR;
      info.Kind = TPxRasterKind::BGR24;
      break;
    case TPxJpegColor::CMYK:
    case TPxJpegColor::YCCK:
      c.out_color_space = JCS_CMYK;
      info.Kind = TPxRasterKind::CMYK32;
      // Adobe's writers store ink inverted (255 = none), which is the form rows come out in;
      // plain CMYK stores ink directly.
      fInvert = !fHeader.Adobe;
      break;
    case TPxJpegColor::Other: throw EPxCodecError("JPEG: unsupported colour space");
  }
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned int>(ScaleDenominator == 2 || ScaleDenominator == 4 || ScaleDenominator == 8
                                                ? ScaleDenominator
                                                : 1);
  c.dct_method = Dct == TPxJpegDct::IntegerFast ? JDCT_IFAST : Dct == TPxJpegDct::Float ? JDCT_FLOAT : JDCT_ISLOW;
  Call(*fImpl, [&] { jpeg_calc_output_dimensions(&c); });
  info.Width = static_cast<int32_t>(c.output_width);
  info.Height = static_cast<int32_t>(c.output_height);
  CheckRasterSize("JPEG", info.Width, info.Height, MaxPixels);
  // Comes after the size check because libjpeg allocates its buffers here and, for a file of
  // several scans, reads them all, with Progress watching.
  Call(*fImpl, [&] { jpeg_start_decompress(&c); });
  fImpl->started = true;
  return info;
}

void TPxJpegReader::ReadRow(uint8_t* Row) {
  jpeg_decompress_struct& c = fImpl->jpeg.Info();
  JDIMENSION rows = 0;
  Call(*fImpl, [&] {
    JSAMPROW row[1] = {Row};
    rows = jpeg_read_scanlines(&c, row, 1);
  });
  // Past the last row libjpeg answers 0 with a mere warning, so the error is raised here, under
  // its own message instead of an older one.
  if (rows != 1) {
    fImpl->jpeg.Errors().SetMessage("no more rows");
    Raise(*fImpl);
  }
  if (fInvert) {
    const std::size_t n = static_cast<std::size_t>(c.output_width) * 4;
    for (std::size_t i = 0; i < n; ++i) Row[i] = static_cast<uint8_t>(255 - Row[i]);
  }
}

// Aborting also accepts rows left unread, where jpeg_finish_decompress would fail. The reader is
// spent afterwards: the header stays cached here, but libjpeg has dropped its own state for it.
void TPxJpegReader::Finish() {
  if (!fImpl->started) return;
  // Trailing garbage after the last row is not worth failing a picture that decoded.
  Call(*fImpl, [&] { jpeg_abort_decompress(&fImpl->jpeg.Info()); });
  fImpl->started = false;
}

void TPxJpegReader::Decode(TPxRasterTarget& Target, int32_t ScaleDenominator, TPxJpegDct Dct, int64_t MaxPixels) {
  // info holds the scaled size, which the target and the row loop both go by. If a row raises,
  // Finish is skipped and the reader's destructor frees libjpeg's memory.
  const TPxRasterInfo info = Start(ScaleDenominator, Dct, MaxPixels);
  Target.Begin(info);
  for (int32_t y = 0; y < info.Height; ++y) ReadRow(Target.Row(y));
  Finish();
}

TPxRaster DecodeJpeg(const uint8_t* Data, std::size_t Size, int64_t MaxPixels) {
  TPxRaster raster;
  TPxJpegReader reader(Data, Size);
  // 32 scans of every component of the largest picture allowed.
  reader.SetMaxScanBlocks(MaxPixels / 2, "32 scans over the pixel limit");
  reader.Decode(raster, 1, TPxJpegDct::IntegerSlow, MaxPixels);
  return raster;
}

}  // namespace pixmora
