/*
 * Asks the operating system about the host on every call and caches nothing: sysconf for memory,
 * the Linux sysfs topology for cores, the environment for the temporary directory.
 */
#include "platform/system.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace pixmora {

std::optional<uint64_t> TotalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // Both factors are widened first, so the product does not overflow where long has 32 bits.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<int32_t> QueryPhysicalCoreCount() {
  // Each distinct (package, core) pair in the CPU topology is one physical core.
  namespace fs = std::filesystem;
  // Hardware threads of one core share a pair and collapse into one entry. Core ids can repeat
  // between packages, so the id alone would undercount.
  std::set<std::pair<long, long>> cores;
  std::error_code ec;
  const fs::path root("/sys/devices/system/cpu");
  // If the directory cannot be opened, ec takes the error and the loop has no entries, which ends
  // in nullopt below.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    // Accepts "cpu0" or "cpu12", but not "cpu" or "cpufreq".
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    std::ifstream core_file(entry.path() / "topology/core_id");
    std::ifstream package_file(entry.path() / "topology/physical_package_id");
    long core = -1, package = -1;
    if (!(core_file >> core)) continue;
    // A missing package id falls back to package 0, while a processor without a core id is
    // skipped.
    if (!(package_file >> package)) package = 0;
    cores.emplace(package, core);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<int32_t>(cores.size());
}

std::string SystemTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace pixmora
