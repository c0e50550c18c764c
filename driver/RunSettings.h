#ifndef TESSELA_RUNSETTINGS_H
#define TESSELA_RUNSETTINGS_H

// The mapping from the command line to the settings of each run: which options a run takes,
// and the fixed values the command line does not reach.

#include "reconstruction/ReconstructionSettings.h"

#include <string>

namespace tessela
{

struct RunOptions;

// The settings a single-scan run reconstructs with, from its command line.
ReconstructionSettings MakeSingleScanSettings(const RunOptions& options);

// The settings the multi-scan merge loop starts from, from its command line.
ReconstructionSettings MakeMergeLoopSettings(const RunOptions& options);

// The options of the command line that the merge loop has no use for, as typed ("-b -f"); empty
// when there are none.
std::string IgnoredMergeOptions(const RunOptions& options);

}

#endif
