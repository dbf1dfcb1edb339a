#include "resample/kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/global_settings.h"
#include "platform/vector_paths.h"
#include "resample/exact_division.h"
#include "resample/kernel_passes.h"
#include "resample/kernel_reference.h"

namespace pixmora {
namespace {

// Runs run(true) with the vector paths on and run(false) on their plain twins.
template <class F>
void OnBothPaths(F run) {
  {
    const TPxVectorPathsScope on(true);
    run(true);
  }
  const TPxVectorPathsScope off(false);
  run(false);
}

struct SettingsGuard {
  ~SettingsGuard() { ResetGlobalSettings(); }
};

// Allows T bands on any machine and for small images.
void AllowBands(int32_t T) {
  auto& s = PxGlobalSettings();
  s.DefaultCoresCount = T;
  s.ImageProcMaxThreads = T;
  s.ImageProcThreadsMinSize = 1;
}

void FillRandom(TPxBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t bytes = (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng());
    // Runs of black and white too, where clamping of the negative lobes shows.
    if (y % 3 == 0)
      for (int64_t i = 0; i < bytes; ++i) row[i] = (i / 7) % 2 != 0 ? 255 : 0;
  }
}

std::vector<uint8_t> Bytes(TPxBitmap& b) {
  const int64_t bytes = (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + bytes);
  return out;
}

TEST(Kernel, TriangleRowGivesFiftySix) {
  TPxBitmap src(4, 1, px24RGB);
  const uint8_t row[] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  std::memcpy(src.Scanline(0), row, sizeof row);
  TPxBitmap dst(2, 1, px24RGB);
  KernelResample(src, dst, rfTriangle);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(dst.Scanline(0)[i], 56);
  for (int32_t i = 3; i < 6; ++i) EXPECT_EQ(dst.Scanline(0)[i], 227);  // taps 1, 2, 3, 3, 2: 255 x 227 / 255
}

TEST(Kernel, UniformImageStaysUniform) {
  for (TResampleFilter f : {rfLanczos3, rfMitchell, rfBSpline, rfBell}) {
    TPxBitmap src(37, 23, px24RGB);
    for (int32_t y = 0; y < 23; ++y) std::memset(src.Scanline(y), 201, 37 * 3);
    TPxBitmap dst(11, 50, px24RGB);
    KernelResample(src, dst, f);
    for (uint8_t v : Bytes(dst)) ASSERT_EQ(v, 201) << ResampleFilterName(f);
  }
}

// The optimised passes (vector form where present, and its plain twin) against the plain
// definition, byte for byte: random sizes in both directions, every kernel filter.
TEST(Kernel, MatchesReferenceOnRandomImages) {
  std::mt19937 rng(7);
  const int32_t fixed[][4] = {{300, 5, 7, 300}, {5, 3, 61, 40}, {129, 17, 32, 60}, {16, 16, 16, 3}, {40, 40, 1, 1},
                              {1, 9, 8, 2},     {2, 2, 3, 3},   {97, 31, 96, 30},  {33, 65, 33, 64},
                              {2500, 3, 611, 2}, {2100, 3, 37, 3},
                              // runs of 48 taps (the unrolled three-block loops) in pairs and single rows
                              {700, 3, 37, 2},  {97, 5, 9, 3}};
  constexpr auto kFixed = static_cast<int32_t>(std::size(fixed));
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    for (int32_t round = 0; round < kFixed + 4; ++round) {
      int32_t sw, sh, dw, dh;
      if (round < kFixed) {
        sw = fixed[round][0], sh = fixed[round][1], dw = fixed[round][2], dh = fixed[round][3];
      } else {
        sw = 1 + static_cast<int32_t>(rng() % 90), sh = 1 + static_cast<int32_t>(rng() % 40);
        dw = 1 + static_cast<int32_t>(rng() % 90), dh = 1 + static_cast<int32_t>(rng() % 40);
      }
      SCOPED_TRACE(std::string(ResampleFilterName(filter)) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                   " -> " + std::to_string(dw) + "x" + std::to_string(dh));
      TPxBitmap src(sw, sh, px24RGB);
      FillRandom(src, static_cast<uint32_t>(f * 100 + round));
      TPxBitmap ref(dw, dh, px24RGB), fast(dw, dh, px24RGB), twin(dw, dh, px24RGB);
      KernelResampleReference(src, ref, filter);
      OnBothPaths([&](bool on) { KernelResample(src, on ? fast : twin, filter); });
      const auto expected = Bytes(ref);
      ASSERT_EQ(Bytes(fast), expected);
      ASSERT_EQ(Bytes(twin), expected);

      TPxBitmap gsrc(sw, sh, px8g), msrc(sw, sh, px1g);
      FillRandom(gsrc, static_cast<uint32_t>(round));
      FillRandom(msrc, static_cast<uint32_t>(round + 50));
      TPxBitmap gref(dw, dh, px8g), gfast(dw, dh, px8g), gtwin(dw, dh, px8g);
      KernelResampleLowDepthReference(gsrc, gref, filter);
      OnBothPaths([&](bool on) { KernelResampleGray8(gsrc, on ? gfast : gtwin, filter); });
      ASSERT_EQ(Bytes(gfast), Bytes(gref));
      ASSERT_EQ(Bytes(gtwin), Bytes(gref));
      TPxBitmap mref(dw, dh, px24RGB), mfast(dw, dh, px24RGB), mtwin(dw, dh, px24RGB);
      KernelResampleLowDepthReference(msrc, mref, filter);
      OnBothPaths([&](bool on) { KernelResampleMono(msrc, on ? mfast : mtwin, filter); });
      ASSERT_EQ(Bytes(mfast), Bytes(mref));
      ASSERT_EQ(Bytes(mtwin), Bytes(mref));
      TPxBitmap wsrc(sw, sh, px16g);
      FillRandom(wsrc, static_cast<uint32_t>(round + 99));
      TPxBitmap wref(dw, dh, px16g), wout(dw, dh, px16g);
      KernelResampleLowDepthReference(wsrc, wref, filter);
      KernelResampleGray16(wsrc, wout, filter);
      ASSERT_EQ(Bytes(wout), Bytes(wref));
    }
  }
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor: only the plain twins met the reference";
}

