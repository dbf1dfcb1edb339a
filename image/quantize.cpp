/*
 * Counts the colours of incoming rows, derives a palette and turns pixels into one-byte palette
 * indexes. AddRow fills a small hash set; the first colour over the limit makes StartHistogram
 * move those counts into coarse bins, which take every later pixel. Build then copies the set into
 * the palette or has MedianCut divide the occupied bins, and MapRow looks pixels up in the
 * matching table. fExact selects the path in all three and never returns to true. All rows must be
 * added before Build, which releases the bins.
 */
#include "image/quantize.h"

#include <algorithm>
#include <array>

namespace pixmora {

namespace {

constexpr uint32_t kSlotBits = 10;  // 1024 slots for at most 256 colours
constexpr uint32_t kSlotCount = 1u << kSlotBits;
constexpr uint32_t kBinCount = 64 * 64 * 64;

// The product wraps at 32 bits and its top 10 bits become the slot, so the result is below 1024
// without a mask.
inline uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

inline int32_t BinChannel(uint32_t bin, int32_t axis) {
  return static_cast<int32_t>((bin >> (12 - 6 * axis)) & 63);  // axis 0 = red, 1 = green, 2 = blue
}

// Adding half the count rounds to nearest: a sum of 6 over 4 pixels gives (6 + 2) / 4 = 2. The
// count must not be zero.
inline uint8_t MeanByte(uint64_t sum, uint64_t count) {
  return static_cast<uint8_t>(std::min<uint64_t>(255, (sum + count / 2) / count));
}

}  // namespace

// The upper clamp keeps every palette index within a byte and the table at most a quarter full, so
// probing always meets a free slot.
TPxColorQuantizer::TPxColorQuantizer(int32_t MaxColors)
    : fMaxColors(std::clamp(MaxColors, 1, 256)), fSlots(kSlotCount, 0), fSlotIndex(kSlotCount, 0) {}

TPxColorQuantizer::~TPxColorQuantizer() = default;

// The match is tested before the limit, so a known colour is still counted when the set is full. A
// return of -1 changes nothing, leaving the caller to count that pixel.
int32_t TPxColorQuantizer::AddExact(uint32_t key) {
  for (uint32_t s = SlotOf(key);; s = (s + 1) & (kSlotCount - 1)) {
    if (fSlots[s] == key + 1) {
      ++fExactCounts[fSlotIndex[s]];
      return fSlotIndex[s];
    }
    if (fSlots[s] == 0) {
      if (static_cast<int32_t>(fExactKeys.size()) >= fMaxColors) return -1;
      fSlots[s] = key + 1;
      fSlotIndex[s] = static_cast<uint16_t>(fExactKeys.size());
      fExactKeys.push_back(key);
      fExactCounts.push_back(1);
      return fSlotIndex[s];
    }
  }
}

// Follows the same probe order as AddExact. Single slots are never freed, so the first free one
// proves the colour absent.
int32_t TPxColorQuantizer::FindExact(uint32_t key) const {
  for (uint32_t s = SlotOf(key);; s = (s + 1) & (kSlotCount - 1)) {
    if (fSlots[s] == key + 1) return fSlotIndex[s];
    if (fSlots[s] == 0) return 0;  // a colour never added: any valid index will do
  }
}

void TPxColorQuantizer::AddToHistogram(TRGB c, uint64_t count) {
  TBinStats& bin = fBins[Bin(c)];
  bin.count += count;
  bin.r += c.r * count;
  bin.g += c.g * count;
  bin.b += c.b * count;
}

void TPxColorQuantizer::StartHistogram() {
  fExact = false;
  fBins.assign(kBinCount, TBinStats{});
  // Each stored colour enters with its full count, so pixels seen before the switch keep their
  // weight. This has to happen before the vectors are cleared.
  for (std::size_t i = 0; i < fExactKeys.size(); ++i) {
    const uint32_t k = fExactKeys[i];
    AddToHistogram(TRGB{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16)},
                   fExactCounts[i]);
  }
  fSlots.clear();
  fSlotIndex.clear();
  fExactKeys.clear();
  fExactCounts.clear();
}

void TPxColorQuantizer::AddRow(const TRGB* row, int32_t count) {
  int32_t x = 0;
  if (fExact) {
    // Keys use only 24 bits, so this value matches none and the first pixel of a row always goes
    // through AddExact.
    uint32_t last = 0xFFFFFFFFu;
    int32_t lastIndex = 0;
    for (; x < count; ++x) {
      const uint32_t key = Key(row[x]);
      if (key == last) {
        ++fExactCounts[static_cast<std::size_t>(lastIndex)];
        continue;
      }
      lastIndex = AddExact(key);
      if (lastIndex < 0) {
        // x is not advanced, so the pixel that did not fit is the first one the histogram loop
        // below adds. No pixel is lost or counted twice.
        StartHistogram();
        break;
      }
      last = key;
    }
  }
  if (!fExact)
    for (; x < count; ++x) AddToHistogram(row[x], 1);
}

