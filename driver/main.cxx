#include "driver/CommandLine.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{
// glibc raises its mmap threshold whenever a block above it is freed; later blocks of up to that
// size then come from the heap, whose freed middle stays resident. The peak memory of a run would
// depend on the order of earlier frees (on a million-point scan by up to a sixth, whenever a stage
// frees a few megabytes of work space). A fixed threshold keeps every large block in a mapping of
// its own, returned to the system when it is freed. The value is glibc's own starting threshold.
constexpr int MmapThresholdBytes = 128 * 1024;
}

int main(int argc, char** argv)
{
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, MmapThresholdBytes);
#endif
  return tessela::TesselaMain(argc, argv);
}
