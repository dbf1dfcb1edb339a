// The kernel filters and the contributor lists of the two-pass resampler: for every target
// column (or row) the source samples it takes and their weights, the kernel scaled by 256.
#pragma once

#include <cstdint>
#include <vector>

#include "image/resample_filter.h"

namespace pixmora {

// A kernel K (even in x, except rfNearest at +-0.5) and its support radius.
struct TResampleKernel {
  double (*K)(double x);
  double Support;
};

// The row of rfTriangle ... rfLinear; any other filter is a caller error (std::invalid_argument).
const TResampleKernel& ResampleFilterKernels(TResampleFilter FilterType);

// One source sample and its weight.
struct TContributor {
  int32_t pixel;
  int32_t weight;
  friend bool operator==(const TContributor&, const TContributor&) = default;
};
using TContributorList = std::vector<TContributor>;

// n entries of p in use; p.size() is the capacity fixed at creation.
struct TCList {
  int32_t n = 0;
  TContributorList p;
};
using TCListList = std::vector<TCList>;

// The scale mapping the first and last samples of both lengths onto each other.
double ResampleScale(int32_t SrcLen, int32_t DstLen);

// Raises EPxException, before anything is allocated, when the lists of DstLen target samples
// against SrcLen samples would be too large to build (an extreme reduction of a very long row
// or column); BuildContributorLists checks this first.
void CheckContributorLists(int32_t SrcLen, int32_t DstLen, const TResampleKernel& Kernel);

// The list of target sample i against SrcLen samples at Scale.
TCList BuildContributorList(int32_t i, int32_t SrcLen, double Scale, const TResampleKernel& Kernel);

// The lists of every target sample 0 ... DstLen - 1.
TCListList BuildContributorLists(int32_t SrcLen, int32_t DstLen, const TResampleKernel& Kernel);

}  // namespace pixmora
