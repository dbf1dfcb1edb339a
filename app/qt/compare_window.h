// The comparison window: the results as they were made, and the reference (the source fitted to the
// results' picture size by the exact reference), side by side at one zoom and pan. It shows the
// kept copies, never the strips' entries, so Tile and later commands leave it as it is.
//
// Pictures of different sizes are aligned through a common box, the largest picture among them: each
// picture is fitted into the box keeping its aspect ratio, centred, so the same point of the box is
// the same place of every picture (for pictures of one size, the same pixel). The zoom counts device
// pixels per box pixel (100 %: one pixel of a box-sized picture per screen pixel); a result's frame
// and shadow lie around its picture. Below 100 % the panes are smoothed, above it pixels are squares.
//
// Modes: side by side (any of the pictures), the difference of A and B (|A - B| with a gain, or a
// heat map) beside A and B, flicker (one pane showing A or B; Space switches), and swipe (A left of
// a divider, B right of it). The loupe: the pixel under the pointer, at the same place of every
// picture, magnified in a corner of each pane with its values below.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/difference.h"
#include "app/kept_results.h"
#include "app/pixel_readout.h"

class QGridLayout;
class QVBoxLayout;

namespace pixmora {

class TCompareWindow;

// One pane: a picture (or two, for flicker and swipe) drawn at the window's zoom and pan, with its
// caption above and the loupe's readout below.
class TComparePane : public QWidget {
 public:
  enum class TKind { Single, Flicker, Swipe };
  TComparePane(TCompareWindow& Window, TKind Kind, int32_t Picture, int32_t PictureB = -1);

  TKind Kind() const { return fKind; }
  // The picture drawn at a point of the pane (logical co-ordinates): for a swipe, the side's.
  int32_t PictureAt(QPointF PanePos) const;
  // The picture's pixel under a point of the pane (logical co-ordinates), when it lies on the bitmap.
  std::optional<TPixelPos> PixelAt(QPointF PanePos) const;
  QString Caption() const;
  // "x 12, y 34: R 255 G 0 B 0" for the loupe's pixel, or empty.
  QString Readout() const;
  // Where pictures are drawn: the pane less its caption and readout lines (logical co-ordinates).
  QRect ImageArea() const;
  int Paints() const { return fPaints; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int32_t Shown() const;  // for flicker, A or B as chosen now
  int32_t LoupePicture() const;  // the picture the loupe's point is drawn in
  // Where Picture's pixel (0, 0) is drawn, in device pixels, and how large its pixels are.
  QPointF Origin(int32_t Picture) const;
  double Scale(int32_t Picture) const;
  // The middle of the image area, in device pixels: the box's centre is drawn there.
  QPointF Middle() const;
  // The device offset of a pane point from the middle of the image area.
  QPointF FromMiddle(QPointF PanePos) const;
  void DrawPicture(QPainter& p, int32_t Picture, const QRect& Clip) const;
  void DrawLoupe(QPainter& p, int32_t Picture, const QRect& Area) const;

  TCompareWindow& fWindow;
  TKind fKind;
  int32_t fPicture, fPictureB;
  QPointF fDragStart;
  QPointF fDragCentre;
  int fPaints = 0;
};

class TCompareWindow : public QWidget {
 public:
  explicit TCompareWindow(QWidget* parent = nullptr);
  ~TCompareWindow() override;

  // Shows Results as they stand (the window keeps this snapshot until the next call) and starts the
  // reference when it is not made yet. A: the result (index in Results) first compared, -1 the first.
  void ShowResults(TKeptSnapshot Results, int32_t A = -1);
  const TKeptSnapshot& Results() const { return fResults; }
  // Called after ShowResults with the snapshot shown (for what shows figures of it).
  std::function<void(const TKeptSnapshot& Results)> OnResultsShown;

