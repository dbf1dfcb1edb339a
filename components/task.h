// What a component is busy with, as its progress display names it.
#pragma once

#include <cstdint>

namespace pixmora {

enum TPxTask : int32_t {
  pxtUnknown = 0, pxtLoading, pxtSaving, pxtOtherIO, pxtAcquisition, pxtPrinting, pxtFilling, pxtProcessing,
  pxtAnalysis, pxtResampling, pxtRotating, pxtLayers, pxtSearching
};

}  // namespace pixmora
