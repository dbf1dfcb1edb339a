// TPxBitmap: the one bitmap type every image operation works on. It owns its pixel storage
// (one aligned block, fragments, or a temporary file), its palette, its optional 8-bit alpha
// companion, its saved states, its GetAtSize cache and its Params record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/file_buffer.h"
#include "image/io_params.h"
#include "image/pixel_format.h"
#include "image/pixel_store.h"
#include "image/resample_filter.h"
#include "image/storage.h"
#include "image/types.h"
#include "platform/colors.h"

namespace pixmora {

enum TPxAlphaLocation : int32_t { iaAlphaChannel = 0, iaRGBA };
enum TPxDitherMethod : int32_t { pxOrdered = 0, pxThreshold, pxDithering };
enum TPxUpdateReason : int32_t {
  pxurDefault = 0, pxurScrolled, pxurZoomed, pxurSelectionChanged, pxurComponentStuffChanged,
  pxurImageEdited, pxurIO
};

class TPxCMYKTransform;
class TBitmap;
class TCanvas;
class TGraphic;
class TPxCanvas;

// Fill value meaning: white pixels, fully transparent alpha companion.
inline constexpr double FillWhiteTransparent = 536870911.0;  // 0x1FFFFFFF

// Whoever displays a bitmap (a view model) and is told when it changed.
class TPxBitmapOwner {
 public:
  virtual ~TPxBitmapOwner() = default;
  virtual void BitmapUpdated(TPxUpdateReason reason) = 0;
  // The parameters of the owner's input/output component, if it has one.
  virtual const TIOParams* OwnerIOParams() const { return nullptr; }
};

class TPxBaseBitmap : public TObject {
 public:
  TPxBaseBitmap() = default;
  TPxBaseBitmap(const TPxBaseBitmap&) = delete;
  TPxBaseBitmap& operator=(const TPxBaseBitmap&) = delete;

  TPxDataAccess Access() const { return fAccess; }
  void SetAccess(TPxDataAccess a) { fAccess = a; }

  virtual uint8_t* Scanline(int32_t Row) = 0;
  virtual int32_t BitCount() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual void SetWidth(int32_t v) = 0;
  virtual void SetHeight(int32_t v) = 0;
  virtual TPxPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int32_t index) const = 0;
  virtual void SetPalette(int32_t index, TRGB value) = 0;
  virtual int32_t GetPaletteLen() const = 0;
  virtual int32_t GetPaletteUsed() const = 0;
  virtual void SetPaletteUsed(int32_t v) = 0;
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat,
                        double FillValue = -1, int32_t Alpha = 255) = 0;
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha = 255) = 0;
  // An integer fill value (Allocate(w, h, px8g, 7), Allocate(w, h, px24RGB, -1, 255)) means the
  // format form; without this overload such calls would be ambiguous with the TColor form.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, int32_t FillValue,
                int32_t Alpha = 255) {
    return Allocate(ImageWidth, ImageHeight, ImagePixelFormat, static_cast<double>(FillValue), Alpha);
  }
  virtual void Assign(const TPxBaseBitmap* Source) = 0;
  virtual void AssignImage(const TPxBaseBitmap* Source) = 0;
  virtual void CopyPaletteTo(TPxBaseBitmap& Dest) const = 0;

 protected:
  TPxDataAccess fAccess = pxdRead | pxdWrite;
};

// Sets a bitmap's data access for a scope and restores the previous one.
class TPxAccessScope {
 public:
  TPxAccessScope(TPxBaseBitmap& bitmap, TPxDataAccess access) : fBitmap(bitmap), fSaved(bitmap.Access()) {
    bitmap.SetAccess(access);
  }
  ~TPxAccessScope() { fBitmap.SetAccess(fSaved); }
  TPxAccessScope(const TPxAccessScope&) = delete;
  TPxAccessScope& operator=(const TPxAccessScope&) = delete;

 private:
  TPxBaseBitmap& fBitmap;
  TPxDataAccess fSaved;
};

