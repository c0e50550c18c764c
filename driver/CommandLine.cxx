/*
 * Takes the program from its arguments to its exit status. TesselaMain has the arguments parsed
 * and checked into a RunOptions record, picks one kind of run from that record, and calls the
 * matching CTesselar method. Around the run it changes state of the whole process: the toolkit's
 * output window, the thread count, the cancel request and the Ctrl-C handler. The cancel request
 * is cleared before the handler goes in, and handler and window are put back once the run has
 * returned or been cancelled. Stage timings, if asked for, are printed last from the records of
 * the shared timer.
 */
#include "driver/CommandLine.h"

#include "common/CMultiTimer.h"
#include "common/FileNames.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"
#include "driver/CTesselar.h"
#include "reconstruction/CMultilevelDistanceField.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"
#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include <tclap/CmdLine.h>
#include <vtkFileOutputWindow.h>
#include <vtkLogger.h>
#include <vtkNew.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

namespace tessela
{

namespace
{
// The input data types of the settings preset: points or meshes, without, with approximate or
// with good normals.
constexpr int MinimumInputType = 0;
constexpr int MaximumInputType = 5;
// The value of -m, -N, -c, -n and -E that leaves the setting to the preset or the data.
constexpr int NotSet = -1;

// Throws the parse error of an option whose value the run cannot use. The message names what the
// option sets, the accepted range and the value given; TCLAP's report puts the option in front.
template <typename T>
void Require(bool accepted,
  const TCLAP::ValueArg<T>& option,
  const std::string& what,
  const std::string& range)
{
  if (accepted)
  {
    return;
  }
  // With -P -1, for example, the text reads "the number of pad voxels must be 0 or more, not -1".
  std::ostringstream text;
  text << "the " << what << " must be " << range << ", not " << option.getValue();
  // This type derives from TCLAP::ArgException, so the handler around the checks reports it just
  // like an error TCLAP finds itself.
  throw TCLAP::CmdLineParseException(text.str(), option.longID());
}

// Non-finite values never reach a stage: TCLAP's stream conversion already refuses "nan" and
// "inf", and this keeps it so whatever the conversion accepts.
void RequireFinite(const TCLAP::ValueArg<double>& option, const std::string& what)
{
  // Infinity would pass a test such as "greater than 0", and the mask value and the iso-value have
  // no range test besides this one.
  Require(std::isfinite(option.getValue()), option, what, "a finite number");
}

bool IsSwitchValue(int value)
{
  return value == NotSet || value == 0 || value == 1;
}

// Ctrl-C asks the run to stop at its next checkpoint, where it unwinds and frees what it holds;
// the outputs are written only after a run has finished, so none is left half-written. A second
// Ctrl-C ends the program at once.
extern "C" void StopOnInterrupt(int)
{
  RequestCancel();
  std::signal(SIGINT, SIG_DFL);
}
}

// Returns true with options and align filled in and exitStatus untouched. A false return means
// that no run may follow, and exitStatus then holds what the program must return. The inner try
// handles errors in what the user typed; the outer one handles the early exit of --help and
// --version and errors raised while the options are being declared.
bool ParseCommandLine(int argc, char** argv, RunOptions& options, bool& align, int& exitStatus)
{
  try
  {
    TCLAP::CmdLine cmd("Tessela Alignment and Reconstruction", ' ', "3.9.6", true);
    // Parse errors are handled here rather than inside TCLAP, so that a rejected command line
    // ends with its own status instead of the one that means success.
    cmd.setExceptionHandling(false);

    // Required, except for the steps of a tiled reconstruction that read everything from the plan.
    TCLAP::ValueArg<std::string> iname("i", "iname", "input filename", false, "", "string", cmd);
    // TCLAP is told that -i and -o are optional because it cannot express a need that depends on
    // other options; the checks after the parse enforce it.
    TCLAP::ValueArg<std::string> output("o", "output", "output filename", false, "", "string", cmd);
    TCLAP::ValueArg<int> type("t", "type", "input data type (0-5)", false, 0, "int", cmd);
    TCLAP::ValueArg<int> maxN(
      "m", "maxN", "Max number of points to use (-1 equals all points)", false, -1, "int", cmd);
    TCLAP::ValueArg<int> nNormal(
      "N", "NNormal", "Points per normal in normal estimation", false, -1, "int", cmd);
    TCLAP::ValueArg<int> nDist(
      "D", "NDist", "Points used per distance estimate in a voxel", false, 5, "int", cmd);
    TCLAP::ValueArg<int> concomp(
      "c", "concomp", "Connected Component Analysis (0,1)", false, -1, "int", cmd);
    TCLAP::SwitchArg largest("l", "largest", "Keep only largest connected component", cmd, false);
    TCLAP::SwitchArg texture("e", "texture", "Resample textures", cmd, false);
    TCLAP::ValueArg<int> estnorm(
      "n", "estnorm", "Estimate normals and remove noise (0,1)", false, -1, "int", cmd);
    TCLAP::ValueArg<double> beta(
      "b", "Beta", "Amount of smoothing (0 max smooth - 1 min smooth)", false, 0.9, "double", cmd);
    TCLAP::ValueArg<int> volsize(
      "s", "volsize", "Maximum volume size in voxels", false, 10000000, "int", cmd);
    TCLAP::ValueArg<int> padvoxels(
      "P", "Padvoxels", "Pad voxels on the volume", false, 5, "int", cmd);
    TCLAP::ValueArg<int> prior("p", "prior", "Prior energy type (0,1)", false, 0, "int", cmd);
    TCLAP::ValueArg<double> xtri("x", "xtri",
      "Triangle size factor (<1 fewer and larger triangles, 1> more and smaller triangles)", false,
      1.0, "double", cmd);
    TCLAP::ValueArg<double> sampleFactor("S", "SampleFactor",
      "Sample factor (samplefactor<1 smaller voxels, samplefactor>1 larger voxels)", false, 2.0,
      "double", cmd);
    TCLAP::ValueArg<double> distMaskValue(
      "M", "DistMaskValue", "Distance field mask value (-1 no mask)", false, -1.0, "double", cmd);
    TCLAP::SwitchArg full("f", "full", "Output the full (uncropped) surface", cmd, false);
    TCLAP::SwitchArg alignSwitch("a", "align", "Alignment mode", cmd, false);
    TCLAP::SwitchArg normaldata(
      "d", "normaldata", "Output the data with estimated normals", cmd, false);
    TCLAP::SwitchArg aggresive("g", "aggresive", "Apply aggresive cropping", cmd, false);
    TCLAP::SwitchArg distancefield("F", "distancefield", "Save distance field", cmd, false);
    TCLAP::ValueArg<std::string> camera(
      "v", "camera", "View camera - for normal estimation", false, "", "string", cmd);
    TCLAP::ValueArg<double> edgelength(
      "E", "edgelength", "Fixed target edge length", false, -1.0, "double", cmd);
    TCLAP::SwitchArg unsignedSwitch("u", "unsigned", "Unsigned distance field", cmd, false);
    TCLAP::ValueArg<double> isovalue(
      "I", "isovalue", "Initial iso-value", false, 0.0, "double", cmd);
    // An empty flag leaves the option with its long name only.
    TCLAP::ValueArg<int> threads("", "threads",
      "Threads of the parallel stages (0 all hardware threads); the result does not depend on it",
      false, 0, "int", cmd);
    TCLAP::SwitchArg noPointFit("", "no-point-fit",
      "Leave the surface on the distance field's zero level instead of moving its vertices onto "
      "a local fit of the points",
      cmd, false);
    TCLAP::SwitchArg timings(
      "", "timings", "Print the wall time of every stage at the end of the run", cmd, false);
    TCLAP::ValueArg<std::string> plan("", "plan",
      "Tile plan file of a tiled reconstruction (with --tiles: written; with --tile or --stitch: "
      "read)",
      false, "", "string", cmd);
    // Kept as text because it holds either a count or a word. The empty default means no tiling,
    // and ChooseRun tests for it; an empty value given by the user is refused below.
    TCLAP::ValueArg<std::string> tiles("", "tiles",
      "Reconstruct in tiles: a number of tiles or 'auto' (one per --points-per-tile points)", false,
      "", "N|auto", cmd);
    // The default -1 means that no tile was asked for, since tiles count from 0.
    TCLAP::ValueArg<int> tile(
      "", "tile", "Reconstruct this tile of the --plan alone", false, -1, "int", cmd);
    TCLAP::SwitchArg stitch("", "stitch", "Join the tiles of the --plan into -o", cmd, false);
    TCLAP::ValueArg<int> pointsPerTile("", "points-per-tile",
      "Points per tile that --tiles auto aims at", false, 1000000, "int", cmd);
    TCLAP::ValueArg<double> maxMemory("", "max-memory",
      "Megabytes the tiles running at once may take together (0 no bound)", false, 0.0, "double",
      cmd);

    try
    {
      cmd.parse(argc, argv);
      // What a tiled step reads from its plan, the others take from -i and -o.
      const bool tileStep = plan.isSet() && (tile.isSet() || stitch.isSet());
      // Planning ends at the plan file, so -o may be missing: --plan with --tiles 8 only plans,
      // and adding -o turns the same line into a complete tiled run.
      const bool planOnly = plan.isSet() && tiles.isSet() && !output.isSet();
      if (!iname.isSet() && !tileStep)
      {
        throw TCLAP::CmdLineParseException("Required argument missing: iname", iname.longID());
      }
      // A tile run alone is the other step without -o. With --plan and --tile 3 the last term is
      // false and nothing is thrown; with --plan and --stitch it is true, so a missing -o is an
      // error.
      if (!output.isSet() && !planOnly && !(tileStep && !stitch.isSet()))
      {
        throw TCLAP::CmdLineParseException("Required argument missing: output", output.longID());
      }
      if (tiles.isSet())
      {
        const std::string& value = tiles.getValue();
        // The order of the tests matters: std::stoi runs only on one to six digits, so it can
        // neither throw nor overflow. "12" and "000012" pass, "0" fails the last test, and
        // "1000000" fails on its length.
        const bool number = !value.empty() && value.size() < 7 &&
                            value.find_first_not_of("0123456789") == std::string::npos &&
                            std::stoi(value) >= 1;
        if (value != "auto" && !number)
        {
          throw TCLAP::CmdLineParseException(
            "the number of tiles must be 'auto' or from 1 to 999999, not " + value, tiles.longID());
        }
      }
      // The default -1 would fail the range test, so the range counts only when the option was
      // given. An explicit --tile -1 is refused, which keeps -1 free to mean "not given".
      Require(!tile.isSet() || tile.getValue() >= 0, tile, "tile", "0 or more");
      // Reached only when -i and -o are both present: without a plan neither option counts as a
      // tiled step, so a missing name is reported first.
      if ((tile.isSet() || stitch.isSet()) && !plan.isSet())
      {
        throw TCLAP::CmdLineParseException("--tile and --stitch need --plan", plan.longID());
      }
      if (tile.isSet() && (stitch.isSet() || tiles.isSet()))
      {
        throw TCLAP::CmdLineParseException(
          "--tile runs one tile alone: not with --stitch or --tiles", tile.longID());
      }
      // A plan name by itself selects no step. Without this check ChooseRun would pass over the
      // plan and pick a run from the name of the input.
      if (plan.isSet() && !tiles.isSet() && !tile.isSet() && !stitch.isSet())
      {
        throw TCLAP::CmdLineParseException(
          "--plan needs --tiles (to make it), --tile or --stitch", plan.longID());
      }
      // Checked even without --tiles; the default passes.
      Require(pointsPerTile.getValue() >= 1, pointsPerTile, "points per tile", "at least 1");
      RequireFinite(maxMemory, "memory bound");
      Require(maxMemory.getValue() >= 0.0, maxMemory, "memory bound", "0 or more megabytes");
      // Every value is checked here, before any file is read: a value a stage cannot use would
      // otherwise be ignored without a word or fail the run minutes later.
      // Every later stage dispatches on the type; an unknown one would silently compute
      // nothing and let stale files of an earlier run stand in for the result.
      Require(type.getValue() >= MinimumInputType && type.getValue() <= MaximumInputType, type,
        "input data type", "0, 1, 2, 3, 4 or 5");
      Require(maxN.getValue() == NotSet || maxN.getValue() >= 1, maxN, "number of points to use",
        "-1 (all points) or at least 1");
      // The limit comes from the filter that does the search, so the check and its message follow
      // the filter if its minimum changes.
      const int fewestNeighbours = vtkPolyDataPCANormals::MinimumNumberOfNeighbours;
      Require(nNormal.getValue() == NotSet || nNormal.getValue() >= fewestNeighbours, nNormal,
        "number of points per normal",
        "-1 (the preset's search) or at least " + std::to_string(fewestNeighbours));
      // Likewise the upper bound belongs to the distance filter and is not repeated here as a
      // number.
      const int mostDistances = vtkOrientedPointSetDistanceFilter2::MaximumNumberOfDistances;
      Require(nDist.getValue() >= 1 && nDist.getValue() <= mostDistances, nDist,
        "number of points per distance estimate", "from 1 to " + std::to_string(mostDistances));
      Require(IsSwitchValue(concomp.getValue()), concomp, "connected component analysis",
        "-1 (as the input type presets), 0 or 1");
      Require(IsSwitchValue(estnorm.getValue()), estnorm, "normal estimation",
        "-1 (as the input type presets), 0 or 1");
      RequireFinite(beta, "amount of smoothing");
      Require(beta.getValue() >= 0.0 && beta.getValue() <= 1.0, beta, "amount of smoothing",
        "from 0 to 1");
      // Asked of the distance field class, so that the smallest volume accepted here stays tied to
      // the coarsest grid it uses.
      const int smallestGrid = CMultilevelDistanceField::SmallestVolumeSize();
      Require(volsize.getValue() >= smallestGrid, volsize, "volume size",
        "at least " + std::to_string(smallestGrid) + " voxels (the coarsest grid of a run)");
      Require(padvoxels.getValue() >= 0, padvoxels, "number of pad voxels", "0 or more");
      Require(prior.getValue() == 0 || prior.getValue() == 1, prior, "prior energy type", "0 or 1");
      RequireFinite(xtri, "triangle size factor");
      Require(xtri.getValue() > 0.0, xtri, "triangle size factor", "greater than 0");
      RequireFinite(sampleFactor, "sample factor");
      Require(sampleFactor.getValue() > 0.0, sampleFactor, "sample factor", "greater than 0");
      // No range follows, because negative values have a meaning here: the default -1 turns the
      // mask off.
      RequireFinite(distMaskValue, "distance field mask value");
      RequireFinite(edgelength, "target edge length");
      // NotSet is an int and is converted to -1.0 exactly, so comparing for equality is reliable.
      // Both 0 and -0.5 are refused.
      Require(edgelength.getValue() == NotSet || edgelength.getValue() > 0.0, edgelength,
        "target edge length", "-1 (the mean edge length) or greater than 0");
      // Zero and negative iso-values are legitimate, so being finite is the only condition.
      RequireFinite(isovalue, "iso-value");
    }
    catch (TCLAP::ArgException& error)
    {
      // TCLAP's own report: the error, then a brief usage, on standard error.
      try
      {
        // TCLAP's failure() prints the report and then throws an ExitException. It is swallowed
        // here so that the status set below is the one returned, not the one TCLAP chose.
        cmd.getOutput()->failure(cmd, error);
      }
      catch (TCLAP::ExitException&)
      {
      }
      exitStatus = ExitUsageError;
      return false;
    }

    options.iname = iname.getValue();
    options.output = output.getValue();
    options.camera = camera.getValue();
    options.type = type.getValue();
    // The switch asks for an unsigned field while the record says whether it is signed, so the
    // value is turned round: no -u gives 1.
    options.SignedDistance = unsignedSwitch.getValue() ? 0 : 1;
    options.maxN = maxN.getValue();
    options.estnorm = estnorm.getValue();
    options.NNormal = nNormal.getValue();
    options.concomp = concomp.getValue();
    // Stored as an int because the record's readers compare it with 1, as RunDistanceFieldMeshing
    // does.
    options.largest = largest.getValue() ? 1 : 0;
    // No option sets this; it is 1 in every run started from the command line.
    options.Polygoniser = 1;
    options.prior = prior.getValue();
    options.NDist = nDist.getValue();
    options.xtri = xtri.getValue();
    options.SampleFactor = sampleFactor.getValue();
    options.Beta = beta.getValue();
    options.volsize = volsize.getValue();
    options.full = full.getValue();
    options.normaldata = normaldata.getValue();
    options.aggresive = aggresive.getValue();
    options.texture = texture.getValue();
    options.Padvoxels = padvoxels.getValue();
    options.DistMaskValue = distMaskValue.getValue();
    options.distancefield = distancefield.getValue();
    options.edgelength = edgelength.getValue();
    options.isovalue = isovalue.getValue();
    options.threads = threads.getValue();
    options.NoPointFit = noPointFit.getValue();
    options.timings = timings.getValue();
    options.plan = plan.getValue();
    options.tiles = tiles.getValue();
    options.tile = tile.getValue();
    options.stitch = stitch.getValue();
    options.pointsPerTile = pointsPerTile.getValue();
    options.maxMemory = maxMemory.getValue();
    align = alignSwitch.getValue();
    // Unlike the other values, this one is checked after the copy and reported without TCLAP's
    // usage text. The record is already filled by then, but the false return keeps the caller from
    // using it. Zero passes and stands for all hardware threads.
    if (options.threads < 0)
    {
      std::cerr << "The number of threads (--threads) must be 0 or more, not " << options.threads
                << std::endl;
      exitStatus = ExitUsageError;
      return false;
    }
    return true;
  }
  catch (TCLAP::ExitException& exit)
  {
    // --help and --version have printed their text.
    exitStatus = exit.getExitStatus();
    // Not a failure: TCLAP's status for these two options is 0, and false only tells the caller
    // that there is nothing to run.
    return false;
  }
  catch (TCLAP::ArgException& error)
  {
    // Errors in the arguments are dealt with further in. What arrives here comes from declaring
    // the options, for example two of them sharing one flag, which TCLAP refuses as they are
    // registered.
    std::cerr << "error: " << error.error() << " for arg " << error.argId() << std::endl;
    exitStatus = ExitFailure;
    return false;
  }
}

std::string ToolkitLogPath(const std::string& inputName)
{
  const std::string directory = GetDirectory(inputName);
  // A bare file name has no directory part. Joining it with the slash as below would place the log
  // in the root folder instead of the working folder.
  if (directory.empty())
  {
    return "Tessela_VTKErrors.log";
  }
  return directory + "/Tessela_VTKErrors.log";
}

// Decides by the extension alone, without opening the file. The comparisons are exact, so they
// depend on GetExtension returning lower case without the dot.
RunKind ChooseRun(bool align, const std::string& inputName)
{
  const std::string extension = GetExtension(inputName);
  // Alignment comes first, so with -a a name ending in nii is still taken as a list of scans and
  // not as a distance field.
  if (align)
  {
    return extension == "xml" ? RunKind::Collection : RunKind::MultiMerge;
  }
  if (extension == "nii" || extension == "mhd")
  {
    return RunKind::DistanceFieldMeshing;
  }
  return RunKind::SingleScan;
}

// Tests the tiled steps from the most specific to the least, and the first match wins; align
// matters only when none of them applies. It looks at values and not at whether an option was
// given, so it relies on the defaults: an empty plan, empty tiles and tile -1.
RunKind ChooseRun(bool align, const RunOptions& options)
{
  if (!options.plan.empty() && options.tile >= 0)
  {
    return RunKind::Tile;
  }
  // Placed before the test of --tiles, so a line that names a plan and gives both --stitch and
  // --tiles is a stitch.
  if (!options.plan.empty() && options.stitch)
  {
    return RunKind::Stitch;
  }
  if (!options.tiles.empty())
  {
    return options.output.empty() ? RunKind::TilePlanning : RunKind::Tiled;
  }
  return ChooseRun(align, options.iname);
}

// Writes one row per stage that ran and a closing row for the whole run. Because stages can
// contain other timed steps, the shares may add up to more than 100%. A negative CPU time marks a
// stage that has none.
void PrintStageTimings(std::ostream& out, double runSeconds, double runCpuSeconds)
{
  out << "\nStage timings (wall clock; a stage includes the steps timed inside it; cores: CPU time "
         "over wall time)\n";
  // A full row takes 79 characters with its line end, so the buffer has room to spare. Should a
  // number outgrow its column, snprintf cuts the row instead of writing past the end.
  char line[160];
  std::snprintf(
    line, sizeof(line), "%-44s %6s %11s %6s %7s\n", "Stage", "Runs", "Seconds", "Cores", "Share");
  out << line;
  auto row = [&](const std::string& name, int runs, double seconds, double cpuSeconds)
  {
    // A stage of 15 seconds in a run of 60 gives 25.0; a run time of zero gives 0 instead of a
    // division by zero.
    const double share = runSeconds > 0.0 ? 100.0 * seconds / runSeconds : 0.0;
    // Steps timed on several threads at once have no CPU time of their own.
    char cores[16] = "     -";
    // CPU time over wall time is the average number of busy cores: 30 CPU seconds in 10 seconds
    // print as 3.00. Otherwise the dash stays, padded to the same six characters so the columns
    // line up.
    if (cpuSeconds >= 0.0 && seconds > 0.0)
    {
      std::snprintf(cores, sizeof(cores), "%6.2f", cpuSeconds / seconds);
    }
    // The name is both padded and cut to 44 characters, so a long one cannot push the numbers out
    // of line. The percent sign brings the last column to the seven characters of its heading.
    std::snprintf(line, sizeof(line), "%-44.44s %6d %11.3f %6s %6.1f%%\n", name.c_str(), runs,
      seconds, cores, share);
    out << line;
  };
  for (const CMultiTimer::Record& record : CMultiTimer::Instance().GetRecords())
  {
    // A stage can have a record without having been measured in this run; such rows are left out.
    if (record.Measurements > 0)
    {
      row(record.Name, record.Measurements, record.TotalDuration, record.TotalCpuDuration);
    }
  }
  // Its seconds are also the divisor, so its share reads 100.0% unless the run time is zero.
  row("Whole run", 1, runSeconds, runCpuSeconds);
  out.flush();
}

int TesselaMain(int argc, char** argv)
{
  // Both clocks start before the parse, so the whole-run row includes it. The steady clock is not
  // moved by changes to the system time.
  const auto runStart = std::chrono::steady_clock::now();
  const std::clock_t runCpuStart = std::clock();
  RunOptions options;
  bool align = false;
  int exitStatus = ExitFailure;
  if (!ParseCommandLine(argc, argv, options, align, exitStatus))
  {
    return exitStatus;
  }

  // Toolkit errors and warnings go to a log file; the program's own messages stay on the
  // console.
  vtkNew<vtkFileOutputWindow> log;
  // The steps that work from a plan may come without -i, in which case the log goes next to the
  // plan.
  log->SetFileName(ToolkitLogPath(options.iname.empty() ? options.plan : options.iname).c_str());
  vtkOutputWindow::SetInstance(log);
  // The toolkit's logger would copy every error to the console as well.
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);