// The byte form of the column runs at its bounds: pairs of weights worth 128 together still
// fit 16 bits against samples of 255, one more would saturate; outer columns that do not fit
// take the plain loop. Rows of black and white, with every pair and single row of a group.
TEST(KernelPasses, ByteRunsHoldAtTheirBounds) {
  struct Case {
    std::vector<int32_t> inner;  // weights of every inner column, on neighbouring samples
    std::vector<int32_t> outer;  // weights of the first and last column
    bool bytes;
  } cases[] = {
      {{64, 64}, {64, 64}, true},
      {{127, 1}, {-1, 127}, true},
      {{-64, 64, 64, -64}, {-64, 64, 64, -64}, true},
      {{64, 64}, {129, 0}, true},  // the outer columns alone do not fit
      {{65, 64}, {64, 64}, false},
      {{128, 0}, {64, 64}, false},
      {{-65, -64}, {64, 64}, false},
  };
  constexpr int32_t kColumns = 24, kSrc = 80;
  for (const Case& c : cases) {
    TCListList lists(kColumns);
    for (int32_t x = 0; x < kColumns; ++x) {
      const auto& w = x == 0 || x == kColumns - 1 ? c.outer : c.inner;
      for (std::size_t k = 0; k < w.size(); ++k)
        lists[static_cast<std::size_t>(x)].p.push_back({3 * x + static_cast<int32_t>(k), w[k]});
      lists[static_cast<std::size_t>(x)].n = static_cast<int32_t>(w.size());
    }
    const TKernelColumns packed = PackKernelColumns(lists, kSrc, TZeroSumRule::Div256);
    EXPECT_EQ(packed.Bytes8, c.bytes) << c.inner[0] << ", " << c.inner[1];
    std::vector<std::vector<uint8_t>> src(5, std::vector<uint8_t>(3 * kSrc));
    for (std::size_t r = 0; r < src.size(); ++r)
      for (std::size_t i = 0; i < src[r].size(); ++i) src[r][i] = ((i / 3 + r) / (r + 1)) % 2 != 0 ? 255 : 0;
    for (int32_t rows = 1; rows <= kKernelRowGroup; ++rows) {
      std::vector<std::vector<uint8_t>> out[2];
      for (int32_t simd = 0; simd < 2; ++simd) {
        std::vector<int16_t> scratch = KernelRowScratch(packed);
        out[simd].assign(static_cast<std::size_t>(rows), std::vector<uint8_t>(3 * kColumns));
        std::vector<uint8_t*> dst;
        for (auto& o : out[simd]) dst.push_back(o.data());
        KernelHorizontalRows8(packed, 3, rows, [&](int32_t i) { return src[static_cast<std::size_t>(i)].data(); },
                              dst.data(), scratch.data(), simd == 1);
      }
      EXPECT_EQ(out[1], out[0]) << c.inner[0] << ", " << c.inner[1] << ": " << rows << " rows";
    }
  }
}

