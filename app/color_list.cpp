/*
 * Keeps one fixed table of colour names and values, hands it out as a read-only view and finds a
 * colour's place in it by a search from the front. Both functions use the same order, so an index
 * from the search can be used directly on the view. The table is a compile-time constant, so the
 * view stays valid for the whole run.
 */
#include "app/color_list.h"

#include <array>

namespace pixmora {

namespace {

// The size is part of the type: a 51st entry does not compile, while a shorter list leaves entries
// with an empty name and value 0 at the end.
constexpr std::array<TNamedColor, 50> kColors = {{
    {"Black", clBlack}, {"Maroon", clMaroon}, {"Green", clGreen}, {"Olive", clOlive},
    {"Navy", clNavy}, {"Purple", clPurple}, {"Teal", clTeal}, {"Gray", clGray},
    {"Silver", clSilver}, {"Red", clRed}, {"Lime", clLime}, {"Yellow", clYellow},
    {"Blue", clBlue}, {"Fuchsia", clFuchsia}, {"Aqua", clAqua}, {"White", clWhite},
    {"Money Green", clMoneyGreen}, {"Sky Blue", clSkyBlue}, {"Cream", clCream}, {"Medium Gray", clMedGray},
    {"Active Border", clActiveBorder}, {"Active Caption", clActiveCaption},
    {"Application Workspace", clAppWorkSpace}, {"Background", clBackground},
    {"Button Face", clBtnFace}, {"Button Highlight", clBtnHighlight}, {"Button Shadow", clBtnShadow},
    {"Button Text", clBtnText}, {"Caption Text", clCaptionText},
    {"Gradient Active Caption", clGradientActiveCaption},
    {"Gradient Inactive Caption", clGradientInactiveCaption}, {"Gray Text", clGrayText},
    {"Highlight Background", clHighlight}, {"Highlight Text", clHighlightText}, {"Hot Light", clHotLight},
    {"Inactive Border", clInactiveBorder}, {"Inactive Caption", clInactiveCaption},
    {"Inactive Caption Text", clInactiveCaptionText}, {"Info Background", clInfoBk}, {"Info Text", clInfoText},
    {"Menu Background", clMenu}, {"Menu Bar", clMenuBar}, {"Menu Highlight", clMenuHighlight},
    {"Menu Text", clMenuText}, {"Scroll Bar", clScrollBar}, {"3D Dark Shadow", cl3DDkShadow},
    {"3D Light", cl3DLight}, {"Window Background", clWindow}, {"Window Frame", clWindowFrame},
    {"Window Text", clWindowText},
}};

}  // namespace

std::span<const TNamedColor> ColorListEntries() { return kColors; }

int ColorListIndex(TColor Color) {
  // Values are compared as stored: a system colour is not resolved first, so it matches only its
  // own constant.
  for (std::size_t i = 0; i < kColors.size(); ++i)
    if (kColors[i].Color == Color) return static_cast<int>(i);
  return -1;
}

}  // namespace pixmora