  // ----- places for what others add -----
  // Puts Table into the area below the panes (the window takes it over; a later call replaces it).
  void SetTable(QWidget* Table);
  QWidget* Table() const { return fTable; }
  // Save View... is offered while this is set.
  std::function<void()> OnSaveView;
  // The panes as they are drawn now, with their captions and readouts.
  QImage RenderView();
  void CopyView();

  // ----- the pictures: 0 the reference, 1 + i result i of Results() -----
  static constexpr int32_t kReference = 0;
  static constexpr int32_t kDifference = -2;  // the difference of A and B
  int32_t PictureCount() const { return static_cast<int32_t>(fPictures.size()); }
  QString PictureName(int32_t Picture) const;
  // The bitmap (nullptr while the reference is made or when it could not be) and its picture area.
  TPxBitmap* Bitmap(int32_t Picture) const;
  const QImage& Image(int32_t Picture) const;
  TThumbPicture Area(int32_t Picture) const;
  // What the pane says instead of a picture: the reference is being made, or why it cannot be.
  QString State(int32_t Picture) const;
  // True while a reference (the pane's, or one a difference asked for) is being made.
  bool ReferenceMaking() const;
  // Side by side: whether a picture has a pane.
  void SetShown(int32_t Picture, bool Shown);
  bool Shown(int32_t Picture) const;

  // ----- modes -----
  enum class TMode { SideBySide, Difference, Flicker, Swipe };
  void SetMode(TMode Mode);
  TMode Mode() const { return fMode; }
  void SetPair(int32_t A, int32_t B);
  int32_t PairA() const { return fA; }
  int32_t PairB() const { return fB; }
  void SetDifferenceView(TDifferenceView View, int32_t Gain);
  // The difference of A and B as last made (all zero when they cannot be compared).
  const TDifferenceStats& Stats() const { return fStats; }
  // Flicker: which of A and B the pane shows.
  void ToggleFlicker();
  bool FlickerShowsB() const { return fFlickerB; }
  // Swipe: the divider's place across the pane, 0 ... 1.
  void SetSwipe(double Fraction);
  double Swipe() const { return fSwipe; }

  // ----- one zoom and pan for every pane -----
  double Zoom() const { return fZoom; }  // percent
  // The box point at the middle of every pane.
  QPointF Centre() const { return fCentre; }
  // Zooms keeping the box point under FromMiddle (device pixels from a pane's middle) where it is.
  void ZoomAbout(double Percent, QPointF FromMiddle = {});
  void ZoomTo(double Percent) { ZoomAbout(Percent); }
  void ZoomIn();
  void ZoomOut();
  // Every shown bitmap whole in its pane.
  void Fit();
  // Fits when new results have not been fitted yet (once the panes have their size).
  void FitIfPending();
  void SetCentre(QPointF Centre);
  // Moves the pictures by Delta device pixels.
  void PanBy(QPointF Delta);
  // The common box and where a picture's pixels fall in it.
  QSizeF Box() const { return fBox; }
  QPointF ToBox(int32_t Picture, QPointF ImagePoint) const;
  QPointF FromBox(int32_t Picture, QPointF BoxPoint) const;
  double ScaleOf(int32_t Picture) const;  // box pixels per image pixel

  // ----- the loupe -----
  void SetLoupe(std::optional<QPointF> BoxPoint);
  std::optional<QPointF> Loupe() const { return fLoupe; }
  // Picture's pixel at a box point, when it lies on its bitmap.
  std::optional<TPixelPos> PixelOf(int32_t Picture, QPointF BoxPoint) const;

  // ----- the panes as laid out now -----
  int PaneCount() const { return static_cast<int>(fPanes.size()); }
  TComparePane* Pane(int Index) const { return fPanes.at(static_cast<std::size_t>(Index)); }
  QWidget* PanesArea() const { return fPanesArea; }
  // Repaints every pane (their zoom, pan or loupe changed).
  void UpdatePanes();

