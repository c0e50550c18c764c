#include "reconstruction/CMultilevelDistanceField.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "io/GeometryFiles.h"
#include "vtkExtensionLib/VolumeSizing.h"
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include <vtkCubeSource.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMetaImageWriter.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLImageDataWriter.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace tessela
{

namespace
{
constexpr int InitialIterationBudget = 1000;  // sweeps of the coarse and the first refined level
constexpr double InitialCGTolerance = 2.0;    // conjugate-gradient tolerance of the coarse level
constexpr double FirstLevelCGTolerance = 1.0; // ... and of the first refined level
constexpr int MaximumRefinementLevels = 20;
constexpr int InitialShortestSideDivisions = 8; // voxels across the shortest side of the data
constexpr int InitialPadVoxels = 5;             // voxels of margin around the data
constexpr double MinimumGrowth = 1.5;       // a finer level must have this many times the voxels
constexpr double LevelRMSThreshold = 1e-6;  // field units
constexpr int SmallestQuarteredBudget = 25; // budgets at or below this stay as they are
constexpr double SmallestQuarteredTolerance = 0.1;
constexpr int ReportDigits = 10; // significant digits of the bounds and spacing files
// A level's sweeps stop once the changes still to come near the zero level add up to less than
// this fraction of the voxel spacing.
constexpr double ConvergenceFractionOfSpacing = 1e-2;
// The distances use one point per cube of this fraction of the finest voxel any level can reach:
// at least about sixteen points per voxel face of the surface, more than the five to nine
// neighbours a voxel combines, while a dense scan (tens of points per voxel face) no longer
// multiplies the search work of every voxel.
constexpr double ThinningCellInFinestVoxels = 0.25;
// Grids of fewer voxels are regularised on one thread: a sweep of them takes a few hundred
// microseconds, so the threads would spend much of it waiting for each other at the two phases
// of every sweep, and on a busy machine a member that loses its core stalls every phase for a
// whole time slice. A grid of a hundred thousand voxels (the second level of a million-point
// scan) already keeps two cores busy. The result is the same on any number of threads.
constexpr double SmallestThreadedRegularisation = 65536.0;

// Writes text to the file; a file that cannot be written is reported and skipped.
void WriteReport(const std::string& name, const std::string& text)
{
  std::ofstream out(name.c_str(), std::ios::out | std::ios::trunc);
  if (!out || !(out << text).flush())
  {
    std::cerr << "Could not write to " << name << std::endl;
  }
}

std::string BoundsText(vtkImageData* field)
{
  double bounds[6];
  field->GetBounds(bounds);
  std::ostringstream text;
  text << std::setprecision(ReportDigits);
  for (const double bound : bounds)
  {
    text << bound << ' ';
  }
  return text.str();
}

std::string SpacingText(vtkImageData* field)
{
  std::ostringstream text;
  text << std::setprecision(ReportDigits) << field->GetSpacing()[0] << '\n';
  return text.str();
}

void WriteBox(const double bounds[6], const std::string& name)
{
  vtkNew<vtkCubeSource> box;
  box->SetBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
  box->Update();
  WriteLegacyPolyData(name, box->GetOutput());
}

// The available physical memory in doubles; only for an information line.
long long AvailableDoubles()
{
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<long long>(pages) * pageSize / 8 : 0;
}

// Runs an algorithm and tells whether its request succeeded.
bool Run(vtkAlgorithm* algorithm)
{
  return algorithm->GetExecutive()->Update() != 0;
}

// Runs a distance filter, stops the timer of its step and hands out the field and the weights;
// false after `failure` on standard error.
bool RunDistances(vtkOrientedPointSetDistanceFilter2* distances,
  const char* timer,
  const char* failure,
  vtkSmartPointer<vtkImageData>& field,
  vtkSmartPointer<vtkImageData>& weights)
{
  const bool computed = Run(distances);
  CMultiTimer::Instance().Stop(timer);
  if (!computed)
  {
    std::cerr << failure << std::endl;
    return false;
  }
  field = distances->GetOutput();
  weights = distances->GetWeightImage();
  return true;
}

// Regularises one level's field with the settings' prior and optimiser.
vtkSmartPointer<vtkDistanceFieldMRFRegularisation> RegulariseLevel(const ReconstructionSettings& s,
  vtkImageData* field,
  vtkImageData* weights,
  int iterationBudget,
  double tolerance,
  bool bandedICM,
  bool& succeeded)
{
  auto regularisation = vtkSmartPointer<vtkDistanceFieldMRFRegularisation>::New();
  regularisation->SetInputData(field);
  if (weights)
  {
    regularisation->SetLocalWeights(weights);
  }
  regularisation->SetGlobalBeta(s.GlobalBeta);
  regularisation->SetWeightMode(s.WeightMode);
  regularisation->SetLocalWeightMaxDist(s.LocalWeightMaxDist);
  regularisation->SetPriorType(s.PriorType);
  regularisation->SetOptimisation(s.Optimisation);
  regularisation->SetMaxIterations(iterationBudget);
  regularisation->SetRMSThreshold(LevelRMSThreshold);
  regularisation->SetCGTolerance(tolerance);
  regularisation->SetBandedICM(bandedICM ? 1 : 0);
  // Slab order: the same result on any number of threads.
  regularisation->SlabOrderedICMOn();
  const double voxels = static_cast<double>(field->GetNumberOfPoints());
  regularisation->SetNumberOfThreads(
    voxels < SmallestThreadedRegularisation ? 1 : GetNumberOfThreads());
  regularisation->SetConvergenceTolerance(ConvergenceFractionOfSpacing * field->GetSpacing()[0]);
  succeeded = Run(regularisation);
  return regularisation;
}

// The regularised field alone; the filter's data copy and visit order go with the filter.
vtkSmartPointer<vtkImageData> ResultOf(vtkDistanceFieldMRFRegularisation* regularisation)
{
  auto result = vtkSmartPointer<vtkImageData>::New();
  result->ShallowCopy(regularisation->GetOutput());
  return result;
}
}

CMultilevelDistanceField::CMultilevelDistanceField(const ReconstructionSettings& settings)
  : Settings(settings)
{
}

double CMultilevelDistanceField::ThinningCellSize(vtkPolyData* orientedPoints) const
{
  const ReconstructionSettings& s = this->Settings;
  if (!orientedPoints->GetPoints() || orientedPoints->GetNumberOfPoints() == 0)
  {
    return 0.0;
  }
  double bounds[6];
  orientedPoints->GetPoints()->GetBounds(bounds);
  RefinementLimits limits;
  limits.PadVoxels = s.PadVoxels;
  limits.MaxVolumeSize = s.MaxVolumeSize;
  limits.MinCellSize = s.MinCellSize;
  // No level is finer than the budget allows, nor coarser than the first grid.
  const double shortest =
    std::min({ bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4] });
  const double finest =
    std::min(FinestReachableSpacing(bounds, limits), shortest / InitialShortestSideDivisions);
  return finest > 0.0 ? ThinningCellInFinestVoxels * finest : 0.0;
}