// Rows take the byte form one by one, by the same bounds; a lone last pair of a row too.
TEST(KernelPasses, ByteRowsHoldAtTheirBounds) {
  const std::vector<int32_t> rowsOf[] = {{64, 64},          {127, 1, 64, 64, -1, 127}, {-64, 64, 64, -64},
                                         {65, 64},          {128, 0, 1, 1},            {64, 64, -65, -64}};
  const bool bytes[] = {true, true, true, false, false, false};
  TCListList lists(std::size(rowsOf));
  for (std::size_t y = 0; y < lists.size(); ++y) {
    for (std::size_t k = 0; k < rowsOf[y].size(); ++k) lists[y].p.push_back({static_cast<int32_t>(k), rowsOf[y][k]});
    lists[y].n = static_cast<int32_t>(rowsOf[y].size());
  }
  const TKernelRows packed = PackKernelRows(lists, 6, TZeroSumRule::Div256);
  constexpr int64_t kBytes = 100;  // vector columns and a plain tail
  std::vector<std::vector<uint8_t>> mid(6, std::vector<uint8_t>(kBytes));
  for (std::size_t r = 0; r < mid.size(); ++r)
    for (std::size_t i = 0; i < kBytes; ++i) mid[r][i] = ((i + r) / (r + 1)) % 2 != 0 ? 255 : 0;
  std::vector<const uint8_t*> rows;
  for (const auto& m : mid) rows.push_back(m.data());
  std::vector<const uint8_t*> scratch;
  for (std::size_t y = 0; y < lists.size(); ++y) {
    EXPECT_EQ(packed.Bytes8[y] != 0, bytes[y]) << y;
    std::vector<uint8_t> out[2];
    for (int32_t simd = 0; simd < 2; ++simd) {
      out[simd].resize(kBytes);
      KernelVerticalRow8(packed, static_cast<int32_t>(y), rows.data(), kBytes, out[simd].data(), simd == 1, scratch);
    }
    EXPECT_EQ(out[1], out[0]) << "row " << y;
  }
}

