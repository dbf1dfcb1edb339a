/*
 * Copies the state of the window's controls to a settings store and back, under the same keys in
 * both directions. Three tables pair a key with a pointer to a member of the window, so one loop
 * per table serves saving and another restoring, and a row added to a table is covered by both.
 * Restoring checks indexes, numbers and colours before applying them, while saving writes the
 * current state unconditionally and then syncs the store.
 */
#include "app/qt/window_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include "app/color_list.h"
#include "app/qt/color_combo.h"
#include "app/qt/main_window.h"
#include "app/qt/preview.h"

namespace pixmora {

namespace {

// The controls of the row by key; the filter is kept by name so that a reordered list cannot
// change it.
struct TCheck {
  const char* Key;
  QCheckBox* TMainWindow::*Box;
};
constexpr TCheck kChecks[] = {
    {"thumbnail/stretch", &TMainWindow::Stretch1},
    {"thumbnail/border", &TMainWindow::Border1},
    {"thumbnail/shadow", &TMainWindow::Shadow1},
};
struct TSpin {
  const char* Key;
  QSpinBox* TMainWindow::*Box;
};
constexpr TSpin kSpins[] = {
    {"thumbnail/blurRadius", &TMainWindow::BlurRadius1},
    {"thumbnail/shadowOffset", &TMainWindow::ShadowOffset1},
};
struct TColour {
  const char* Key;
  TColorCombo* TMainWindow::*Combo;
};
constexpr TColour kColours[] = {
    {"thumbnail/borderColor", &TMainWindow::BorderColor1},
    {"thumbnail/shadowColor", &TMainWindow::ShadowColor1},
    {"thumbnail/backgroundColor", &TMainWindow::BackgroundColor1},
};

}  // namespace

bool RestoreWindowSettings(TMainWindow& Window, const QSettings& Store) {
  bool ok = false;
  const int mode = Store.value("thumbnail/method").toInt(&ok);
  // A missing key leaves ok false. The method is kept by position, so reordering this list would
  // change what a stored number selects.
  if (ok && mode >= 0 && mode < Window.Mode1->count()) Window.Mode1->setCurrentIndex(mode);
  const int filter = Window.ResampleFilter1->findText(Store.value("thumbnail/filter").toString());
  if (filter >= 0) Window.ResampleFilter1->setCurrentIndex(filter);
  // The test for the key matters because a missing value reads as false and would clear the box.
  for (const TCheck& c : kChecks)
    if (Store.contains(c.Key)) (Window.*c.Box)->setChecked(Store.value(c.Key).toBool());
  for (const TSpin& s : kSpins) {
    const int v = Store.value(s.Key).toInt(&ok);
    QSpinBox* box = Window.*s.Box;
    // The range is tested first because setValue would clamp: with a maximum of 20, a stored 50
    // would become 20 instead of being ignored.
    if (ok && v >= box->minimum() && v <= box->maximum()) box->setValue(v);
  }
  for (const TColour& c : kColours) {
    const int v = Store.value(c.Key).toInt(&ok);
    if (ok && ColorListIndex(static_cast<TColor>(v)) >= 0) (Window.*c.Combo)->SetSelected(static_cast<TColor>(v));
  }
  // From here a missing key is applied as its default: false for the two switches, an empty text
  // for the folder.
  Window.PxView1->SetSmoothZoom(Store.value("preview/smooth", false).toBool());
  Window.SetConvertColours(Store.value("colour/convertToSRGB", false).toBool());
  Window.SetLastFolder(Store.value("window/lastFolder").toString());
  return Window.restoreGeometry(Store.value("window/geometry").toByteArray());
}

void SaveWindowSettings(const TMainWindow& Window, QSettings& Store) {
  Store.setValue("window/geometry", Window.saveGeometry());
  Store.setValue("window/lastFolder", Window.LastFolder());
  Store.setValue("thumbnail/method", Window.Mode1->currentIndex());
  Store.setValue("thumbnail/filter", Window.ResampleFilter1->currentText());
  for (const TCheck& c : kChecks) Store.setValue(c.Key, (Window.*c.Box)->isChecked());
  for (const TSpin& s : kSpins) Store.setValue(s.Key, (Window.*s.Box)->value());
  for (const TColour& c : kColours) Store.setValue(c.Key, static_cast<int>((Window.*c.Combo)->Selected()));
  Store.setValue("preview/smooth", Window.PxView1->SmoothZoom());
  Store.setValue("colour/convertToSRGB", Window.ConvertColours());
  Store.sync();
}

}  // namespace pixmora