std::string CMultilevelDistanceField::FilePrefix() const
{
  return this->Settings.OutputDir + this->Settings.ShortInputName;
}

vtkSmartPointer<vtkImageData> CMultilevelDistanceField::Compute(vtkPolyData* orientedPoints) const
{
  const ReconstructionSettings& s = this->Settings;
  CMultiTimer& timers = CMultiTimer::Instance();
  timers.Start("MRF Regularisation");
  auto fail = [&timers](const char* message)
  {
    if (message)
    {
      std::cerr << message << std::endl;
    }
    timers.Stop("MRF Regularisation");
    return vtkSmartPointer<vtkImageData>();
  };
  std::cout << "Computing initial distance map" << std::endl;
  const auto wallStart = std::chrono::steady_clock::now();

  // The levels share one k-d tree of the points; it is freed when the field is done.
  const PointIndex pointIndex = std::make_shared<vtkOrientedPointSetDistanceFilter2::PointIndex>();
  vtkSmartPointer<vtkImageData> field = this->ComputeInitialField(orientedPoints, pointIndex);
  if (!field)
  {
    return fail(nullptr);
  }

  int iterationBudget = InitialIterationBudget;
  double tolerance = FirstLevelCGTolerance;
  bool bandedICM = false;
  int dimensions[3];
  field->GetDimensions(dimensions);
  double previousCount = static_cast<double>(dimensions[0]) * dimensions[1] * dimensions[2];
  RefinementLimits limits;
  limits.ShrinkBoundingVolume = s.ShrinkBoundingVolume;
  limits.PadVoxels = s.PadVoxels;
  limits.MaxVolumeSize = s.MaxVolumeSize;
  limits.MinCellSize = s.MinCellSize;
  int levelNumber = 1;
  for (int levelIndex = 0; levelIndex < MaximumRefinementLevels; ++levelIndex, ++levelNumber)
  {
    std::cout << "*****---- Iteration " << levelNumber << " ----*****" << std::endl;
    std::cout << "System claims space for " << AvailableDoubles() << " doubles" << std::endl;

    GridRequest grid;
    const int count = EstimateNextVolume(field, orientedPoints, limits, grid);
    if (count < 0)
    {
      return fail("Could not size the next level of the distance field");
    }
    const std::vector<std::string> reasons =
      this->RefinementStopReasons(count, previousCount, grid.Spacing);
    if (!reasons.empty())
    {
      std::cout << "Limit reached with (" << grid.Extent[1] << ", " << grid.Extent[3] << ", "
                << grid.Extent[5] << ") " << count;
      for (const std::string& reason : reasons)
      {
        std::cout << reason << std::endl;
      }
      break;
    }

    std::cout << "Upsampling field : (" << grid.Extent[1] << ", " << grid.Extent[3] << ", "
              << grid.Extent[5] << ") " << count << " SS " << grid.Spacing << std::endl;
    // The first refined level is regularised over the whole grid, the later ones in the band.
    if (levelIndex > 0)
    {
      bandedICM = s.BandedICM != 0;
    }
    // No finer level can follow one whose growth would pass the largest volume.
    const bool lastLevel =
      levelIndex + 1 == MaximumRefinementLevels || MinimumGrowth * count > s.MaxVolumeSize;
    field = this->RefineLevel(std::move(field), orientedPoints, grid, levelNumber, iterationBudget,
      tolerance, bandedICM, lastLevel, pointIndex);
    if (!field)
    {
      return fail(nullptr);
    }
    AdvanceRegularisationSchedule(iterationBudget, tolerance);
    previousCount = count;
  }

  const double seconds =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::cout << "\nMRF Regularisation took  " << seconds << " seconds" << std::endl;
  timers.Stop("MRF Regularisation");
  this->WriteProducts(field, seconds);

  auto result = vtkSmartPointer<vtkImageData>::New();
  result->DeepCopy(field);
  return result;
}

