// The one switch for the vector (AVX2) forms of the pixel loops. They run where the processor
// has AVX2 and the switch is on; their plain C++ twins give the same bytes everywhere else.
// PIXMORA_NOVECTOR=1 (or any value but 0 and the empty string) in the environment turns them
// off for the whole process; SetVectorPaths and TPxVectorPathsScope change that at run time.
#pragma once

namespace pixmora {

// Whether the processor executes AVX2 instructions (asked once).
bool CpuHasAvx2();

// CpuHasAvx2() and the switch is on: the test every vector path makes before it runs.
bool VectorPathsEnabled();

// Turns the vector paths on or off for the process (on has no effect without AVX2).
void SetVectorPaths(bool on);

// Sets the switch for its lifetime and restores the previous state (tests, benchmarks).
class TPxVectorPathsScope {
 public:
  explicit TPxVectorPathsScope(bool on);
  ~TPxVectorPathsScope();
  TPxVectorPathsScope(const TPxVectorPathsScope&) = delete;
  TPxVectorPathsScope& operator=(const TPxVectorPathsScope&) = delete;

 private:
  bool fPrevious;
};

}  // namespace pixmora