void TPxColorQuantizer::MedianCut() {
  struct TEntry {  // small, as the cut passes over these many times
    uint32_t bin;
    uint64_t count;
  };
  // Boxes are adjacent ranges of this vector and together cover it, so splitting a box only
  // reorders entries inside its own range.
  std::vector<TEntry> entries;
  for (uint32_t b = 0; b < kBinCount; ++b)
    if (fBins[b].count > 0) entries.push_back(TEntry{b, fBins[b].count});

  struct TBox {
    std::size_t begin, end;
    uint64_t count;
    int32_t axis, extent;  // longest side (in bins) and its length
  };
  const auto measure = [&entries](std::size_t begin, std::size_t end) {
    uint32_t rLo = 63, rHi = 0, gLo = 63, gHi = 0, bLo = 63, bHi = 0;
    uint64_t count = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const uint32_t bin = entries[i].bin;
      const uint32_t r = bin >> 12, g = (bin >> 6) & 63, b = bin & 63;
      count += entries[i].count;
      rLo = std::min(rLo, r);
      rHi = std::max(rHi, r);
      gLo = std::min(gLo, g);
      gHi = std::max(gHi, g);
      bLo = std::min(bLo, b);
      bHi = std::max(bHi, b);
    }
    // An empty range leaves low at 63 and high at 0; taking the minimum makes its extent 0 instead
    // of letting the unsigned subtraction wrap.
    const auto er = static_cast<int32_t>(rHi - std::min(rLo, rHi)), eg = static_cast<int32_t>(gHi - std::min(gLo, gHi)),
               eb = static_cast<int32_t>(bHi - std::min(bLo, bHi));
    // The strict comparisons settle ties in the order red, green, blue.
    TBox box{begin, end, count, 0, er};
    if (eg > box.extent) box = TBox{begin, end, count, 1, eg};
    if (eb > box.extent) box = TBox{begin, end, count, 2, eb};
    return box;
  };

  std::vector<TBox> boxes{measure(0, entries.size())};
  while (static_cast<int32_t>(boxes.size()) < fMaxColors) {
    // The box with the most pixels times its longest side; a single bin cannot be split.
    std::size_t pick = boxes.size();
    long double best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      const long double score = static_cast<long double>(boxes[i].count) * boxes[i].extent;
      if (score > best) {
        best = score;
        pick = i;
      }
    }
    if (pick == boxes.size()) break;
    // A copy, because boxes[pick] is overwritten and push_back may move the storage while the old
    // bounds are still needed.
    const TBox box = boxes[pick];
    const int32_t axis = box.axis;
    // Cut the longest side where half of the box's pixels lie below: the first value whose
    // running count reaches half, never the last, so both halves keep pixels.
    std::array<uint64_t, 64> perValue{};
    int32_t lo = 63, hi = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      const int32_t v = BinChannel(entries[i].bin, axis);
      perValue[static_cast<std::size_t>(v)] += entries[i].count;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Two different bins differ on some axis, so lo < hi here. With counts 5, 1, 2 at values 10,
    // 11, 12, the split is 10, as 5 * 2 >= 8. With 3, 1, 4 the loop stops at 11, leaving 12 for
    // the upper half.
    int32_t split = lo;
    uint64_t acc = 0;
    for (; split < hi - 1; ++split) {
      acc += perValue[static_cast<std::size_t>(split)];
      if (acc * 2 >= box.count) break;
    }
    const auto middle = std::partition(entries.begin() + static_cast<std::ptrdiff_t>(box.begin),
                                       entries.begin() + static_cast<std::ptrdiff_t>(box.end),
                                       [axis, split](const TEntry& e) { return BinChannel(e.bin, axis) <= split; });
    const auto cut = static_cast<std::size_t>(middle - entries.begin());
    boxes[pick] = measure(box.begin, cut);
    boxes.push_back(measure(cut, box.end));
  }

  fBinIndex.assign(kBinCount, 0);
  fPalette.clear();
  for (const TBox& box : boxes) {
    TBinStats sum;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      const TBinStats& bin = fBins[entries[i].bin];
      sum.count += bin.count;
      sum.r += bin.r;
      sum.g += bin.g;
      sum.b += bin.b;
      // The current palette size is the index this box's entry is about to receive, so the
      // push_back must stay after this loop.
      fBinIndex[entries[i].bin] = static_cast<uint8_t>(fPalette.size());
    }
    if (sum.count == 0) sum.count = 1;
    fPalette.push_back(TRGB{MeanByte(sum.b, sum.count), MeanByte(sum.g, sum.count), MeanByte(sum.r, sum.count)});
  }
}

void TPxColorQuantizer::Build() {
  fPalette.clear();
  if (fExact) {
    for (const uint32_t k : fExactKeys)
      fPalette.push_back(TRGB{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16)});
    // With no pixels added, the palette still gets an entry, so the index 0 that FindExact returns
    // for an unknown colour stays valid.
    if (fPalette.empty()) fPalette.push_back(TRGB{0, 0, 0});
    return;
  }
  MedianCut();
  fBins.clear();
  fBins.shrink_to_fit();
}

// Runs of one colour cost a single probe in exact mode. In histogram mode colours sharing a bin
// share an entry, and a bin that received no pixels maps to 0.
void TPxColorQuantizer::MapRow(const TRGB* row, uint8_t* indexes, int32_t count) const {
  if (fExact) {
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (int32_t x = 0; x < count; ++x) {
      const uint32_t key = Key(row[x]);
      if (key != last) {
        last = key;
        lastIndex = static_cast<uint8_t>(FindExact(key));
      }
      indexes[x] = lastIndex;
    }
    return;
  }
  for (int32_t x = 0; x < count; ++x) indexes[x] = fBinIndex[Bin(row[x])];
}

}  // namespace pixmora