vtkSmartPointer<vtkOrientedPointSetDistanceFilter2> CMultilevelDistanceField::NewDistanceFilter(
  vtkPolyData* orientedPoints,
  int computeMode,
  int padVoxels,
  const PointIndex& pointIndex) const
{
  const ReconstructionSettings& s = this->Settings;
  auto distances = vtkSmartPointer<vtkOrientedPointSetDistanceFilter2>::New();
  distances->SetInputData(orientedPoints);
  distances->SetDistanceMode(s.DistanceMode);
  distances->SetWeightMaxDistance(s.LocalWeightMaxDist);
  distances->ComputeWeightsOn();
  distances->SetNumberOfDistances(s.NumberOfDistances);
  distances->SetSearchMode(vtkOrientedPointSetDistanceFilter2::NearestSearch);
  distances->SetComputeMode(computeMode);
  distances->SetPadVoxels(padVoxels);
  distances->SetNumberOfThreads(GetNumberOfThreads());
  distances->SetPointIndex(pointIndex);
  distances->SetThinningCellSize(this->ThinningCellSize(orientedPoints));
  return distances;
}

vtkSmartPointer<vtkImageData> CMultilevelDistanceField::ComputeInitialField(
  vtkPolyData* orientedPoints,
  const PointIndex& pointIndex) const
{
  const ReconstructionSettings& s = this->Settings;
  CMultiTimer& timers = CMultiTimer::Instance();
  // The full-volume distances are computed once, on a coarse grid over the data.
  timers.Start("Initial distance map");
  vtkSmartPointer<vtkImageData> field;
  vtkSmartPointer<vtkImageData> weights;
  {
    const int computeMode = s.SignedDistance == 0
                              ? vtkOrientedPointSetDistanceFilter2::FullVolumeUnsigned
                              : vtkOrientedPointSetDistanceFilter2::FullVolume;
    auto distances =
      this->NewDistanceFilter(orientedPoints, computeMode, InitialPadVoxels, pointIndex);
    distances->SetShortestSideDivisions(InitialShortestSideDivisions);
    if (!RunDistances(distances, "Initial distance map",
          "Could not compute the initial distance field", field, weights))
    {
      return nullptr;
    }
  }
  if (s.WriteLevel > 2)
  {
    this->WriteLevelDiagnostics(field, 0);
    std::cout << "Writing initial distance field (MHD)" << std::endl;
    vtkNew<vtkMetaImageWriter> writer;
    writer->SetInputData(field);
    writer->SetFileName((this->FilePrefix() + "_initial_distance_field.mhd").c_str());
    writer->Write();
  }

  std::cout << "Initial MRF regularisation" << std::endl;
  timers.Start("Initial MRF Regularisation");
  bool regularised = false;
  auto regularisation = RegulariseLevel(
    s, field, weights, InitialIterationBudget, InitialCGTolerance, false, regularised);
  timers.Stop("Initial MRF Regularisation");
  if (!regularised)
  {
    std::cerr << "Could not regularise the initial distance field" << std::endl;
    return nullptr;
  }
  if (s.WriteLevel > 2)
  {
    this->WriteEnergyDiagnostics(regularisation->GetFinalSplineEnergy(), 0);
  }
  return ResultOf(regularisation);
}

