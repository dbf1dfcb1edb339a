// Facts about the machine: physical memory, physical cores, the temporary directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pixmora {

// Total physical memory in bytes, or nothing when it cannot be determined.
std::optional<uint64_t> TotalPhysicalMemory();

// Number of physical processor cores (not logical processors); nothing on failure.
std::optional<int32_t> QueryPhysicalCoreCount();

// The system's temporary directory: TMPDIR when set and non-empty, else /tmp. No trailing slash.
std::string SystemTempDirectory();

}  // namespace pixmora
