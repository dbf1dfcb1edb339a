#include "app/main_form.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "components/proc.h"
#include "components/thumbnail_loading.h"
#include "image/render.h"
#include "io/decoder.h"
#include "io/file_formats.h"
#include "io/graphic_reader.h"
#include "io/load_to_bitmap.h"
#include "platform/stream.h"
#include "platform/sysbitmap.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {

namespace {

// Indexed by method number minus 1, so the order here must match the cases in RunMethod.
constexpr std::array<TMethodTexts, kMethodCount> kMethods = {{
    {"PxView, ReSample", "Load From File Into PixKit, ReSample And Save", "Load Into PixKit, ReSample"},
    {"PxBitmap, Convert To Thumb", "Load From File Into PxBitmap, Convert To Thumb And Save",
     "Load Into PxBitmap, Convert To Thumb"},
    {"PxMView, Convert To Thumb", "Load Into PxBitmap From PxMView, Convert To Thumb And Save",
     "Load Into PxMView.PxBitmap, Convert To Thumb"},
    {"Load From File As Thumbnail Into PxBitmap", "Load From File As Thumbnail Into PxBitmap And Save",
     "Load As Thumbnail Into PxBitmap"},
    {"Load From File Into PxBitmap, Resample", "Load From File Into PxBitmap, Resample And Save",
     "Load Into PxBitmap, Resample"},
}};

constexpr int32_t kBox = 100;
constexpr const char* kCaption = "Pixmora";
constexpr const char* kCaptionSuffix = " -Pixmora";

// Shows the hourglass for a scope and always takes it away again.
class THourglass {
 public:
  explicit THourglass(std::function<void(bool)> hook) : fHook(std::move(hook)) {
    if (fHook) fHook(true);
  }
  ~THourglass() {
    if (fHook) fHook(false);
  }
  // A copy would call the hook with false a second time and upset a caller that counts the calls.
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