vtkSmartPointer<vtkImageData> CMultilevelDistanceField::RefineLevel(
  vtkSmartPointer<vtkImageData> field,
  vtkPolyData* orientedPoints,
  const GridRequest& grid,
  int levelNumber,
  int iterationBudget,
  double tolerance,
  bool bandedICM,
  bool lastLevel,
  const PointIndex& pointIndex) const
{
  const ReconstructionSettings& s = this->Settings;
  CMultiTimer& timers = CMultiTimer::Instance();
  vtkSmartPointer<vtkImageData> resampled;
  {
    vtkNew<vtkImageReslice> reslice;
    reslice->SetInputData(field);
    reslice->SetOutputSpacing(grid.Spacing, grid.Spacing, grid.Spacing);
    reslice->SetOutputOrigin(grid.Origin[0], grid.Origin[1], grid.Origin[2]);
    const int* extent = grid.Extent;
    reslice->SetOutputExtent(extent[0], extent[1], extent[2], extent[3], extent[4], extent[5]);
    reslice->SetInterpolationModeToLinear();
    if (!Run(reslice))
    {
      std::cerr << "Could not resample the distance field" << std::endl;
      return nullptr;
    }
    resampled = reslice->GetOutput();
  }
  // The coarser field lives on only through its resampled copy.
  field = nullptr;
  std::cout << "Created volume: (" << grid.Extent[1] << ", " << grid.Extent[3] << ", "
            << grid.Extent[5] << ") " << grid.VoxelCount << " SS " << grid.Spacing << std::endl;

  std::cout << "Calculating banded distance" << std::endl;
  timers.Start("Calculating banded distance");
  vtkSmartPointer<vtkImageData> weights;
  {
    auto distances = this->NewDistanceFilter(orientedPoints,
      vtkOrientedPointSetDistanceFilter2::BandOverInputDistances, s.PadVoxels, pointIndex);
    distances->SetInputDistances(resampled);
    if (!RunDistances(distances, "Calculating banded distance",
          "Could not compute the banded distance field", field, weights))
    {
      return nullptr;
    }
  }
  resampled = nullptr;
  if (lastLevel)
  {
    // No later level needs the tree: free it before the regularisation, the run's largest need
    // of memory.
    *pointIndex = vtkOrientedPointSetDistanceFilter2::PointIndex();
  }

  std::cout << "Regularisation" << std::endl;
  timers.Start("Regularisation");
  bool regularised = false;
  auto regularisation =
    RegulariseLevel(s, field, weights, iterationBudget, tolerance, bandedICM, regularised);
  timers.Stop("Regularisation");
  if (!regularised)
  {
    std::cerr << "Could not regularise the distance field" << std::endl;
    return nullptr;
  }
  vtkSmartPointer<vtkImageData> result = ResultOf(regularisation);
  if (s.WriteLevel > 2)
  {
    this->WriteLevelDiagnostics(result, levelNumber);
    this->WriteEnergyDiagnostics(regularisation->GetFinalSplineEnergy(), levelNumber);
  }
  return result;
}

vtkSmartPointer<vtkImageData> CMultilevelDistanceField::RefineOnGrid(vtkImageData* start,
  vtkPolyData* orientedPoints) const
{
  const ReconstructionSettings& s = this->Settings;
  const PointIndex pointIndex = std::make_shared<vtkOrientedPointSetDistanceFilter2::PointIndex>();
  CMultiTimer::Instance().Start("Calculating banded distance");
  vtkSmartPointer<vtkImageData> field;
  vtkSmartPointer<vtkImageData> weights;
  {
    auto distances = this->NewDistanceFilter(orientedPoints,
      vtkOrientedPointSetDistanceFilter2::BandOverInputDistances, s.PadVoxels, pointIndex);
    distances->SetInputDistances(start);
    if (!RunDistances(distances, "Calculating banded distance",
          "Could not compute the banded distance field", field, weights))
    {
      return nullptr;
    }
  }
  *pointIndex = vtkOrientedPointSetDistanceFilter2::PointIndex();
  // The budget and tolerance every level from the fourth on runs with.
  int iterationBudget = InitialIterationBudget;
  double tolerance = FirstLevelCGTolerance;
  for (int level = 0; level < 3; ++level)
  {
    AdvanceRegularisationSchedule(iterationBudget, tolerance);
  }
  CMultiTimer::Instance().Start("Regularisation");
  bool regularised = false;
  auto regularisation =
    RegulariseLevel(s, field, weights, iterationBudget, tolerance, s.BandedICM != 0, regularised);
  CMultiTimer::Instance().Stop("Regularisation");
  if (!regularised)
  {
    std::cerr << "Could not regularise the distance field" << std::endl;
    return nullptr;
  }
  return ResultOf(regularisation);
}

