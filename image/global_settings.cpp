/*
 * Holds the process-wide settings in one object and lets text change them by name. A name is
 * looked up in a table that pairs it with a setter; apart from the path, which is taken as given,
 * the setter parses the text and writes the field only once the whole text is accepted, so a
 * refused value leaves the old one in place. The name listing walks the same table and cannot
 * drift from it. The reset bypasses the table and copies the fields from a fresh object.
 */
#include "image/global_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <thread>

namespace pixmora {

TPxGlobalSettings& PxGlobalSettings() {
  // Built once, on the first call, even when several threads arrive together. That covers
  // construction only: callers must keep writes to the plain fields apart from reads on other
  // threads.
  static TPxGlobalSettings settings;
  return settings;
}

namespace {

// Overflow comes back through ec, and the end check refuses trailing text: "12px" stops at the p
// and fails. T follows the field, so 3000000000 is accepted for an int64_t and refused for an
// int32_t.
template <typename T>
bool ParseInt(std::string_view s, T& out) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Spellings are exact and case-sensitive: "True" is refused and out keeps its value.
bool ParseBool(std::string_view s, bool& out) {
  if (s == "true" || s == "1") { out = true; return true; }
  if (s == "false" || s == "0") { out = false; return true; }
  return false;
}

bool ParseDouble(std::string_view s, double& out) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

// A finite, positive resolution; NaN and infinities would reach the scaler's size arithmetic.
bool ParseDpi(std::string_view s, double& out) {
  double v = 0;
  // from_chars also accepts the words inf and nan, so a successful parse alone is not enough.
  if (!ParseDouble(s, v) || !std::isfinite(v) || !(v > 0)) return false;
  out = v;
  return true;
}

// A size limit: 0 (no limit) or more.
bool ParseLimit(std::string_view s, int64_t& out) {
  int64_t n = 0;
  if (!ParseInt(s, n) || n < 0) return false;
  out = n;
  return true;
}

// Logical processors of this machine: no thread count beyond it does any good, and an absurd one
// only exhausts the system when the bands start.
int32_t MachineThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown; the cap keeps the cast within
  // int32_t.
  return n == 0 ? 1 : static_cast<int32_t>(std::min(n, 4096u));
}

struct TSettingEntry {
  std::string_view name;
  std::function<bool(TPxGlobalSettings&, std::string_view)> set;
};

const std::vector<TSettingEntry>& Entries() {
  // The names view string literals, so the views GlobalSettingNames returns stay valid after its
  // vector is gone. IOParamDefaults has no entry and is reachable only through the object.
  static const std::vector<TSettingEntry> entries = {
      {"DefMinFileSize", [](auto& s, auto v) { return ParseInt(v, s.DefMinFileSize); }},
      {"AutoFragmentBitmap", [](auto& s, auto v) { return ParseBool(v, s.AutoFragmentBitmap); }},
      {"AutoLocateOnDisk", [](auto& s, auto v) { return ParseBool(v, s.AutoLocateOnDisk); }},
      {"TempPath", [](auto& s, auto v) { s.TempPath = std::string(v); return true; }},
      {"RedToGrayCoef", [](auto& s, auto v) { return ParseInt(v, s.RedToGrayCoef); }},
      {"GreenToGrayCoef", [](auto& s, auto v) { return ParseInt(v, s.GreenToGrayCoef); }},
      {"BlueToGrayCoef", [](auto& s, auto v) { return ParseInt(v, s.BlueToGrayCoef); }},
      {"UseCMYKProfile", [](auto& s, auto v) { return ParseBool(v, s.UseCMYKProfile); }},
      {"DefaultResampleFilter",
       [](auto& s, auto v) {
         const auto f = ResampleFilterFromName(v);
         if (f) s.DefaultResampleFilter = *f;
         return f.has_value();
       }},
      {"ImageProcMaxThreads",
       [](auto& s, auto v) {
         int32_t n = 0;
         if (!ParseInt(v, n)) return false;
         // A count that is too high is lowered, not refused: 64 on a machine with 8 logical
         // processors is stored as 8.
         s.ImageProcMaxThreads = std::min(n, MachineThreads());
         return true;
       }},
      {"ImageProcThreadsMinSize", [](auto& s, auto v) { return ParseInt(v, s.ImageProcThreadsMinSize); }},
      {"DefaultCoresCount",
       [](auto& s, auto v) {
         // -1 asks for the count again; otherwise a core count this machine can have.
         int32_t n = 0;
         // The field is atomic, so the number is parsed into a local first. With 8 logical
         // processors, -1 and 1 to 8 pass, while 0 and 9 are refused.
         if (!ParseInt(v, n) || (n != -1 && (n < 1 || n > MachineThreads()))) return false;
         s.DefaultCoresCount.store(n);
         return true;
       }},
      {"DefaultDpiX", [](auto& s, auto v) { return ParseDpi(v, s.DefaultDpiX); }},
      {"DefaultDpiY", [](auto& s, auto v) { return ParseDpi(v, s.DefaultDpiY); }},
      {"ThumbnailSize", [](auto& s, auto v) { return ParseInt(v, s.ThumbnailSize); }},
      {"MaxImagePixels", [](auto& s, auto v) { return ParseLimit(v, s.MaxImagePixels); }},
      {"MaxLoadPixels", [](auto& s, auto v) { return ParseLimit(v, s.MaxLoadPixels); }},
      {"MaxLoadMemory", [](auto& s, auto v) { return ParseLimit(v, s.MaxLoadMemory); }},
  };
  return entries;
}

}  // namespace

