/*
 * Loads one image of a file for a display box, reporting failures as false rather than by
 * exception. Both entry points go through LoadWithIO, which sets the options on the component and
 * then reads; LoadFromFileToBitmap adds a temporary component and carries the caller's record in
 * and out.
 */
#include "io/load_to_bitmap.h"

#include <exception>
#include <memory>
#include <new>

namespace pixmora {

namespace {

bool LoadWithIO(TPxIO& IO, std::string_view FileName, int32_t DisplayWidth, int32_t DisplayHeight,
                bool EnableAdjustOrientation, int32_t ImageIndex, std::string* Reason) {
  try {
    // The box options are set after the caller's record was copied in, so they replace what the
    // record said about scaling.
    IO.Params().OptimizeLoadingParams(DisplayWidth, DisplayHeight, true);
    IO.Params().EnableAdjustOrientation = EnableAdjustOrientation;
    if (ImageIndex >= 0) IO.Params().ImageIndex = ImageIndex;
    if (IO.LoadFromFile(FileName, true)) return true;
    if (Reason != nullptr) *Reason = IO.LastError();
  } catch (const std::bad_alloc&) {
    if (Reason != nullptr) *Reason = "out of memory";
  } catch (const std::exception& e) {
    if (Reason != nullptr) *Reason = e.what();
  }
  return false;
}

}  // namespace

bool LoadFromFileWithIO(TPxIO& IO, std::string_view FileName, int32_t DisplayWidth, int32_t DisplayHeight,
                        bool EnableAdjustOrientation, int32_t ImageIndex) {
  return LoadWithIO(IO, FileName, DisplayWidth, DisplayHeight, EnableAdjustOrientation, ImageIndex, nullptr);
}

bool LoadFromFileToBitmap(TPxBitmap& Bitmap, std::string_view FileName, int32_t DisplayWidth, int32_t DisplayHeight,
                          bool EnableAdjustOrientation, TIOParams* Params, int32_t ImageIndex, std::string* Reason) {
  try {
    // The temporary component goes away on every path, a failed load included.
    const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(Bitmap);
    io->SetWicFastLoading(true);
    if (Params != nullptr) io->Params().Assign(*Params);
    const bool ok =
        LoadWithIO(*io, FileName, DisplayWidth, DisplayHeight, EnableAdjustOrientation, ImageIndex, Reason);
    // Runs after a failed load too, because LoadWithIO catches the exceptions of the load itself.
    // If creating the component or the first Assign throws, Params stays without this update.
    if (Params != nullptr) Params->Assign(io->Params());
    return ok;
  } catch (const std::bad_alloc&) {
    if (Reason != nullptr) *Reason = "out of memory";
  } catch (const std::exception& e) {
    if (Reason != nullptr) *Reason = e.what();
  }
  return false;
}

}  // namespace pixmora