void CMultilevelDistanceField::WriteProducts(vtkImageData* field, double seconds) const
{
  const ReconstructionSettings& s = this->Settings;
  const std::string base = this->FilePrefix();
  if (s.WriteLevel > 2)
  {
    std::ostringstream text;
    text << "Multilevel MRF regularisation " << seconds << " seconds\n";
    WriteReport(base + "_DistanceField_Timings.txt", text.str());
  }
  if (s.WriteLevel >= 2)
  {
    std::cout << "Writing MRF distance field" << std::endl;
    vtkNew<vtkXMLImageDataWriter> xmlWriter;
    xmlWriter->SetInputData(field);
    xmlWriter->SetFileName((base + "_MRFDistanceField.vti").c_str());
    xmlWriter->Write();
    vtkNew<vtkMetaImageWriter> metaWriter;
    metaWriter->SetInputData(field);
    metaWriter->SetFileName((base + "_MRFDistanceField.mhd").c_str());
    metaWriter->Write();
    WriteReport(base + "_DistanceField_Bounds.txt", BoundsText(field));
    WriteReport(base + "_DistanceField_CellSize.txt", SpacingText(field));
  }
}

void CMultilevelDistanceField::AdvanceRegularisationSchedule(int& iterationBudget,
  double& tolerance)
{
  if (iterationBudget > SmallestQuarteredBudget)
  {
    iterationBudget /= 4;
  }
  if (tolerance > SmallestQuarteredTolerance)
  {
    tolerance *= 0.25;
  }
}

int CMultilevelDistanceField::SmallestVolumeSize()
{
  // Every side of a cube gets the divisions of the shortest side, a margin on both ends and the
  // sample that closes the far side (see ComputeInitialGrid).
  constexpr int side = InitialShortestSideDivisions + 2 * InitialPadVoxels + 1;
  return side * side * side;
}

std::vector<std::string> CMultilevelDistanceField::RefinementStopReasons(double count,
  double previousCount,
  double spacing) const
{
  std::vector<std::string> reasons;
  if (count > this->Settings.MaxVolumeSize)
  {
    reasons.push_back(" max volume size reached");
  }
  if (MinimumGrowth * previousCount > count)
  {
    reasons.push_back(" increase in volume size to small");
  }
  if (spacing < this->Settings.MinCellSize)
  {
    reasons.push_back(" samplespacing less than minimum spacing");
  }
  return reasons;
}

void CMultilevelDistanceField::WriteLevelDiagnostics(vtkImageData* field, int level) const
{
  const std::string base = this->FilePrefix();
  const std::string number = std::to_string(level);
  double bounds[6];
  field->GetBounds(bounds);
  WriteBox(bounds, base + "_DistanceField_Bounds_it" + number + ".vtk");

  int dimensions[3];
  field->GetDimensions(dimensions);
  WriteReport(base + "_DistanceField_Dimensions_it" + number + ".txt",
    std::to_string(dimensions[0]) + " " + std::to_string(dimensions[1]) + " " +
      std::to_string(dimensions[2]) + "\n");
  WriteReport(base + "_DistanceField_Bounds_it" + number + ".txt", BoundsText(field));
  WriteReport(base + "_DistanceField_Spacing_it" + number + ".txt", SpacingText(field));

  // One voxel, centred at the origin.
  const double* spacing = field->GetSpacing();
  const double voxel[6] = { -spacing[0] / 2, spacing[0] / 2, -spacing[1] / 2, spacing[1] / 2,
    -spacing[2] / 2, spacing[2] / 2 };
  WriteBox(voxel, base + "_DistanceField_VoxelSize_it" + number + ".vtk");
}

void CMultilevelDistanceField::WriteEnergyDiagnostics(double finalSplineEnergy, int level) const
{
  std::ostringstream text;
  text << "Final SplineEnergy: " << finalSplineEnergy << '\n';
  WriteReport(this->FilePrefix() + "_Diagnostics_it" + std::to_string(level) + ".txt", text.str());
}

}