// The reciprocal must give the truncated quotient for every weight sum it is used with; the
// sums next to each multiple of the divisor are where a wrong factor shows first.
TEST(Kernel, ReciprocalDivisionIsExact) {
  auto expect = [](int32_t s, int32_t d) { return Clamp255(s / d); };
  auto got = [](int32_t s, int32_t d) { return Clamp255(DivideByReciprocal(s, WeightSumReciprocal(d))); };
  for (int32_t d = -kMaxReciprocalWeightSum; d <= kMaxReciprocalWeightSum; ++d) {
    if (d == 0) continue;
    const int32_t m = d < 0 ? -d : d;
    for (int32_t k = -2; k <= 258; ++k)
      for (int32_t e = -1; e <= 1; ++e) {
        const int32_t s = k * m + e;
        ASSERT_EQ(got(s, d), expect(s, d)) << s << " / " << d;
        ASSERT_EQ(got(-s, d), expect(-s, d)) << -s << " / " << d;
      }
    for (int32_t s : {kMaxReciprocalSum, -kMaxReciprocalSum}) ASSERT_EQ(got(s, d), expect(s, d)) << s << " / " << d;
  }
  for (int32_t d = 1; d <= 300; ++d)  // every numerator for the sums that occur most
    for (int32_t s = -2 * d; s <= 257 * d; ++s) ASSERT_EQ(got(s, d), expect(s, d)) << s << " / " << d;
}

TEST(Kernel, ProgressOfOneBand) {
  TPxBitmap src(4, 100, px24RGB), dst(4, 50, px24RGB);
  FillRandom(src, 1);
  std::vector<int32_t> reports;
  TObject sender;
  KernelResample(src, dst, rfTriangle, [&](TObject* s, int32_t per) {
    EXPECT_EQ(s, &sender);
    reports.push_back(per);
  }, &sender);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0);
  // Horizontal pass: Trunc((r + 1) x 100 / 150.5) up to 66; vertical pass from 67 to 99.
  const auto at67 = std::find(reports.begin(), reports.end(), 67);
  ASSERT_NE(at67, reports.end());
  EXPECT_EQ(*(at67 - 1), 66);
  EXPECT_EQ(reports.back(), 99);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i], reports[i - 1] + 1);
}

// A file keeps one row mapped at a time: every row must be used before the next is asked for,
// and a file-stored target takes its rows from one band.
TEST(KernelBand, FileStoredSourceAndTargetGiveTheSameResult) {
  SettingsGuard guard;
  AllowBands(4);
  auto inFile = [](int32_t w, int32_t h, TPxPixelFormat f) {
    auto b = std::make_unique<TPxBitmap>();
    b->SetMinFileSize(0);
    EXPECT_TRUE(b->Allocate(w, h, f));
    EXPECT_EQ(b->Location(), pxFile);
    return b;
  };
  for (TPxPixelFormat f : {px24RGB, px8g}) {
    TPxBitmap memory(61, 23, f);
    FillRandom(memory, 5);
    const auto file = inFile(61, 23, f);
    for (int32_t y = 0; y < 23; ++y) {
      const std::vector<uint8_t> row(memory.Scanline(y), memory.Scanline(y) + memory.RowLen());
      std::memcpy(file->Scanline(y), row.data(), row.size());
    }
    TPxBitmap a(20, 9, f), b(20, 9, f);
    const auto c = inFile(20, 9, f);
    if (f == px24RGB) {
      KernelResample(memory, a, rfLanczos3);
      KernelResample(*file, b, rfLanczos3);
      KernelResample(memory, *c, rfLanczos3);
    } else {
      KernelResampleGray8(memory, a, rfLanczos3);
      KernelResampleGray8(*file, b, rfLanczos3);
      KernelResampleGray8(memory, *c, rfLanczos3);
    }
    EXPECT_EQ(Bytes(a), Bytes(b)) << PixelFormatName(f);
    EXPECT_EQ(Bytes(a), Bytes(*c)) << PixelFormatName(f);
  }
}

