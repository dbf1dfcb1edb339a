/*
 * Links the thumbnail options and an input file to the form's two strips. ReadThumbSettings and
 * ReadImageIndex interpret the arguments, ReadSource checks the file and builds a bitmap with its
 * record, and PutSource hands both to PxMView1. Once a method has left its result in PxMView2,
 * ResultJson describes that entry. Bad option values raise EUsage, and files that cannot be used
 * raise EFailure.
 */
#include "cli/thumb_form.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "cli/image_files.h"
#include "cli/json.h"
#include "cli/values.h"
#include "image/pixel_format.h"
#include "io/decoder.h"
#include "io/pxio.h"

namespace pixmora::cli {

std::vector<TOption> ThumbSettingsOptions() {
  return {
      {"--index", "N", "image N of the file (default 0)"},
      {"--filter", "F", "resample filter, rfNone ... rfWICCubicHQ or 0 ... 18 (default: rfFastLinear for method 1, "
                        "rfNone for the others)"},
      {"--stretch", "", "enlarge images smaller than the box"},
      {"--border", "", "a one-pixel frame around the image"},
      {"--border-color", "C", "frame colour (default clBlack)"},
      {"--shadow", "", "a drop shadow towards the lower right"},
      {"--blur-radius", "R", "0 ... 100; above 0 the shadow is soft (default 4)"},
      {"--shadow-offset", "D", "0 ... 100 (default 4)"},
      {"--shadow-color", "C", "shadow colour (default clBlack)"},
      {"--background", "C", "colour behind the shadow (default clWhite)"},
  };
}

// Options with a value are assigned only when given, so the defaults of TThumbSettings stand for
// the rest.
TThumbSettings ReadThumbSettings(const TArgs& args) {
  TThumbSettings s;
  if (const auto v = args.Value("--filter")) s.Filter = ParseFilter("--filter", *v);
  s.Stretch = args.Has("--stretch");
  s.Border = args.Has("--border");
  s.Shadow = args.Has("--shadow");
  if (const auto v = args.Value("--border-color")) s.BorderColor = ParseColor("--border-color", *v);
  if (const auto v = args.Value("--blur-radius")) s.BlurRadius = ParseInt("--blur-radius", *v, 0, 100);
  if (const auto v = args.Value("--shadow-offset")) s.ShadowOffset = ParseInt("--shadow-offset", *v, 0, 100);
  if (const auto v = args.Value("--shadow-color")) s.ShadowColor = ParseColor("--shadow-color", *v);
  if (const auto v = args.Value("--background")) s.BackgroundColor = ParseColor("--background", *v);
  return s;
}

int32_t ReadImageIndex(const TArgs& args) {
  // Only the number's form is checked here; whether the file holds that image is for ReadSource to
  // find out.
  return args.Has("--index") ? ParseInt("--index", *args.Value("--index"), 0, INT32_MAX) : 0;
}

TSourceEntry ReadSource(const std::string& In, int32_t Index, bool Decode) {
  if (In.empty()) throw EUsage("the input file name is empty");
  // The methods read the file again by its name: it must be a file, not a stream read once.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a FIFO
  // is refused.
  if (::stat(In.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFailure(In + ": not a readable file");
  TSourceEntry source{std::make_unique<TPxBitmap>(), TIOParams()};
  // A reference into the returned entry: what either branch writes to params ends up in source.
  TIOParams& params = source.Params;
  if (Decode) {
    const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(*source.Bitmap);
    // The index has to be set before loading, as it selects the image that lands in source.Bitmap.
    io->Params().ImageIndex = Index;
    if (!io->LoadFromFile(In, true)) throw EFailure(In + ": " + io->LastError());
    // io ends with this block, so its record is copied out.
    params = io->Params();
  } else {
    TPxFileData data;
    std::string reason;
    if (!data.Open(In, reason)) throw EFailure(In + ": " + reason);
    // The format as the content names it (the loaders' own check). Image 0 needs no count: a file
    // that does not decode is the methods' own failure, and counting would read it once more.
    const TIOFileType type = FileTypeOfContent(data.Bytes());
    // A type that is recognised but has no decoder gets the same message as unknown content.
    if (type == ioUnknown || !CanDecode(type)) throw EFailure(In + ": unknown image format");
    if (Index > 0) {
      const int32_t count = CountImages(type, data.Bytes(), reason);
      if (count <= 0) throw EFailure(In + ": " + reason);
      // Indexes start at 0: in a file of two images, index 1 passes and index 2 is refused.
      if (Index >= count)
        throw EFailure(In + ": no image " + std::to_string(Index) + " (the file holds " + std::to_string(count) + ")");
      // Recorded only when the images were counted; for index 0 the field keeps its default.
      params.ImageCount = count;
    }
    params.FileType = type;
    params.ImageIndex = Index;
  }
  // Set after the branches because decoding replaces the whole record.
  params.FileName = In;
  return source;
}

void PutSource(TForm1& Form, TPxBitmap& Bitmap, const TIOParams& Params) {
  auto entry = std::make_unique<TPxBitmap>();
  Bitmap.SwitchTo(*entry);
  Form.PxMView1.InsertImage(0, std::move(entry), Params);
  // InsertImage leaves the selection on the entry that had it, or on none, so the new entry has to
  // be selected explicitly.
  Form.PxMView1.SelectImage(0);
  Form.PxView1.Params().ImageIndex = Params.ImageIndex;
}

std::string ResultJson(TForm1& Form, int32_t r, int32_t Method, double Ms) {
  const TIOParams& p = Form.PxMView2.ImageParams(r);
  std::string format;
  {
    // The block returns the loan as soon as the format is read. Ending a lease counts as a change
    // even after mere reading: it raises the entry's version and fires OnChanged.
    const TPxBitmapLease lease(Form.PxMView2, r);
    format = PixelFormatName(lease->PixelFormat());
  }
  char ms[32];
  // Milliseconds are written as a bare JSON number with three decimals: 12.3456 becomes 12.346.
  std::snprintf(ms, sizeof ms, "%.3f", Ms);
  return "{\"method\": " + std::to_string(Method) + ", \"width\": " + std::to_string(p.Width) +
         ", \"height\": " + std::to_string(p.Height) + ", \"info\": " + JsonString(Form.PxMView2.ImageInfoText(r)) +
         ", \"bottom\": " + JsonString(Form.PxMView2.ImageBottomText(r)) + ", \"pixel_format\": " +
         JsonString(format) + ", \"ms\": " + ms + "}\n";
}

}  // namespace pixmora::cli
