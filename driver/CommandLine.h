#ifndef TESSELA_COMMANDLINE_H
#define TESSELA_COMMANDLINE_H

// The process entry: command-line parsing into RunOptions and the dispatch to one run of
// CTesselar. Exit statuses: 1 when the run succeeded, 0 when it failed, 2 when the command line
// was rejected; --help and --version end with 0.

#include "driver/RunOptions.h"

#include <ostream>
#include <string>

namespace tessela
{

constexpr int ExitSuccess = 1;
constexpr int ExitFailure = 0;
constexpr int ExitUsageError = 2;

// Fills options and align from the arguments. Returns false when the process should end without
// running; exitStatus then holds the status to end with (0 after --help or --version, 2 for a
// rejected command line).
bool ParseCommandLine(int argc, char** argv, RunOptions& options, bool& align, int& exitStatus);

// The four runs of CTesselar, chosen by the alignment switch and the lower-cased extension.
enum class RunKind
{
  SingleScan,
  DistanceFieldMeshing,
  MultiMerge,
  Collection,
  TilePlanning, // --plan with --tiles and no output
  Tile,         // --plan with --tile
  Stitch,       // --plan with --stitch
  Tiled         // --tiles with an output: plan, tiles and stitch in one go
};
RunKind ChooseRun(bool align, const std::string& inputName);
// The run of a command line, the tiled steps first.
RunKind ChooseRun(bool align, const RunOptions& options);

// Where toolkit errors and warnings go: next to the input, or in the current directory when the
// input name has no directory part.
std::string ToolkitLogPath(const std::string& inputName);

// The table printed by --timings: every named timer that completed a measurement, in the order
// first started, with its number of runs, total wall time, the cores it kept busy (process CPU
// time over wall time) and share of runSeconds, then the whole run (runCpuSeconds of CPU time).
void PrintStageTimings(std::ostream& out, double runSeconds, double runCpuSeconds);

// The whole program: parse, install the toolkit log, run, and return the exit status.
int TesselaMain(int argc, char** argv);

}

#endif