// Both passes report on the calling thread: band 0's horizontal rows, then every target row in
// order, whichever band wrote it.
TEST(KernelBand, ProgressOfSeveralBandsReachesTheCallerInOrder) {
  SettingsGuard guard;
  TPxBitmap src(8, 400, px24RGB), dst(8, 100, px24RGB);
  FillRandom(src, 2);
  const double per1 = 100.0 / 500.5;
  for (int32_t T = 2; T <= 4; ++T) {
    AllowBands(T);
    std::vector<int32_t> reports;
    const auto caller = std::this_thread::get_id();
    KernelResample(src, dst, rfLanczos3, [&](TObject*, int32_t per) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      reports.push_back(per);
    });
    std::vector<int32_t> expected;
    auto expect = [&](int32_t per) {
      if (expected.empty() || expected.back() != per) expected.push_back(per);
    };
    for (int32_t r = 0; r < 400 / T; ++r) expect(static_cast<int32_t>((static_cast<long double>(T) * r + 1) * per1));
    // With four bands band 0 covers rows 0 ... 99 and ends at 79; the vertical pass goes on at 80.
    if (T == 4) {
      EXPECT_EQ(expected.back(), 79);
    }
    for (int32_t y = 0; y < 100; ++y) expect(static_cast<int32_t>((400.0L + y + 1) * per1));
    EXPECT_EQ(expected.back(), 99);
    EXPECT_EQ(reports, expected) << T << " bands";
  }
}

// Every band layout, on both paths, gives the plain definition's bytes: reductions, an
// enlargement, and targets with fewer rows than bands (empty bands) or rows not divisible.
TEST(KernelBand, ResultDoesNotDependOnTheBands) {
  SettingsGuard guard;
  const int32_t sizes[][4] = {{512, 512, 203, 130}, {300, 261, 301, 3}, {97, 300, 250, 997}, {64, 70, 64, 2}};
  for (const auto& z : sizes) {
    TPxBitmap src(z[0], z[1], px24RGB);
    FillRandom(src, static_cast<uint32_t>(z[0] + z[3]));
    for (TResampleFilter f : {rfLanczos3, rfTriangle, rfMitchell}) {
      SCOPED_TRACE(std::string(ResampleFilterName(f)) + " " + std::to_string(z[0]) + "x" + std::to_string(z[1]) +
                   " -> " + std::to_string(z[2]) + "x" + std::to_string(z[3]));
      TPxBitmap ref(z[2], z[3], px24RGB);
      KernelResampleReference(src, ref, f);
      const auto expected = Bytes(ref);
      for (int32_t T = 1; T <= 4; ++T) {
        AllowBands(T);
        OnBothPaths([&](bool on) {
          TPxBitmap out(z[2], z[3], px24RGB);
          KernelResample(src, out, f);
          EXPECT_EQ(Bytes(out), expected) << T << " bands, vector paths " << (on ? "on" : "off");
        });
      }
    }
  }
}

// A progress handler that gives up in the vertical pass: the worker bands still running are
// waited for before the call unwinds what they read and write.
TEST(KernelBand, FailureOnTheCallingThreadWaitsForTheWorkers) {
  SettingsGuard guard;
  AllowBands(4);
  TPxBitmap src(300, 400, px24RGB), dst(150, 200, px24RGB);
  FillRandom(src, 6);
  const auto abort = [](TObject*, int32_t per) {
    if (per >= 70) throw EPxException("stopped");
  };
  EXPECT_THROW(KernelResample(src, dst, rfLanczos3, abort), EPxException);
}

// A source whose row 300 cannot be read: the band that meets it runs on a worker thread.
class BrokenSource : public TPxBaseBitmap {
 public:
  explicit BrokenSource(TPxBitmap& inner) : inner_(inner) {}
  uint8_t* Scanline(int32_t Row) override {
    if (Row == 300) throw EPxException("row 300 is gone");
    return inner_.Scanline(Row);
  }
  int32_t BitCount() const override { return inner_.BitCount(); }
  int32_t Height() const override { return inner_.Height(); }
  int32_t Width() const override { return inner_.Width(); }
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  TPxPixelFormat PixelFormat() const override { return inner_.PixelFormat(); }
  int64_t RowLen() const override { return inner_.RowLen(); }
  TRGB* GetPaletteBuffer() override { return nullptr; }
  TRGB GetPalette(int32_t) const override { return {}; }
  void SetPalette(int32_t, TRGB) override {}
  int32_t GetPaletteLen() const override { return 0; }
  int32_t GetPaletteUsed() const override { return 0; }
  void SetPaletteUsed(int32_t) override {}
  bool Allocate(int32_t, int32_t, TPxPixelFormat, double, int32_t) override { return false; }
  bool Allocate(int32_t, int32_t, TColor, int32_t) override { return false; }
  void Assign(const TPxBaseBitmap*) override {}
  void AssignImage(const TPxBaseBitmap*) override {}
  void CopyPaletteTo(TPxBaseBitmap&) const override {}