 private:
  std::function<void(bool)> fHook;
};

// Runs a guarded block whose exceptions are dropped without a message.
template <typename F>
void Guarded(F f) {
  // Only exceptions derived from std::exception are dropped; what f had already changed stays
  // changed.
  try {
    f();
  } catch (const std::exception&) {
  }
}

// Raised through the engine when the user cancels. Not a std::exception, so that no guarded block
// or loader that drops failures takes it for one of theirs.
struct TCommandCancelled {};

// Runs f and hands back what it raised, so that the caller can finish its own steps first.
template <typename F>
std::exception_ptr Captured(F f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Sets a bitmap's progress hook for a scope.
class TProgressHook {
 public:
  TProgressHook(TPxBitmap& Bitmap, TPxProgressEvent Hook) : fBitmap(Bitmap), fSaved(std::move(Bitmap.OnProgress)) {
    fBitmap.OnProgress = std::move(Hook);
  }
  ~TProgressHook() { fBitmap.OnProgress = std::move(fSaved); }
  TProgressHook(const TProgressHook&) = delete;
  TProgressHook& operator=(const TProgressHook&) = delete;

 private:
  TPxBitmap& fBitmap;
  TPxProgressEvent fSaved;
};

// What Open reads a file into first: a list that stands for the source strip as it is when the
// command starts (its count and selection) and keeps the new entries aside, so that the file is
// read without touching the strip. Insert then puts them into the strip at the places the loader
// chose, in its order.
class TStagedImages : public TPxImageList {
 public:
  TStagedImages(int32_t Count, int32_t Selected, std::function<void(int32_t Loaded)> OnInsert)
      : fCount(Count), fSelected(Selected), fOnInsert(std::move(OnInsert)) {}
  int32_t ImageCount() const override { return fCount; }
  int32_t SelectedImage() const override { return fSelected; }
  void InsertImage(int32_t Index, std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params) override {
    fEntries.push_back({Index, std::move(Bitmap), Params});
    ++fCount;
    if (fSelected >= Index) ++fSelected;
    if (fOnInsert) fOnInsert(static_cast<int32_t>(fEntries.size()));
  }
  TIOParams& ImageParams(int32_t Index) override {
    for (TEntry& e : fEntries)
      if (e.Index == Index) return e.Params;
    throw EPxException("Index out of bounds (" + std::to_string(Index) + ")");
  }
  int32_t Staged() const { return static_cast<int32_t>(fEntries.size()); }
  void ToSRGB(TPxColourConverter& Converter) {
    for (TEntry& e : fEntries) Converter.ToSRGB(*e.Bitmap);
  }
  void Insert(TPxMView& Strip) {
    for (TEntry& e : fEntries) Strip.InsertImage(e.Index, std::move(e.Bitmap), e.Params);
    fEntries.clear();
  }

 private:
  struct TEntry {
    int32_t Index;
    std::unique_ptr<TPxBitmap> Bitmap;
    TIOParams Params;
  };
  int32_t fCount, fSelected;
  std::function<void(int32_t)> fOnInsert;
  std::vector<TEntry> fEntries;
};

// The number of images a file holds, for the progress of its Open; 0 when it cannot be told.
int32_t ImagesInFile(const std::string& FileName) {
  TPxFileData data;
  std::string reason;
  if (!data.Open(FileName, reason)) return 0;
  const TIOFileType type = FileTypeFromName(FileName);
  return type == ioUnknown ? 0 : std::max(0, CountImages(type, data.Bytes(), reason));
}

// The profile the engine's loader finds for a file's first image, read at thumbnail size (a reduced
// JPEG decode): the system graphic classes keep none.
std::vector<uint8_t> ProfileOfFile(const std::string& FileName) {
  TPxBitmap probe;
  try {
    if (LoadFromFileToBitmap(probe, FileName, kBox, kBox, false, nullptr, 0, nullptr)) return probe.ColorProfile();
  } catch (const std::exception&) {
  }
  return {};
}

std::string FileNameOnly(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

const TMethodTexts& MethodTexts(int32_t Method) {
  return kMethods[static_cast<std::size_t>(std::clamp(Method, 1, kMethodCount) - 1)];
}

TForm1::TForm1() {
  PxMView1.OnImageSelect = [this](TObject*, int32_t idx) { PxMView1ImageSelect(idx); };
  PxMView2.OnImageSelect = [this](TObject*, int32_t idx) { PxMView2ImageSelect(idx); };
  // The preview keeps its pixels in memory rather than as a system bitmap: a system bitmap holds no
  // 16-bit colour, CMYK or CIELab image, and the loaders give such images to the preview (method 1)
  // and to the bitmaps copied into it (methods 3 to 5).
  PxView1.SetLegacyBitmap(false);
  UpdateButtonStates();
}

template <typename F>
void TForm1::Handle(bool Hourglass, F f) {
  // Nothing runs inside a running command: its work may be going on elsewhere meanwhile.
  if (fRunning) return;
  fRunning = true;
  fCancelled = false;
  fFailures.clear();
  std::exception_ptr failure;
  {
    // The hourglass goes away before the message is shown.
    const THourglass hourglass(Hourglass ? OnBusy : std::function<void(bool)>());
    failure = Captured(f);
  }
  fRunning = false;
  fFailedStep = failure && !fStepText.empty() ? fStepText + (fStepFile.empty() ? "" : ", on " + fStepFile) : "";
  fStep = 0;
  fSteps = 1;
  fStepText.clear();
  fStepFile.clear();
  Notify();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const TCommandCancelled&) {
      return;  // what the user asked for: no message
    } catch (const std::exception& e) {
      if (!OnException) throw;
      OnException(e.what());
      return;
    }
  }
  std::string message;
  for (const std::string& line : fFailures) message += (message.empty() ? "" : "\n") + line;
  fFailures.clear();
  if (OnFailure && !message.empty()) OnFailure(message);
}

void TForm1::MethodFailed(int32_t Method, const std::string& FileName, const std::string& Reason, bool LoadFailed) {
  if (LoadFailed) fLoadFailure = Reason.empty() ? "cannot read the file" : Reason;
  fFailures.push_back(std::string(MethodTexts(Method).ModeItem) + ": cannot read " + FileName +
                      (Reason.empty() ? std::string() : ": " + Reason));
}

template <typename F>
void TForm1::Command(F f) {
  Handle(true, f);
}

void TForm1::Work(const std::function<void()>& WorkToRun) {
  CheckCancelled();
  // Timed where it runs, so the wait for the worker to start and to hand back is left out.
  const auto timed = [this, &WorkToRun] {
    const auto start = std::chrono::steady_clock::now();
    WorkToRun();
    fWorkMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  if (RunWork)
    RunWork(timed);
  else
    timed();
}

void TForm1::CheckCancelled() const {
  if (fCancelled) throw TCommandCancelled();
}

void TForm1::BeginStep(int32_t Step, int32_t Steps, std::string Text) {
  CheckCancelled();
  fStep = Step;
  fSteps = std::max(1, Steps);
  fStepText = std::move(Text);
  fStepFile.clear();
  fStepPercent = 0;
  ReportProgress(0);
}

void TForm1::ReportProgress(int32_t Percent) {
  CheckCancelled();
  if (Percent >= 0) Percent = fStepPercent = std::max(fStepPercent, std::min(Percent, 100));
  if (!OnProgress) return;
  const int64_t per = Percent < 0 ? -1 : (int64_t{fStep} * 100 + Percent) / fSteps;
  OnProgress(fStepText, static_cast<int32_t>(per));
}

TPxProgressEvent TForm1::StepProgress(int32_t Passes) {
  struct TPasses {
    int32_t Count, Current = 0, Last = 0;
  };
  auto passes = std::make_shared<TPasses>(TPasses{std::max(1, Passes)});
  return [this, passes](TObject*, int32_t per) {
    if (per < passes->Last && passes->Current + 1 < passes->Count) ++passes->Current;
    passes->Last = per;
    ReportProgress((passes->Current * 100 + std::clamp(per, 0, 100)) / passes->Count);
  };
}

void TForm1::Notify() {
  if (OnStateChanged) OnStateChanged();
}

void TForm1::SetCaption(std::string caption) { fCaption = std::move(caption); }

void TForm1::UpdateTileState() { fTileEnabled = PxMView1.ImageCount() > 0 && PxMView2.ImageCount() > 0; }

void TForm1::UpdateButtonStates() {
  fResampleEnabled = PxMView1.ImageCount() > 0;
  UpdateTileState();
}

// ---------------------------------------------------------------- Open, Clear, Exit

void TForm1::Open1Click() {
  // The dialog is the user's time, not the command's: no hourglass while it is open.
  if (fRunning || !OpenDialog) return;
  const std::optional<std::string> chosen = OpenDialog();
  if (!chosen) return;
  Command([this, &chosen] {
    const std::string& name = *chosen;
    const bool toSRGB = ConvertColours;
    BeginStep(0, 1, "Opening " + FileNameOnly(name));
    fStepFile = name;
    // The file is read aside, then its images go into the strip where the strip's loader puts them.
    int32_t total = 0;
    TStagedImages staged(PxMView1.ImageCount(), PxMView1.SelectedImage(), [this, &total](int32_t loaded) {
      ReportProgress(total > 0 ? static_cast<int32_t>(int64_t{loaded} * 100 / std::max(total, loaded)) : -1);
    });
    TPxMIO loader(staged);
    loader.Options().Assign(PxMView1.MIO().Options());
    loader.OnProgress = [this, &total, &staged](TObject*, int32_t per) {
      ReportProgress(static_cast<int32_t>((int64_t{staged.Staged()} * 100 + per) / std::max({total, staged.Staged() + 1, 1})));
    };
    bool complete = false;
    Work([&] {
      total = ImagesInFile(name);
      if (total <= 1) ReportProgress(-1);  // until its rows, if its decoder hands them out
      complete = loader.LoadFromFile(name, false);
      if (toSRGB) staged.ToSRGB(fColourConverter);
    });
    CheckCancelled();  // asked for while the last image was read: nothing goes in
    const int32_t loaded = staged.Staged();
    staged.Insert(PxMView1);
    if (!complete) {
      if (loaded == 0)
        fFailures.push_back("Cannot open " + name + ": " + loader.LastError());
      else
        fFailures.push_back("Only " + std::to_string(loaded) + (loaded == 1 ? " image" : " images") + " of " + name +
                            " could be read: " + loader.LastError());
    }
    PxMView1.SelectImage(0);
    UpdateButtonStates();
    SetCaption(*chosen + kCaptionSuffix);
    for (int32_t i = 0; i < PxMView1.ImageCount(); ++i) {
      PxMView1.SetImageInfoText(i, std::string(TPxMView::ImageDimensionsMacro));
      PxMView1.SetImageBottomText(i, std::string(TPxMView::FileNameMacro));
    }
  });
}

void TForm1::Button1Click() {
  Command([this] {
    PxMView1.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Button2Click() {
  Command([this] {
    PxMView2.Clear();
    KeptResults.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Button3Click() {
  Command([this] {
    PxView1.Clear();
    UpdateButtonStates();
  });
}

void TForm1::Clear1Click() {
  Command([this] {
    PxMView1.Clear();
    PxMView2.Clear();
    KeptResults.Clear();
    PxView1.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Exit1Click() {
  if (OnClose) OnClose();
}

// ---------------------------------------------------------------- strip events

void TForm1::PxMView1ImageSelect(int32_t Index) {
  if (fRunning || Index < 0 || Index >= PxMView1.ImageCount()) return;
  SetCaption(PxMView1.ImageParams(Index).FileName + kCaptionSuffix);
  Notify();
}

void TForm1::PxMView2ImageSelect(int32_t Index) {
  Handle(false, [this, Index] {
    if (Index < 0 || Index >= PxMView2.ImageCount()) return;
    const TPxBitmapLease lease(PxMView2, Index, false);
    PxView1.Clear();
    PxView1.Bitmap()->Assign(&lease.Bitmap());
    PxView1.Update();
  });
}

void TForm1::PxMView2MouseMove(int32_t Index) {
  if (fRunning) return;
  fResultHint = Index >= 0 && Index < PxMView2.ImageCount() ? PxMView2.DisplayedBottomText(Index) : std::string();
  Notify();
  if (OnShowHint) OnShowHint(fResultHint);
}

// ---------------------------------------------------------------- thumbnail commands

std::string TForm1::ThumbnailFileName(const std::string& FileName) {
  std::size_t start = FileName.find_last_of('\\');
  if (start == std::string::npos) start = FileName.find_last_of(':');
  std::string name = start == std::string::npos ? FileName : FileName.substr(start + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + "_thumbnail.jpg";
}

void TForm1::ShowInPreview(const TIOParams& Params) {
  // Assign comes first because it also brings the source's width and height, which the next call
  // replaces with those of the preview's bitmap.
  PxView1.Params().Assign(Params);
  SizeParamsFromPreview();
}

void TForm1::SizeParamsFromPreview() {
  PxView1.Params().Width = PxView1.Bitmap()->Width();
  PxView1.Params().Height = PxView1.Bitmap()->Height();
  PxView1.Update();
}

void TForm1::RunMethod(int32_t Method, int32_t s, bool FromResampleAll) {
  if (Method < 1 || Method > kMethodCount || s < 0 || s >= PxMView1.ImageCount()) return;
  TIOParams& P = PxMView1.ImageParams(s);
  if (P.FileName.empty()) return;
  fLastThumbnailName = ThumbnailFileName(P.FileName);  // nothing saves under it yet
  fLoadFailure.clear();
  const TThumbSettings w = Settings;
  const bool toSRGB = ConvertColours;
  // The result is converted from the profile it carries (resizes keep their source's) when the
  // method made it from its image; a failed load leaves what the preview held.
  bool convertible = false;
  const std::string name = P.FileName;
  fStepFile = name;
  fWorkMs = 0;
  const std::size_t failures = fFailures.size();
  TPxBitmap& preview = *PxView1.Bitmap();
  if (OnStep) OnStep(Method, true);
  const auto convert = [&w](TPxBitmap& b) {
    ConvertToThumb(b, kBox, kBox, w.Stretch, w.Filter, w.Border, w.BorderColor, w.Shadow, w.BlurRadius,
                   w.ShadowOffset, w.ShadowColor, w.BackgroundColor);
  };

  // Each method's engine work runs on objects of its own (Work); what it made then goes into the
  // preview and the strips here, in the order the steps give.
  switch (Method) {
    case 1: {
      // A view of the method's own starts from the preview's image and record, loads and resamples
      // as the preview would, and hands both back, also when the resample raised.
      TPxView view;
      view.SetBackground(PxView1.Background());
      view.Bitmap()->Assign(&preview);
      view.Params().Assign(PxView1.Params());
      // The load's rows, then the resample; what the resample reports the preview's processor
      // reports too, as the one it stands in for.
      const TPxProgressEvent progress = StepProgress(2);
      view.Bitmap()->OnProgress = progress;
      view.Proc().OnProgress = [this, progress](TObject* Sender, int32_t per) {
        if (PxView1.Proc().OnProgress) PxView1.Proc().OnProgress(&PxView1.Proc(), per);
        progress(Sender, per);
      };
      view.Proc().SetAutoUndo(false);  // its undo list would go with it, unread
      const TResampleFilter filter = FromResampleAll ? w.Filter : rfFastLinear;
      // The preview's record chooses the image read. When it names one this file does not have
      // (it came from a longer file), the entry's own image is read instead of none: a failed
      // load would leave a leftover of the preview to be resampled as this file's thumbnail.
      if (P.ImageCount > 0 && view.Params().ImageIndex >= P.ImageCount) view.Params().ImageIndex = P.ImageIndex;
      bool loaded = true;
      const std::exception_ptr failure = Captured([&] {
        Work([&] {
          loaded = view.IO().LoadFromFile(name, true);
          convertible = loaded;
          view.Proc().Resample(kBox, kBox, filter, true);
        });
      });
      if (!loaded) MethodFailed(1, name, view.IO().LastError());
      preview.Assign(view.Bitmap());
      PxView1.Params().Assign(view.Params());
      if (failure) std::rethrow_exception(failure);
      if (FromResampleAll)
        PxView1.Params().Assign(P);
      else
        PxView1.Update();
      SizeParamsFromPreview();
      break;
    }
    case 2: {
      TPxBitmap bitmap;
      bitmap.OnProgress = StepProgress();
      const TIOFileType type = P.FileType;
      bool made = false, readFailed = false;
      std::string reason = "the system graphic classes read BMP, PNG, GIF and JPEG files only";
      Work([&] {
        // Opened before the class is chosen: a file that cannot be opened stops the command here.
        TFileStream stream(name, fmOpenRead);
        // The graphic holds the whole decoded image: made and freed with the work.
        if (const std::unique_ptr<TGraphic> graphic = CreateGraphicClass(type)) {
          try {
            ReadGraphicStream(*graphic, stream, bitmap);
            convert(bitmap);
            made = true;
            // The graphic classes keep no profile: the file's is read through the engine.
            if (toSRGB) bitmap.SetColorProfile(ProfileOfFile(name));
            convertible = true;
          } catch (const std::exception& e) {
            reason = e.what();  // dropped as the guard drops it, but told
            readFailed = true;
          }
        }
      });
      // A file no graphic class reads makes an empty result, as it always did; a read that broke is a failed load.
      if (!made) MethodFailed(2, name, reason, readFailed);
      if (made) {
        Guarded([&] {
          preview.Assign(&bitmap);
          ShowInPreview(P);
        });
      }
      break;
    }
    case 3: {
      // The entry's bitmap is lent for the work; the strip does not read a lent bitmap.
      const TPxBitmapLease lease(PxMView1, s, false);
      {
        const TProgressHook hook(lease.Bitmap(), StepProgress());
        // An entry Open converted carries no profile any more.
        convertible = true;
        Work([&] { convert(lease.Bitmap()); });
      }
      preview.Assign(&lease.Bitmap());
      ShowInPreview(P);
      break;
    }
    case 4: {
      TPxBitmap bitmap;
      bitmap.OnProgress = StepProgress(2);  // the load, then the conversion
      Guarded([&] {
        std::string reason;
        bool loaded = true;
        Work([&] {
          loaded = LoadFromFileAsThumbnail(bitmap, name, kBox, kBox, false, false, rfLanczos3, false, clBlack, false, 4,
                                           4, clBlack, clWhite, &reason);
          convertible = loaded;
        });
        if (!loaded) {
          MethodFailed(4, name, reason);
          // What a failed load left is shown as it is, but never larger than a thumbnail.
          if (bitmap.Width() > kBox || bitmap.Height() > kBox) bitmap.FreeImage(true);
        }
        preview.Assign(&bitmap);
        ShowInPreview(P);
      });
      break;
    }
    case 5: {
      TPxBitmap bitmap;
      bitmap.OnProgress = StepProgress(2);  // the load, then the resample
      // The load overwrites the entry's record; it fills a copy that goes into the entry, also
      // when the resample raised.
      TIOParams record = P;
      std::string reason;
      bool loaded = true;
      const std::exception_ptr failure = Captured([&] {
        Work([&] {
          loaded = LoadFromFileToBitmap(bitmap, name, kBox, kBox, false, &record, 0, &reason);
          convertible = loaded;
          bitmap.Resample(kBox, kBox, w.Filter, true, false);
        });
      });
      if (!loaded) MethodFailed(5, name, reason);
      // The entry's label gives its own image's size in the file, not that of the first image
      // read here, which may be another page; the preview takes the record as the load left it.
      const TIOParams asLoaded = record;
      record.OriginalWidth = P.OriginalWidth;
      record.OriginalHeight = P.OriginalHeight;
      P.Assign(record);
      if (failure) std::rethrow_exception(failure);
      preview.Assign(&bitmap);
      ShowInPreview(asLoaded);
      break;
    }
    default: return;
  }

  // The finished result is converted, as the thumbnail command converts: a thumbnail costs little,
  // and the result is lcms2's transform of the picture the method made.
  if (toSRGB && convertible && fColourConverter.ToSRGB(preview).Result != TPxColourResult::Converted && Method == 2)
    preview.SetColorProfile({});  // the file's profile was lent to the graphic classes' picture for this only

  // The common tail: a new result entry from the preview.
  fResultHint = MethodTexts(Method).Hint;
  const int32_t r = PxMView2.AppendImage();
  PxMView2.SetPxBitmapEx(r, &preview, nullptr, false, false);
  TIOParams& R = PxMView2.ImageParams(r);
  R.Assign(PxView1.Params());
  PxMView2.SetImageInfoText(r, "Dimensions: " + std::to_string(R.Width) + " x " + std::to_string(R.Height));
  PxMView2.SetImageBottomText(r, MethodTexts(Method).Bottom);
  // Methods 2 and 3 convert with the settings row; the others make a plain picture with a filter
  // of their own (method 1 of Resample, method 4) or the filter setting.
  const bool converted = Method == 2 || Method == 3;
  TThumbSettings applied = converted ? w : TThumbSettings{};
  applied.BlurRadius = converted ? w.BlurRadius : 0;
  applied.ShadowOffset = converted ? w.ShadowOffset : 0;
  applied.Filter = Method == 1 && !FromResampleAll ? rfFastLinear : Method == 4 ? rfLanczos3 : w.Filter;
  KeepResult(r, Method, s, applied, fFailures.size() > failures, toSRGB);
  if (OnStep) OnStep(Method, false);
}

void TForm1::KeepResult(int32_t r, int32_t Method, int32_t s, const TThumbSettings& Applied, bool Failed,
                        bool ColoursConverted) {
  const TPxBitmapLease lease(PxMView2, r, false);
  const TPxBitmap& b = lease.Bitmap();
  TKeptResult k;
  k.Method = Method;
  k.Name = MethodTexts(Method).ModeItem;
  k.Settings = Applied;
  k.TimeMs = fWorkMs;
  k.Failed = Failed;
  k.ColoursConverted = ColoursConverted;
  const TIOParams& P = PxMView1.ImageParams(s);
  k.SourceFile = P.FileName;
  k.SourceImage = P.ImageIndex;
  k.SourceStamp = FileStampOf(P.FileName);
  // What the preview held when the method failed is no picture of the source.
  k.Picture = Failed ? TThumbPicture{} : ThumbPicture(b.Width(), b.Height(), Applied.Border, Applied.Shadow,
                                                      Applied.BlurRadius, Applied.ShadowOffset);
  KeptResults.Append(b, std::move(k));
}

void TForm1::Resample1Click() {
  Command([this] {
    const int32_t method = std::clamp(Mode, 0, kMethodCount - 1) + 1;
    const int32_t count = PxMView1.ImageCount();
    for (int32_t s = 0; s < PxMView1.ImageCount(); ++s) {
      BeginStep(s, count,
                std::string("Resample ") + std::to_string(s + 1) + " of " + std::to_string(count) + ": " +
                    MethodTexts(method).ModeItem);
      RunMethod(method, s, false);
    }
    UpdateTileState();
    const double z = PxView1.GetIdealZoom(0);
    PxView1.SetZoom(z - 0.025 * z);
  });
}

void TForm1::ResampleAllModes1Click() {
  Command([this] {
    // Without a selected source entry there is nothing to read.
    const int32_t s = PxMView1.SelectedImage();
    if (s < 0 || s >= PxMView1.ImageCount()) return;
    PxMView2.Clear();
    KeptResults.Clear();
    for (int32_t m = 1; m <= kMethodCount; ++m) {
      BeginStep(m - 1, kMethodCount,
                std::string("Resample All ") + std::to_string(m) + " of " + std::to_string(kMethodCount) + ": " +
                    MethodTexts(m).ModeItem);
      RunMethod(m, s, true);
    }
    const double z = PxView1.GetIdealZoom(0);
    PxView1.SetZoom(z - 0.025 * z);
    PxMView2.SelectImage(0);
    UpdateTileState();
  });
}

void TForm1::MakeTile1Click() {
  Command([this] {
    const int32_t count = PxMView2.ImageCount();
    const int32_t rows = count / 2;
    const int32_t cells = std::min(count, 3 * rows);
    BeginStep(0, 1, "Tile");
    PxView1.Clear();
    PxView1.Proc().ImageResize(309, 103 * rows, pxhLeft, pxvTop, 255, -1);
    // Cells are drawn only into a px24RGB canvas: a preview that last held a gray, palette, 1-bit,
    // 16-bit or CMYK image is cleared into one of its size.
    TPxBitmap& canvas = *PxView1.Bitmap();
    if (cells > 0 && canvas.PixelFormat() != px24RGB) {
      canvas.Allocate(canvas.Width(), canvas.Height(), px24RGB, -1, 255);
      PxView1.Clear();
    }
    // The cells are drawn into a copy of the canvas, from the entries lent for the work; the
    // copy then goes into the preview, also when a cell raised.
    TPxBitmap grid;
    grid.Assign(PxView1.Bitmap());
    std::vector<std::unique_ptr<TPxBitmapLease>> leases;
    for (int32_t i = 0; i < cells; ++i) leases.push_back(std::make_unique<TPxBitmapLease>(PxMView2, i, false));
    const std::exception_ptr failure = Captured([&] {
      Work([&] {
        int32_t i = 0;
        for (int32_t c = 0; c < 3; ++c) {
          for (int32_t r = 0; r < rows; ++r) {
            if (i >= cells) break;
            ReportProgress(static_cast<int32_t>(int64_t{i} * 100 / cells));
            TPxBitmap& b = leases[static_cast<std::size_t>(i)]->Bitmap();
            if (b.Width() != 103 || b.Height() != 103) b.Resample(103, 103, rfNone, false, false);
            RenderToTPxBitmapEx(b, grid, 103 * c, 103 * r, 100, 100, 0, 0, b.Width(), b.Height(), false, 255,
                                rfNone, pxlNormal, 255.0);
            ++i;
          }
        }
      });
    });
    leases.clear();
    PxView1.Bitmap()->Assign(&grid);
    if (failure) std::rethrow_exception(failure);
    PxView1.Update();
    PxView1.SetZoom(100);
  });
}

}  // namespace pixmora