  // The controls, for tests and the screenshot scenes.
  QComboBox* ModeBox = nullptr;
  QComboBox* ABox = nullptr;
  QComboBox* BBox = nullptr;
  QComboBox* DifferenceBox = nullptr;
  QComboBox* GainBox = nullptr;
  QCheckBox* AutoFlicker = nullptr;
  QSlider* SwipeSlider = nullptr;
  QPushButton* FitButton = nullptr;
  QPushButton* ActualButton = nullptr;
  QPushButton* ZoomOutButton = nullptr;
  QPushButton* ZoomInButton = nullptr;
  QPushButton* CopyButton = nullptr;
  QPushButton* SaveButton = nullptr;
  QLabel* ZoomLabel = nullptr;
  QLabel* StatsLabel = nullptr;
  std::vector<QCheckBox*> ShowBoxes;  // one per picture

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct TPicture {
    QString Name;
    std::shared_ptr<const TKeptResult> Kept;  // a result's
    std::shared_ptr<TPxBitmap> Shared;        // the reference's, as made
    std::unique_ptr<TPxBitmap> Own;           // the difference's
    QImage Image;
    TThumbPicture Area;
    QString State;
    bool Shown = true;
  };
  // What the reference is made from: the source and size of the first result with a picture.
  struct TReferenceKey {
    std::string File;
    int32_t Image = 0;
    int32_t Width = 0, Height = 0;
    bool operator==(const TReferenceKey&) const = default;
  };
  // A reference made, being made, or known not to be possible.
  struct TReference {
    TReferenceKey Key;
    std::shared_ptr<TPxBitmap> Bitmap;  // never changed once made
    QString Failure;
    bool Making = true;
  };
  struct TReferenceJob;
  static bool HasPicture(const TKeptResult& Result);
  static TReferenceKey KeyOf(const TKeptResult& Result);
  const TPicture* PictureOf(int32_t Picture) const;
  void StartReference();
  // The reference of Key, started on a worker when it is not known yet (From names its source).
  const TReference& RequestReference(const TReferenceKey& Key, const TKeptResult& From);
  void ShowReference(const TReference& Made);
  void ReferenceMade(const TReferenceKey& Key, std::shared_ptr<TPxBitmap> Bitmap, const QString& Failure);
  // One side of the difference and its area; nullptr with Waiting saying why while it is not there.
  TPxBitmap* DifferenceSide(int32_t Picture, int32_t Other, TThumbPicture& Area, QString& Waiting);
  void UpdateBox();
  void RebuildChoices();
  void RebuildPanes();
  void MakeDifference();
  void FitZoom();
  void ShowZoom();
  void ShowStats();
  void Refresh();  // after the pictures or the mode changed

  TKeptSnapshot fResults;
  std::vector<TPicture> fPictures;
  TPicture fDifference;
  TDifferenceStats fStats;
  std::optional<TReferenceKey> fReferenceKey;  // of the reference the pane shows
  std::vector<TReference> fReferences;         // kept for later differences and openings
  std::shared_ptr<TReferenceJob> fChannel;     // how the jobs tell this window they are done

  TMode fMode = TMode::SideBySide;
  int32_t fA = 1, fB = kReference;
  TDifferenceView fDifferenceView = TDifferenceView::Gain;
  int32_t fGain = 1;
  bool fFlickerB = false;
  double fSwipe = 0.5;
  double fZoom = 100;
  QPointF fCentre;
  QSizeF fBox;
  bool fFitPending = true;  // fitted once the panes have their size
  std::optional<QPointF> fLoupe;
  bool fUpdatingControls = false;
  QTimer fFlickerTimer;

  std::vector<TComparePane*> fPanes;
  QWidget* fPanesArea = nullptr;
  QGridLayout* fPanesLayout = nullptr;
  QScrollArea* fShowRow = nullptr;
  QVBoxLayout* fTableArea = nullptr;
  QWidget* fTable = nullptr;
};

}  // namespace pixmora