 private:
  TPxBitmap& inner_;
};

TEST(KernelBand, FailureInAWorkerBandReachesTheCaller) {
  SettingsGuard guard;
  AllowBands(4);
  TPxBitmap inner(64, 400, px24RGB);
  FillRandom(inner, 4);
  BrokenSource src(inner);
  TPxBitmap dst(32, 200, px24RGB);
  EXPECT_THROW(KernelResample(src, dst, rfTriangle), EPxException);
  AllowBands(1);
  EXPECT_THROW(KernelResample(src, dst, rfTriangle), EPxException);
}

// ---------------------------------------------------------------- low-depth passes

TEST(KernelLowDepth, MonoRowGivesGray) {
  TPxBitmap src(4, 1, px1g);
  src.Scanline(0)[0] = 0xC0;  // bits 1, 1, 0, 0
  TPxBitmap dst(2, 1, px24RGB);
  KernelResampleMono(src, dst, rfTriangle);
  const uint8_t expected[] = {199, 199, 199, 28, 28, 28};
  EXPECT_EQ(std::memcmp(dst.Scanline(0), expected, 6), 0);
}

TEST(KernelLowDepth, Gray16LinearRow) {
  TPxBitmap src(2, 1, px16g);
  src.SetPixels_px16g(0, 0, 0);
  src.SetPixels_px16g(1, 0, 65535);
  TPxBitmap dst(4, 1, px16g);
  KernelResampleGray16(src, dst, rfLinear);
  const uint16_t expected[] = {0, 21759, 43775, 65535};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.Pixels_px16g(x, 0), expected[x]) << x;
}

TEST(KernelLowDepth, SinglePixelFillsTheTarget) {
  TPxBitmap src(1, 1, px8g);
  src.Scanline(0)[0] = 77;
  TPxBitmap dst(5, 5, px8g);
  KernelResampleGray8(src, dst, rfLanczos3);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst.Pixels_px8(x, y), 77);
}

TEST(KernelLowDepth, ExtremeReductionAveragesInsteadOfTurningBlack) {
  // Beyond 512 times every lowered weight rounds to 0; the list then averages the taps under
  // the kernel with weight 1 each, so a white source stays white and a two-tone one lands
  // between its tones.
  TPxBitmap src(1200, 2, px8g);
  for (int32_t y = 0; y < 2; ++y) std::memset(src.Scanline(y), 255, 1200);
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfNearest}) {
    TPxBitmap dst(2, 2, px8g);
    KernelResampleGray8(src, dst, f);
    for (uint8_t v : Bytes(dst)) EXPECT_EQ(v, 255) << ResampleFilterName(f);
  }
  TPxBitmap halves(1200, 1, px24RGB);
  std::memset(halves.Scanline(0), 0, 600 * 3);
  std::memset(halves.Scanline(0) + 600 * 3, 200, 600 * 3);
  TPxBitmap one(1, 1, px24RGB);
  KernelResample(halves, one, rfTriangle);
  EXPECT_GT(one.Scanline(0)[0], 0);
  EXPECT_LT(one.Scanline(0)[0], 200);
}

TEST(KernelLowDepth, EmptySourceDoesNothing) {
  TPxBitmap src, dst(3, 3, px8g, 9.0);
  KernelResampleGray8(src, dst, rfTriangle);
  for (uint8_t v : Bytes(dst)) EXPECT_EQ(v, 9);
}

}  // namespace
}  // namespace pixmora