class TPxBitmap : public TPxBaseBitmap {
 public:
  // ----- construction -----
  TPxBitmap();
  TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, double FillValue = -1,
            int32_t Alpha = 255);
  TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, int32_t FillValue,
            int32_t Alpha = 255)
      : TPxBitmap(ImageWidth, ImageHeight, ImagePixelFormat, static_cast<double>(FillValue), Alpha) {}
  TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha = 255);
  explicit TPxBitmap(const TPxBitmap& image);        // Create(image): a full copy
  TPxBitmap(const TPxBitmap& image, const TRect& Rect);  // the inclusive rectangle of image
  ~TPxBitmap() override;
  TPxBitmap& operator=(const TPxBitmap&) = delete;

  // An alpha companion: IsAlpha, px8g, filled with 255.
  static std::unique_ptr<TPxBitmap> CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                         TPxLocation ImageLocation);
  // The virtual constructor: a new empty bitmap of this bitmap's class.
  virtual std::unique_ptr<TPxBitmap> Create() const;

  // ----- TPxBaseBitmap -----
  uint8_t* Scanline(int32_t Row) override;
  int32_t BitCount() const override { SyncSystemBitmap(); return fBitCount; }
  int32_t Height() const override { SyncSystemBitmap(); return fHeight; }
  int32_t Width() const override { SyncSystemBitmap(); return fWidth; }
  void SetWidth(int32_t v) override;
  void SetHeight(int32_t v) override;
  TPxPixelFormat PixelFormat() const override { SyncSystemBitmap(); return fPixelFormat; }
  int64_t RowLen() const override { SyncSystemBitmap(); return fRowLen; }
  TRGB* GetPaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
  TRGB GetPalette(int32_t index) const override;
  void SetPalette(int32_t index, TRGB value) override;
  int32_t GetPaletteLen() const override { return static_cast<int32_t>(fRGBPalette.size()); }
  int32_t GetPaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int32_t v) override { fPaletteUsed = v; }
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, double FillValue = -1,
                int32_t Alpha = 255) override;
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha = 255) override;
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, int32_t FillValue,
                int32_t Alpha = 255) {
    return Allocate(ImageWidth, ImageHeight, ImagePixelFormat, static_cast<double>(FillValue), Alpha);
  }
  void Assign(const TPxBaseBitmap* Source) override { AssignEx(Source, true); }
  void AssignImage(const TPxBaseBitmap* Source) override { AssignEx(Source, false); }
  void CopyPaletteTo(TPxBaseBitmap& Dest) const override;

  // ----- rows and pixels -----
  int32_t ChannelCount() const { SyncSystemBitmap(); return fChannelCount; }
  bool IsEmpty() const {
    SyncSystemBitmap();
    return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
  }
  bool IsSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat) const;
  // Like Scanline, but a temporary-file row stays valid until FreeRow(Row).
  uint8_t* GetRow(int32_t Row);
  void FreeRow(int32_t Row);
  uint8_t* GetSegment(int32_t Row, int32_t Col, int32_t Width);  // byte-aligned formats

  TRGB Pixels(int32_t x, int32_t y);  // any format read as TRGB
  void SetPixels(int32_t x, int32_t y, TRGB v);
  bool Pixels_px1g(int32_t x, int32_t y);
  void SetPixels_px1g(int32_t x, int32_t y, bool v);
  uint8_t Pixels_px8(int32_t x, int32_t y) { return Scanline(y)[x]; }
  void SetPixels_px8(int32_t x, int32_t y, uint8_t v) { Scanline(y)[x] = v; }
  uint16_t Pixels_px16g(int32_t x, int32_t y) { return reinterpret_cast<uint16_t*>(Scanline(y))[x]; }
  void SetPixels_px16g(int32_t x, int32_t y, uint16_t v) { reinterpret_cast<uint16_t*>(Scanline(y))[x] = v; }
  TRGB Pixels_px24RGB(int32_t x, int32_t y) { return *PPixels_px24RGB(x, y); }
  void SetPixels_px24RGB(int32_t x, int32_t y, TRGB v) { *PPixels_px24RGB(x, y) = v; }
  float Pixels_px32f(int32_t x, int32_t y) { return reinterpret_cast<float*>(Scanline(y))[x]; }
  void SetPixels_px32f(int32_t x, int32_t y, float v) { reinterpret_cast<float*>(Scanline(y))[x] = v; }
  TCMYK Pixels_pxCMYK(int32_t x, int32_t y) { return reinterpret_cast<TCMYK*>(Scanline(y))[x]; }
  void SetPixels_pxCMYK(int32_t x, int32_t y, TCMYK v) { reinterpret_cast<TCMYK*>(Scanline(y))[x] = v; }
  TCIELab Pixels_pxCIELab(int32_t x, int32_t y) { return reinterpret_cast<TCIELab*>(Scanline(y))[x]; }
  void SetPixels_pxCIELab(int32_t x, int32_t y, TCIELab v) { reinterpret_cast<TCIELab*>(Scanline(y))[x] = v; }
  TRGB48 Pixels_px48RGB(int32_t x, int32_t y) { return *PPixels_px48RGB(x, y); }
  void SetPixels_px48RGB(int32_t x, int32_t y, TRGB48 v) { *PPixels_px48RGB(x, y) = v; }
  TRGBA Pixels_px32RGB(int32_t x, int32_t y) { return *PPixels_px32RGB(x, y); }
  void SetPixels_px32RGB(int32_t x, int32_t y, TRGBA v) { *PPixels_px32RGB(x, y) = v; }
  TRGB* PPixels_px24RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(Scanline(y)) + x; }
  TRGBA* PPixels_px32RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGBA*>(Scanline(y)) + x; }
  TRGB48* PPixels_px48RGB(int32_t x, int32_t y) { return reinterpret_cast<TRGB48*>(Scanline(y)) + x; }

  // Opacity of one pixel: the fourth byte under iaRGBA, else the companion (created on demand).
  uint8_t Alpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t v);

  // ----- filling -----
  void Fill(double Value);
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);

  // ----- copying and moving -----
  void AssignEx(const TPxBaseBitmap* Source, bool AssignParams);
  // From a system bitmap (CopyFromTBitmap, opacity to the companion unless NativePixelFormat is
  // set), or from any other graphic, drawn onto a 32-bit system bitmap first.
  void AssignEx(TBitmap& Source, bool AssignParams);
  void AssignEx(const TGraphic& Source, bool AssignParams);
  void SwitchTo(TPxBitmap& Target);
  void SaveState();
  void RestoreState();
  TPxBitmap* GetAtSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat, bool Recreate,
                       bool ApplyFilter);
  void CopyRectTo(TPxBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                  int32_t RectHeight, bool CopyAlpha) const;

  // ----- size and storage -----
  void FreeImage(bool freeAlpha);
  void Clear();
  TPxLocation Location() const { return fLocation; }
  void SetLocation(TPxLocation v);
  TPxMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TPxMemoryAllocator v);
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t v);
  TPxBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TPxBitmapOrigin v) { fOrigin = v; }
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t v) { fMinFileSize = v; }
  // The next Allocate rebuilds storage even for unchanged geometry (set on creation, by
  // AssignEx and by Location).
  bool FullReallocate() const { return fFullReallocate; }
  void SetFullReallocate(bool v) { fFullReallocate = v; }
  // Where the pixels are: the memory block (none unless in one block), the fragment count.
  const uint8_t* MemoryBlock() const { return fStore.Block(); }
  int32_t FragmentsCount() const { return fStore.Fragments().Count(); }

  // ----- alpha companion -----
  TPxBitmap* AlphaChannel();                      // created on demand; none for a companion
  TPxBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  bool HasAlphaChannel(bool Validate = false);
  bool IsAlpha() const { return fIsAlpha; }
  void ReplaceAlphaChannel(std::unique_ptr<TPxBitmap> Value);
  std::unique_ptr<TPxBitmap> DetachAlphaChannel(bool CreateIfNotExists);
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  bool SyncFull();

  // ----- format conversion (convert.cpp) -----
  void SetPixelFormat(TPxPixelFormat Value);
  void CopyAndConvertFormat(TPxBitmap& Source);
  void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = clWhite);
  TPxAlphaLocation AlphaLocation();
  void SetAlphaLocation(TPxAlphaLocation Value);
  void SynchronizeRGBA(bool RGBAtoAlpha, bool UpdatePixelFormat);
  void SyncAlphaChannel(bool AntiAlias, bool ClearHiddenContent);
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  TPxDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TPxDitherMethod v) { fDefaultDitherMethod = v; }
  // An ICC profile for CMYK pixels; empty when none is attached.
  const std::vector<uint8_t>& ColorProfile() const { return fColorProfile; }
  void SetColorProfile(std::vector<uint8_t> icc) { fColorProfile = std::move(icc); }

  // ----- drawing surface (surface.cpp) -----
  // The canvas of the system bitmap that becomes this bitmap's storage (location pxTBitmap); an
  // empty bitmap becomes an empty px24RGB one. Raises EPxException for px32f, pxCMYK, px48RGB
  // and pxCIELab. With the top-left origin the canvas flips its vertical axis, so drawing row y
  // is row y of the bitmap. The canvas belongs to the current system bitmap: an allocation or a
  // format change builds a new one.
  TCanvas* Canvas();
  TPxCanvas* PxCanvas();
  // The system bitmap itself, made as for Canvas; owned by this bitmap. Changes made through it
  // are picked up by the next read of the size or format.
  TBitmap* VclBitmap();

  // ----- system-bitmap exchange (sysbitmap_exchange.cpp) -----
  void CopyFromTBitmap(TBitmap& Source, bool SyncRGBA);
  // Refuses pxCMYK, px48RGB and pxCIELab.
  void CopyToTBitmap(TBitmap& Dest, bool AlphaToRGBA);

  // ----- resampling: defined by the resampling engine (resample/bitmap_resample.cpp), so only
  // code above the engine may call them -----
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio = false,
                bool ShrinkOnly = false);
  void Resample(double ScaleBy, TResampleFilter FilterType);

  // ----- notification -----
  void Changed();
  bool Modified() const { return fModified; }
  void SetModified(bool v);
  TNotifyEvent OnChanged;
  TPxProgressEvent OnProgress;
  TPxBitmapOwner* Owner() const { return fOwner; }
  void SetOwner(TPxBitmapOwner* owner) { fOwner = owner; }
  void UpdateOwner(TPxUpdateReason aUpdateReason);

  TIOParams& Params();
  bool ParamsEnabled() const { return fIOParams != nullptr; }

 private:
  friend const TPxCMYKTransform* CMYKTransformOf(const TPxBitmap& bitmap);
  friend class TPxRowView;  // addresses memory rows and reads file rows without changing the bitmap
  friend struct TPxBitmapTestAccess;  // the storage tests look at the fragments and the file behind it

  void ResetStorageFields();
  bool StorageStep();
  bool GuardedStorageStep(TPxBitmap* Previous);
  // System-bitmap storage (surface.cpp).
  bool ObtainSystemBitmap(int64_t size);
  bool HoldsSystemBitmap() const { return fStore.HoldsSystemBitmap(); }
  // Nothing to look at unless the system bitmap changed its size, depth, palette or rows.
  void SyncSystemBitmap() const {
    if (fStore.SystemBitmapChanged()) const_cast<TPxBitmap*>(this)->SyncFromSystemBitmap();
  }
  void SyncFromSystemBitmap();
  void OrientSurface();
  int64_t FileRowPos(int32_t Row) const { return TPxPixelStore::FilePos(Row, fHeight, fRowLen, fOrigin); }
  void FillRows(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);
  bool FullAfterFill(double Value) const;
  void ChangeSize(int32_t NewWidth, int32_t NewHeight);
  void CopyPaletteFrom(const TPxBitmap& Source);
  void CopyTopLeftFrom(const TPxBitmap& old);
  bool CopyPixels(TPxBitmap& Dest, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h) const;
  void ResizeCopy(int32_t aWidth, int32_t aHeight, bool ApplyFilter);
  bool Rebuild(TPxLocation NewLocation, int32_t NewBitAlignment);

  TPxPixelStore fStore;  // block, fragments, temporary file or system bitmap, with the file's working row
  std::unique_ptr<TPxCanvas> fPxCanvas;
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  std::unique_ptr<TPxBitmap> fAlphaChannel;
  TPxBitmapOrigin fOrigin = pxboBOTTOMLEFT;
  int32_t fWidth = 0, fHeight = 0;
  int32_t fBitCount = 0, fChannelCount = 0;
  int64_t fRowLen = 0;
  TPxPixelFormat fPixelFormat = pxNull;
  bool fIsAlpha = false;
  TPxLocation fLocation = pxFile;
  bool fFull = false;
  int64_t fMinFileSize = 0;
  int32_t fBitAlignment = 32;
  TPxMemoryAllocator fMemoryAllocator = pxmaAuto;
  bool fFullReallocate = true;
  bool fModified = false;
  std::unique_ptr<TPxBitmap> fTempPxBitmap;
  std::vector<std::unique_ptr<TPxBitmap>> fSavedBitmaps;
  TPxBitmapOwner* fOwner = nullptr;
  std::unique_ptr<TIOParams> fIOParams;
  TPxAlphaLocation fAlphaLocation = iaAlphaChannel;
  double fBlackValue = 0, fWhiteValue = 0;
  TPxDitherMethod fDefaultDitherMethod = pxThreshold;
  std::vector<uint8_t> fColorProfile;
  // Built from fColorProfile on first CMYK use (cmyk.cpp), checked against it on every use.
  mutable std::shared_ptr<const TPxCMYKTransform> fCMYKTransform;
};

// Row length in bytes of Width pixels of BitCount bits at the given alignment.
int64_t ComputeRowLen(int32_t Width, int32_t BitCount, int32_t BitAlignment);

}  // namespace pixmora
