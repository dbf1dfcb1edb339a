// Colour quantiser for 24-bit images going to an 8-bit palette. Two passes over the rows: every
// row is added, Build makes the palette, then every row is mapped to palette indices.
// An image with at most MaxColors distinct colours keeps them exactly; otherwise a median cut
// over a 6-bit-per-channel histogram gives at most MaxColors colours, each the mean of the
// pixels it stands for.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

namespace pixmora {

class TPxColorQuantizer {
 public:
  // MaxColors is clamped to 1 .. 256.
  explicit TPxColorQuantizer(int32_t MaxColors);
  ~TPxColorQuantizer();
  TPxColorQuantizer(const TPxColorQuantizer&) = delete;
  TPxColorQuantizer& operator=(const TPxColorQuantizer&) = delete;

  void AddRow(const TRGB* row, int32_t count);
  void Build();
  // At most MaxColors entries; valid after Build.
  const std::vector<TRGB>& Palette() const { return fPalette; }
  // Palette index of every pixel; valid after Build.
  void MapRow(const TRGB* row, uint8_t* indexes, int32_t count) const;

 private:
  static uint32_t Key(TRGB c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }
  static uint32_t Bin(TRGB c) {
    return static_cast<uint32_t>(c.r >> 2) << 12 | static_cast<uint32_t>(c.g >> 2) << 6 | (c.b >> 2);
  }
  // Exact colours while there are few: open addressing on Key + 1 (0 marks a free slot).
  // The colour's index, counted once more; -1 when it is new and the set is full.
  int32_t AddExact(uint32_t key);
  int32_t FindExact(uint32_t key) const;
  void StartHistogram();
  void AddToHistogram(TRGB c, uint64_t count);
  void MedianCut();

  struct TBinStats {
    uint64_t count = 0, r = 0, g = 0, b = 0;
  };

  int32_t fMaxColors;
  bool fExact = true;
  std::vector<uint32_t> fSlots;        // Key + 1 or 0
  std::vector<uint16_t> fSlotIndex;    // order of first appearance = palette index
  std::vector<uint32_t> fExactKeys;    // in order of first appearance
  std::vector<uint64_t> fExactCounts;
  std::vector<TBinStats> fBins;        // 64 x 64 x 64, allocated once the exact set overflows
  std::vector<uint8_t> fBinIndex;      // palette index of a bin after Build
  std::vector<TRGB> fPalette;
};

}  // namespace pixmora