bool SetGlobalSettingByName(std::string_view name, std::string_view value, std::string& error) {
  for (const auto& e : Entries()) {
    if (e.name != name) continue;
    // error is written only on failure; after a success it still holds whatever the caller had in
    // it.
    if (e.set(PxGlobalSettings(), value)) return true;
    error = "invalid value '" + std::string(value) + "' for setting " + std::string(name);
    return false;
  }
  error = "unknown setting '" + std::string(name) + "'";
  return false;
}

std::vector<std::string_view> GlobalSettingNames() {
  std::vector<std::string_view> names;
  for (const auto& e : Entries()) names.push_back(e.name);
  return names;
}

// The atomic member rules out assigning the whole struct, so each field is copied by hand; one
// left out here would keep its changed value across a reset. References obtained earlier stay
// valid, because the object itself is not replaced.
void ResetGlobalSettings() {
  TPxGlobalSettings& s = PxGlobalSettings();
  const TPxGlobalSettings defaults;
  s.DefMinFileSize = defaults.DefMinFileSize;
  s.AutoFragmentBitmap = defaults.AutoFragmentBitmap;
  s.AutoLocateOnDisk = defaults.AutoLocateOnDisk;
  s.TempPath = defaults.TempPath;
  s.RedToGrayCoef = defaults.RedToGrayCoef;
  s.GreenToGrayCoef = defaults.GreenToGrayCoef;
  s.BlueToGrayCoef = defaults.BlueToGrayCoef;
  s.UseCMYKProfile = defaults.UseCMYKProfile;
  s.DefaultResampleFilter = defaults.DefaultResampleFilter;
  s.ImageProcMaxThreads = defaults.ImageProcMaxThreads;
  s.ImageProcThreadsMinSize = defaults.ImageProcThreadsMinSize;
  s.DefaultCoresCount.store(-1);
  s.DefaultDpiX = defaults.DefaultDpiX;
  s.DefaultDpiY = defaults.DefaultDpiY;
  s.ThumbnailSize = defaults.ThumbnailSize;
  s.IOParamDefaults = defaults.IOParamDefaults;
  s.MaxImagePixels = defaults.MaxImagePixels;
  s.MaxLoadPixels = defaults.MaxLoadPixels;
  s.MaxLoadMemory = defaults.MaxLoadMemory;
}

}  // namespace pixmora
