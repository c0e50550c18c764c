/*
 * Turns an input-type number into the flags that steer normal handling, and dumps a settings
 * record as readable text. Both functions work only on the record passed to them; the sole shared
 * data are constant description tables. The preset overwrites its flags, so a caller's own flag
 * values have to be set after it. The report looks mode numbers up in the tables, which are
 * checked against the enumerations at compile time.
 */
#include "reconstruction/ReconstructionSettings.h"

#include "common/FileNames.h"
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tessela
{

namespace
{
using Distances = vtkOrientedPointSetDistanceFilter2;
using Regularisation = vtkDistanceFieldMRFRegularisation;
}

void SetInputType(ReconstructionSettings& settings, int type)
{
  // Stored before the switch, so an unknown number is kept too and can still be recognised later
  // from InputType.
  settings.InputType = type;
  switch (type)
  {
    // With no normals in the input there is nothing for the vote to refer to, so the reference
    // flag is off here and on in the other presets.
    case ReconstructionSettings::PointsWithoutNormals:
      settings.EstimateNormals = true;
      settings.ConnectedComponentAnalysis = true;
      settings.UseReferenceNormalsInVoting = false;
      break;
    // These three share one preset: normals are estimated again and voted on, with the reference
    // flag set.
    case ReconstructionSettings::PointsWithApproximateNormals:
    case ReconstructionSettings::MeshWithoutNormals:
    case ReconstructionSettings::MeshWithApproximateNormals:
      settings.EstimateNormals = true;
      settings.ConnectedComponentAnalysis = true;
      settings.UseReferenceNormalsInVoting = true;
      break;
    // Good normals are kept: both PCA and voting are switched off, so the reference flag matters
    // only if a caller turns voting back on.
    case ReconstructionSettings::PointsWithGoodNormals:
    case ReconstructionSettings::MeshWithGoodNormals:
      settings.EstimateNormals = false;
      settings.ConnectedComponentAnalysis = false;
      settings.UseReferenceNormalsInVoting = true;
      break;
    // The three flags keep whatever they held before the call, defaults or earlier preset alike.
    default:
      break;
  }
}

// --- The parameter report ---

namespace
{
// The report's description of each value of a mode, indexed by the value.
const char* const InputTypeDescriptions[] = {
  " Points with no normals",
  " Points with approximate normals. Normals can be estimated roughly by an acquisition device",
  " Points with good normals. Points can be noise/outliers but still have good normal estimates",
  " Mesh with connectivity but no normals. STL files for example.",
  " Mesh with approximate normals. Mesh with connectivity and rough estimates of normal "
  "directions.",
  " Mesh with good normals. Mesh with connectivity and well defined normals",
};
// Ties the table's length to the last enumerator: 6 texts for values 0 to 5. Only the length is
// checked, so the texts must be kept in enumerator order by hand, and a value added after the last
// one needs this line changed as well.
static_assert(std::size(InputTypeDescriptions) == ReconstructionSettings::MeshWithGoodNormals + 1);

const char* const DistanceModeDescriptions[] = {
  " Nearest point Euclidean distance",
  " Nearest point projected distance",
  " Median of nearest points projected distance (L1 norm)",
  " Average of nearest points projected distance (L2 norm)",
};
static_assert(std::size(DistanceModeDescriptions) == Distances::ProjectedAverage + 1);

const char* const PriorTypeDescriptions[] = {
  " Difference of Laplacians",
  " Difference of voxel values",
};
static_assert(std::size(PriorTypeDescriptions) == Regularisation::MembranePrior + 1);

const char* const OptimisationDescriptions[] = {
  " ICM",
  " Conjugate Gradient",
  " Sparse Cholesky",
};
static_assert(std::size(OptimisationDescriptions) == Regularisation::SparseCholesky + 1);

// The description of value, empty for a value the table does not describe.
template <std::size_t N>
const char* Describe(const char* const (&descriptions)[N], int value)
{
  // N is deduced from the array, so the bound follows the table. With the 3 optimisation texts, 2
  // gives " Sparse Cholesky", while 3 and -1 give the empty string instead of reading outside the
  // array.
  return value >= 0 && static_cast<std::size_t>(value) < N ? descriptions[value] : "";
}
}

// A field reaches the report only through a line written here, so a new setting needs its own.
// Failure is not returned to the caller, only printed.
void WriteParameterReport(const ReconstructionSettings& s, const std::string& name)
{
  // An existing report of the same name is emptied first.
  std::ofstream out(name.c_str(), std::ios::out | std::ios::trunc);
  if (!out)
  {
    std::cerr << "Could not write to " << name << std::endl;
    return;
  }
  // Depends on the flag alone, not on whether an estimate has been computed yet.
  const char* mark = s.AdaptiveParameters ? " (estimated)" : "";
  // Any value other than NormalsWithinRadius is described as the nearest-points search.
  const char* searchMode = s.NormalSearchMode == ReconstructionSettings::NormalsWithinRadius
                             ? ": search in the search radius for points"
                             : ": search for NormalPointsPerNormal";
  out << "Output dir " << s.OutputDir << '\n';
  out << "Input dir " << s.InputDir << '\n';
  out << "Input name " << s.InputName << '\n';
  out << "Short input name " << s.ShortInputName << '\n';
  out << "WriteLevel " << s.WriteLevel << '\n';
  out << "Calibration Dir " << s.CalibrationDir << '\n';
  // The texts begin with a space, so type 2 reads "2: Points with good normals..."; an unknown 9
  // ends at the colon.
  out << "InputType " << s.InputType << ':' << Describe(InputTypeDescriptions, s.InputType) << '\n';
  out << "Signed Distance " << s.SignedDistance << '\n';
  // Bools come out as 0 or 1, the stream's default.
  out << "EstimateNormals " << s.EstimateNormals << '\n';
  out << "ConnectedComponentAnalysis " << s.ConnectedComponentAnalysis << '\n';
  out << "UseReferenceNormalsInVoting " << s.UseReferenceNormalsInVoting << '\n';
  out << "ScaleInput " << s.ScaleInput << '\n';
  // Doubles are written with the default six significant digits, so 0.123456789 appears as
  // 0.123457 and the report may not reproduce a run exactly.
  out << "Normal radius " << s.NormalRadius << mark << '\n';
  out << "Normal radius factor " << s.NormalRadiusFactor << '\n';
  out << "NormalSearchMode " << s.NormalSearchMode << searchMode << '\n';
  out << "NormalPointsPerNormal " << s.NormalPointsPerNormal << '\n';
  out << "Max3rdEigenval " << s.Max3rdEigenval << '\n';
  out << "MaxPlaneDistance " << s.MaxPlaneDistance << mark << '\n';
  out << "MinCliquePercent " << s.MinCliquePercent << '\n';
  out << "MinCliqueSize " << s.MinCliqueSize << mark << '\n';
  out << "MinCellSize " << s.MinCellSize << mark << '\n';
  out << "LargestCliqueOnly " << s.LargestCliqueOnly << '\n';
  out << "CliqueNeighbourDistance " << s.CliqueNeighbourDistance << mark << '\n';
  out << "SampleSpace " << s.SampleSpace << '\n';
  out << "kappa " << s.kappa << '\n';
  out << "LocalWeightMaxDist " << s.LocalWeightMaxDist << mark << '\n';
  out << "SampleFactor " << s.SampleFactor << '\n';
  out << "PadVoxels " << s.PadVoxels << '\n';
  out << "ShrinkBoundingVolume " << s.ShrinkBoundingVolume << '\n';
  out << "BandedICM " << s.BandedICM << '\n';
  out << "DistanceMode " << s.DistanceMode << ':'
      << Describe(DistanceModeDescriptions, s.DistanceMode) << '\n';
  out << "Polygoniser " << s.Polygoniser << '\n';
  out << "NumberOfDistances " << s.NumberOfDistances << '\n';
  out << "PriorType " << s.PriorType << ':' << Describe(PriorTypeDescriptions, s.PriorType) << '\n';
  out << "UseLocalWeights " << s.UseLocalWeights << '\n';
  out << "WeightMode " << s.WeightMode << '\n';
  out << "MaxIterations " << s.MaxIterations << '\n';
  out << "GlobalBeta " << s.GlobalBeta << '\n';
  out << "CellSizeFactor " << s.CellSizeFactor << '\n';
  out << "UseLeavePatchOut " << s.UseLeavePatchOut << '\n';
  out << "AddNoise " << s.AddNoise << '\n';
  out << "NoiseNature " << s.NoiseNature << '\n';
  out << "MultiLevel " << s.MultiLevel << '\n';
  out << "MaxVolumeSize " << s.MaxVolumeSize << '\n';
  out << "Remesh " << s.Remesh << '\n';
  out << "Remesh to target edge lengths " << s.RemeshToTargetLengths << '\n';
  out << "CloneTextures " << s.CloneTextures << '\n';
  out << "Optimisation " << s.Optimisation << ':'
      << Describe(OptimisationDescriptions, s.Optimisation) << '\n';
  out << "AdaptiveParameters " << s.AdaptiveParameters << '\n';
  out << "AggresiveCrop " << s.AggresiveCrop << '\n';
  // Output is buffered, so an error such as a full disk may surface only at this flush. The
  // stream's error state persists, so this one test covers every line above.
  if (!out.flush())
  {
    std::cerr << "Could not write to " << name << std::endl;
  }
}

}