  SetNumberOfThreads(options.threads);

  CTesselar tesselar;
  bool succeeded = false;
  // Must come before the handler is installed: in the other order, a Ctrl-C arriving between the
  // two calls would be wiped out. It also clears a request left by an earlier call in the same
  // process.
  ResetRunControl();
  const auto previousHandler = std::signal(SIGINT, StopOnInterrupt);
  try
  {
    // The cases cover every kind ChooseRun returns. A new kind without a case here would run
    // nothing and end as a failure, because succeeded starts as false.
    switch (ChooseRun(align, options))
    {
      case RunKind::TilePlanning:
        succeeded = tesselar.RunTilePlanning(options);
        break;
      case RunKind::Tile:
        succeeded = tesselar.RunTile(options);
        break;
      case RunKind::Stitch:
        succeeded = tesselar.RunStitch(options);
        break;
      case RunKind::Tiled:
        succeeded = tesselar.RunTiled(options);
        break;
      case RunKind::Collection:
        succeeded = tesselar.RunCollection(options);
        break;
      case RunKind::MultiMerge:
        succeeded = tesselar.RunMultiMerge(options);
        break;
      case RunKind::DistanceFieldMeshing:
        succeeded = tesselar.RunDistanceFieldMeshing(options);
        break;
      case RunKind::SingleScan:
        succeeded = tesselar.RunSingleScan(options);
        break;
    }
  }
  catch (const CRunCancelled&)
  {
    // Ends whatever line standard output is on, so the message starts on a line of its own.
    std::cout << std::endl;
    std::cerr << "Interrupted: the run stopped before it finished" << std::endl;
    succeeded = false;
  }
  // SIG_ERR is what std::signal returns when it fails and is not a handler that can be put back,
  // so the default takes its place. The call is also right after a Ctrl-C, when StopOnInterrupt
  // has already replaced itself.
  std::signal(SIGINT, previousHandler == SIG_ERR ? SIG_DFL : previousHandler);
  // Drops the toolkit's hold on the log, which would otherwise stay its output window after this
  // function returns.
  vtkOutputWindow::SetInstance(nullptr);
  // Printed for failed and interrupted runs too, with the stages measured up to that point.
  if (options.timings)
  {
    PrintStageTimings(std::cout,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count(),
      static_cast<double>(std::clock() - runCpuStart) / CLOCKS_PER_SEC);
  }
  // A run that started can end in only these two ways; the usage error status comes from the
  // parser alone.
  return succeeded ? ExitSuccess : ExitFailure;
}

}
