#include "platform/colors.h"

#include <array>
#include <atomic>
#include <utility>

namespace pixmora {
namespace {

// Conventional desktop values, 0x00BBGGRR.
constexpr std::array<TColor, SystemColorCount> kDefaults = {
    0xC8C8C8,  // scroll bar
    0x000000,  // background
    0xD1B499,  // active caption
    0xDBCDBF,  // inactive caption
    0xF0F0F0,  // menu
    0xFFFFFF,  // window
    0x646464,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0x000000,  // caption text
    0xB4B4B4,  // active border
    0xFCF7F4,  // inactive border
    0xABABAB,  // application work space
    0xD77800,  // highlight
    0xFFFFFF,  // highlight text
    0xF0F0F0,  // button face
    0xA0A0A0,  // button shadow
    0x6D6D6D,  // gray text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x696969,  // 3D dark shadow
    0xE3E3E3,  // 3D light
    0x000000,  // info text
    0xE1FFFF,  // info background
    0x000000,  // (unused)
    0xCC6600,  // hot light
    0xEAD1B9,  // gradient active caption
    0xF2E4D7,  // gradient inactive caption
    0xFF9933,  // menu highlight
    0xF0F0F0,  // menu bar
};

// The window may refresh the table while worker threads resolve colours.
std::array<std::atomic<TColor>, SystemColorCount>& Table() {
  static std::array<std::atomic<TColor>, SystemColorCount> table;
  static const bool initialised = [] {
    for (std::size_t i = 0; i < table.size(); ++i) table[i].store(kDefaults[i]);
    return true;
  }();
  (void)initialised;
  return table;
}

}  // namespace

TColor GetSysColor(int32_t index) {
  if (index < 0 || index >= SystemColorCount) return 0;
  return Table()[static_cast<std::size_t>(index)].load();
}

void SetSysColor(int32_t index, TColor rgb) {
  if (index < 0 || index >= SystemColorCount) return;
  Table()[static_cast<std::size_t>(index)].store(rgb & 0xFFFFFF);
}

void ResetSysColors() {
  for (std::size_t i = 0; i < kDefaults.size(); ++i) Table()[i].store(kDefaults[i]);
}

TColor ColorToRGB(TColor color) {
  if (color < 0) return GetSysColor(color & 0xFF);
  return color;
}

std::optional<TColor> ColorFromName(std::string_view name) {
  static constexpr std::pair<std::string_view, TColor> kNames[] = {
      {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive},
      {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray},
      {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime}, {"clYellow", clYellow},
      {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua}, {"clWhite", clWhite},
      {"clScrollBar", clScrollBar}, {"clBackground", clBackground},
      {"clActiveCaption", clActiveCaption}, {"clInactiveCaption", clInactiveCaption},
      {"clMenu", clMenu}, {"clWindow", clWindow}, {"clWindowFrame", clWindowFrame},
      {"clMenuText", clMenuText}, {"clWindowText", clWindowText}, {"clCaptionText", clCaptionText},
      {"clActiveBorder", clActiveBorder}, {"clInactiveBorder", clInactiveBorder},
      {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight},
      {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow},
      {"clGrayText", clGrayText}, {"clBtnText", clBtnText},
      {"clInactiveCaptionText", clInactiveCaptionText}, {"clBtnHighlight", clBtnHighlight},
      {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight}, {"clInfoText", clInfoText},
      {"clInfoBk", clInfoBk}, {"clHotLight", clHotLight},
      {"clGradientActiveCaption", clGradientActiveCaption},
      {"clGradientInactiveCaption", clGradientInactiveCaption},
      {"clMenuHighlight", clMenuHighlight}, {"clMenuBar", clMenuBar},
  };
  for (const auto& [n, c] : kNames)
    if (n == name) return c;
  return std::nullopt;
}

}  // namespace pixmora
