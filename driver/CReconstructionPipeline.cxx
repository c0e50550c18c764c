#include "driver/CReconstructionPipeline.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "driver/AdaptiveParameters.h"
#include "driver/SurfaceCropping.h"
#include "io/GeometryFiles.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"
#include "vtkExtensionLib/PointStatistics.h"
#include "vtkExtensionLib/VolumeSizing.h"
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"
#include "vtkExtensionLib/vtkPolyDataOrientNormalsByVoting.h"
#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include <vtkCleanPolyData.h>
#include <vtkCubeSource.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkImageShiftScale.h>
#include <vtkImplicitVolume.h>
#include <vtkMetaImageWriter.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLImageDataWriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

CReconstructionPipeline::CReconstructionPipeline() = default;

CReconstructionPipeline::~CReconstructionPipeline() = default;

void CReconstructionPipeline::ReleaseProducts()
{
  this->InputCloud = nullptr;
  this->NormalData = nullptr;
  this->DistanceField = nullptr;
  this->FullSurface = nullptr;
  this->Surface = nullptr;
  this->AggressiveCroppedSurface = nullptr;
}

namespace
{
// Replaces the points of data by new double-precision points moved by shift (the old points
// object is left alone, in case another data set shares it).
void TranslatePoints(vtkPolyData* data, const double shift[3])
{
  if (!data || !data->GetPoints())
  {
    return;
  }
  vtkPoints* old = data->GetPoints();
  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(old->GetNumberOfPoints());
  for (vtkIdType i = 0; i < old->GetNumberOfPoints(); ++i)
  {
    double p[3];
    old->GetPoint(i, p);
    moved->SetPoint(i, p[0] + shift[0], p[1] + shift[1], p[2] + shift[2]);
  }
  data->SetPoints(moved);
}
}

bool CReconstructionPipeline::BeginReconstruction(
  const ReconstructionSettings& settings, vtkPolyData* cloud)
{
  this->Settings = settings;
  this->ReleaseProducts();
  this->InputCloud = vtkSmartPointer<vtkPolyData>::New();
  std::fill(this->WorkingFrameOffset, this->WorkingFrameOffset + 3, 0.0);
  if (cloud)
  {
    this->InputCloud->DeepCopy(cloud);
  }
  return true;
}

void CReconstructionPipeline::MoveToWorkingFrame()
{
  // A cloud with non-finite coordinates stays as it is; the statistics stage reports it.
  vtkPoints* points = this->InputCloud ? this->InputCloud->GetPoints() : nullptr;
  if (points && points->GetNumberOfPoints() > 0 && AllCoordinatesFinite(points))
  {
    double bounds[6];
    points->GetBounds(bounds);
    const double toWorkingFrame[3] = { -0.5 * (bounds[0] + bounds[1]),
      -0.5 * (bounds[2] + bounds[3]), -0.5 * (bounds[4] + bounds[5]) };
    for (int axis = 0; axis < 3; ++axis)
    {
      this->WorkingFrameOffset[axis] = -toWorkingFrame[axis];
    }
    TranslatePoints(this->InputCloud, toWorkingFrame);
  }
}

void CReconstructionPipeline::RestoreInputFrame()
{
  const double* offset = this->WorkingFrameOffset;
  if (offset[0] == 0.0 && offset[1] == 0.0 && offset[2] == 0.0)
  {
    return;
  }
  for (vtkPolyData* product : { this->InputCloud.Get(), this->NormalData.Get(),
         this->FullSurface.Get(), this->Surface.Get(), this->AggressiveCroppedSurface.Get() })
  {
    TranslatePoints(product, offset);
  }
  if (this->DistanceField)
  {
    double origin[3];
    this->DistanceField->GetOrigin(origin);
    this->DistanceField->SetOrigin(
      origin[0] + offset[0], origin[1] + offset[1], origin[2] + offset[2]);
  }
}

bool CReconstructionPipeline::RunFieldStages()
{
  return this->ComputePointCloudStatistics() && this->ComputeOrientedNormals() &&
    this->ComputeDistanceField();
}

bool CReconstructionPipeline::Reconstruct(
  const ReconstructionSettings& settings, vtkPolyData* cloud)
{
  this->BeginReconstruction(settings, cloud);
  this->MoveToWorkingFrame();
  bool succeeded = this->RunFieldStages();
  if (succeeded && this->Settings.ExtractSurface != 0)
  {
    succeeded = this->ExtractIsoSurface() && this->CropSurface();
  }
  this->RestoreInputFrame();
  return succeeded;
}

bool CReconstructionPipeline::ReconstructField(
  const ReconstructionSettings& settings, vtkPolyData* cloud)
{
  this->BeginReconstruction(settings, cloud);
  this->MoveToWorkingFrame();
  const bool succeeded = this->RunFieldStages();
  this->RestoreInputFrame();
  return succeeded;
}

namespace
{
const char* InputTypeDescription(int type)
{
  switch (type)
  {
    case 0:
      return " Points with no normals";
    case 1:
      return " Points with approximate normals. Normals can be estimated roughly by an "
             "acquisition device";
    case 2:
      return " Points with good normals. Points can be noise/outliers but still have good "
             "normal estimates";
    case 3:
      return " Mesh with connectivity but no normals. STL files for example.";
    case 4:
      return " Mesh with approximate normals. Mesh with connectivity and rough estimates of "
             "normal directions.";
    case 5:
      return " Mesh with good normals. Mesh with connectivity and well defined normals";
    default:
      return "";
  }
}

const char* DistanceModeDescription(int mode)
{
  switch (mode)
  {
    case 0:
      return " Nearest point Euclidean distance";
    case 1:
      return " Nearest point projected distance";
    case 2:
      return " Median of nearest points projected distance (L1 norm)";
    case 3:
      return " Average of nearest points projected distance (L2 norm)";
    default:
      return "";
  }
}

const char* PriorTypeDescription(int type)
{
  switch (type)
  {
    case 0:
      return " Difference of Laplacians";
    case 1:
      return " Difference of voxel values";
    default:
      return "";
  }
}

const char* OptimisationDescription(int optimisation)
{
  switch (optimisation)
  {
    case 0:
      return " ICM";
    case 1:
      return " Conjugate Gradient";
    case 2:
      return " Sparse Cholesky";
    default:
      return "";
  }
}
}

void CReconstructionPipeline::WriteParameterReport(const std::string& fileName) const
{
  const ReconstructionSettings& s = this->Settings;
  const std::string name =
    fileName.empty() ? s.OutputDir + s.ShortInputName + "_parameters.txt" : fileName;
  std::ofstream out(name.c_str(), std::ios::out | std::ios::trunc);
  if (!out)
  {
    std::cerr << "Could not write to " << name << std::endl;
    return;
  }
  const char* mark = s.AdaptiveParameters ? " (estimated)" : "";
  const char* searchMode = s.NormalSearchMode == 0 ? ": search in the search radius for points"
                                                   : ": search for NormalPointsPerNormal";
  out << "Output dir " << s.OutputDir << '\n';
  out << "Input dir " << s.InputDir << '\n';
  out << "Input name " << s.InputName << '\n';
  out << "Short input name " << s.ShortInputName << '\n';
  out << "WriteLevel " << s.WriteLevel << '\n';
  out << "Calibration Dir " << s.CalibrationDir << '\n';
  out << "InputType " << s.InputType << ':' << InputTypeDescription(s.InputType) << '\n';
  out << "Signed Distance " << s.SignedDistance << '\n';
  out << "EstimateNormals " << s.EstimateNormals << '\n';
  out << "ConnectedComponentAnalysis " << s.ConnectedComponentAnalysis << '\n';
  out << "UseReferenceNormalsInVoting " << s.UseReferenceNormalsInVoting << '\n';
  out << "ScaleInput " << s.ScaleInput << '\n';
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
  out << "DistanceMode " << s.DistanceMode << ':' << DistanceModeDescription(s.DistanceMode)
      << '\n';
  out << "Polygoniser " << s.Polygoniser << '\n';
  out << "NumberOfDistances " << s.NumberOfDistances << '\n';
  out << "PriorType " << s.PriorType << ':' << PriorTypeDescription(s.PriorType) << '\n';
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
  out << "Optimisation " << s.Optimisation << ':' << OptimisationDescription(s.Optimisation)
      << '\n';
  out << "AdaptiveParameters " << s.AdaptiveParameters << '\n';
  out << "AggresiveCrop " << s.AggresiveCrop << '\n';
  if (!out.flush())
  {
    std::cerr << "Could not write to " << name << std::endl;
  }
}

// --- Point statistics and normal estimation stages ---

namespace
{
// Fewest oriented points from which a distance field is worth computing.
constexpr vtkIdType MinimumOrientedPoints = 5;
// Smallest extent of a kept group of oriented points, in clique search radii.
constexpr double MinPartExtentInCliqueRadii = 2.0;
// Deepest uncovered region the crop keeps as a closed hole, in coverage (normal) radii.
constexpr double MaxHoleDepthInNormalRadii = 4.0;

bool StageFileExists(const std::string& fileName)
{
  std::error_code ignored;
  return std::filesystem::exists(fileName, ignored);
}

// The point-cloud statistics report; a file that cannot be written is reported, not fatal.
void WritePointCloudStatistics(const std::string& fileName, const DistanceStatistics& statistics)
{
  std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
  if (out)
  {
    out << "Point cloud neighbour point distances: " << '\n';
    out << " Min: " << statistics.Min << '\n';
    out << " Max: " << statistics.Max << '\n';
    out << " Average: " << statistics.Average << '\n';
    out << " Sdev: " << statistics.Sdev << '\n';
    out << " Median: " << statistics.Median << '\n';
    out << " RMS: " << statistics.RMS << '\n';
    out << " 5% fractile: " << statistics.Fractile5 << '\n';
    out << " 95% fractile: " << statistics.Fractile95 << '\n';
    out << " 99% fractile: " << statistics.Fractile99 << '\n';
    out.flush();
  }
  if (!out)
  {
    std::cerr << "Could not write to " << fileName << std::endl;
  }
}

// An empty cloud or a non-finite coordinate would reach the point locators, whose bucketing
// divides by the extent of the bounds.
bool IsUsableInputCloud(vtkPolyData* cloud)
{
  if (cloud->GetNumberOfPoints() == 0)
  {
    std::cerr << "No points in the input cloud" << std::endl;
    return false;
  }
  if (!AllCoordinatesFinite(cloud->GetPoints()))
  {
    std::cerr << "The input cloud has non-finite point coordinates" << std::endl;
    return false;
  }
  return true;
}

// PCA normals of the points of input, null (after a line on standard error) when the filter
// fails. Writes the result to pcaFileName above write level 2.
vtkSmartPointer<vtkPolyData> EstimatePCANormals(
  vtkPolyData* input, const ReconstructionSettings& settings, const std::string& pcaFileName)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetSearchRadius(settings.NormalRadius);
  pca->SetNumberOfNeighbours(settings.NormalPointsPerNormal);
  pca->SetSearchMode(settings.NormalSearchMode);
  pca->SetMaxThirdEigenvaluePercent(settings.Max3rdEigenval);
  pca->SetMaxPlaneDistance(settings.MaxPlaneDistance);
  // The radius comes from the mean spacing; where rows or gaps leave it without a surface patch
  // it grows instead of dropping the point.
  pca->AdaptiveRadiusOn();
  // Thin and sharp parts are not planar at that radius but are data; the voting orients them by
  // their neighbours and drops them only when they are isolated.
  pca->KeepNonPlanarPointsOn();
  pca->SetInputData(input);
  if (!pca->GetExecutive()->Update())
  {
    std::cerr << "PCA normal estimation failed" << std::endl;
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> normals = pca->GetOutput();
  if (settings.WriteLevel > 2)
  {
    WriteLegacyPolyData(pcaFileName, normals);
  }
  return normals;
}

// Normals of input oriented by voting, against reference when it is given. The result may be
// empty: the filter reports an empty input itself, and the caller counts the points.
vtkSmartPointer<vtkPolyData> OrientNormalsByVoting(
  vtkPolyData* input, const ReconstructionSettings& settings, vtkPolyData* reference)
{
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  voting->SetSearchRadius(settings.CliqueNeighbourDistance);
  voting->SetMinCliqueSize(settings.MinCliqueSize);
  voting->SetLargestCliqueOnly(settings.LargestCliqueOnly);
  // Noise is judged by its support, not by its share of the cloud: a group of points is kept
  // when it spans at least two clique radii, so that small separate objects, thin parts and the
  // small cliques of a noisy surface stay while isolated specks go.
  voting->PruneBySupportOn();
  voting->SetMinPartExtent(MinPartExtentInCliqueRadii * settings.CliqueNeighbourDistance);
  voting->SetReferencePolyData(reference);
  voting->SetInputData(input);
  voting->GetExecutive()->Update();
  vtkSmartPointer<vtkPolyData> oriented = voting->GetOutput();
  return oriented;
}

bool HasEnoughOrientedPoints(vtkPolyData* cloud)
{
  if (!cloud || cloud->GetNumberOfPoints() < MinimumOrientedPoints)
  {
    std::cout << "Less than 5 points in oriented normals cloud" << std::endl;
    return false;
  }
  return true;
}

vtkSmartPointer<vtkPolyData> DeepCopyOf(vtkPolyData* data)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(data);
  return copy;
}

// Points without (usable) normals: clean, PCA normals, voting. Null on failure.
vtkSmartPointer<vtkPolyData> OrientPointCloudNormals(
  vtkPolyData* inputCloud, const ReconstructionSettings& settings, const std::string& pcaFileName)
{
  vtkNew<vtkCleanPolyData> cleaner;
  cleaner->SetInputData(inputCloud);
  cleaner->Update();
  const vtkIdType before = inputCloud->GetNumberOfPoints();
  const vtkIdType after = cleaner->GetOutput()->GetNumberOfPoints();
  std::cout << "Original number of points " << before << " after cleaning " << after
            << ". Removed " << before - after << " points" << std::endl;
  // A cloud without vertex cells loses every point to the cleaner; its points are still good.
  vtkPolyData* pcaInput = cleaner->GetOutput();
  if (after == 0)
  {
    std::cerr << "Cleaner removed all points - we try with the originals instead" << std::endl;
    pcaInput = inputCloud;
  }
  vtkSmartPointer<vtkPolyData> normals = EstimatePCANormals(pcaInput, settings, pcaFileName);
  if (!normals)
  {
    return nullptr;
  }
  vtkPolyData* reference = nullptr;
  if (settings.InputType == 1)
  {
    std::cout << "Using input data normals in the voting scheme" << std::endl;
    if (settings.UseReferenceNormalsInVoting)
    {
      reference = inputCloud;
    }
  }
  vtkSmartPointer<vtkPolyData> oriented = OrientNormalsByVoting(normals, settings, reference);
  if (!HasEnoughOrientedPoints(oriented))
  {
    return nullptr;
  }
  return DeepCopyOf(oriented);
}

// Data that brings its own normals, or a mesh whose polygon normals stand in for them: PCA and
// voting only as the flags ask. Null on failure.
vtkSmartPointer<vtkPolyData> OrientSurfaceNormals(vtkPolyData* source, vtkPolyData* inputCloud,
  const ReconstructionSettings& settings, const std::string& pcaFileName)
{
  vtkSmartPointer<vtkPolyData> normalData;
  if (settings.EstimateNormals)
  {
    vtkSmartPointer<vtkPolyData> normals = EstimatePCANormals(source, settings, pcaFileName);
    if (!normals)
    {
      return nullptr;
    }
    normalData = DeepCopyOf(normals);
  }
  else
  {
    normalData = DeepCopyOf(source);
  }
  if (settings.ConnectedComponentAnalysis)
  {
    std::cout << "Using input data normals in the voting scheme" << std::endl;
    vtkPolyData* reference = settings.UseReferenceNormalsInVoting ? inputCloud : nullptr;
    vtkSmartPointer<vtkPolyData> oriented =
      OrientNormalsByVoting(normalData, settings, reference);
    if (!HasEnoughOrientedPoints(oriented))
    {
      return nullptr;
    }
    normalData = DeepCopyOf(oriented);
  }
  // Without the voting nothing has checked the data yet; a signed distance field needs both.
  if (!HasEnoughOrientedPoints(normalData))
  {
    return nullptr;
  }
  // The unsigned distance modes read only the points (or the mesh cells) of the data.
  if (settings.SignedDistance != 0 && !normalData->GetPointData()->GetNormals())
  {
    std::cerr << "No normals in the oriented normals cloud" << std::endl;
    return nullptr;
  }
  return normalData;
}
}

bool CReconstructionPipeline::ComputePointCloudStatistics()
{
  ReconstructionSettings& s = this->Settings;
  const std::string base = s.OutputDir + s.ShortInputName;
  const std::string rawName = base + "_raw.vtk";
  const std::string statisticsName = base + "_PointCloudStatistics.txt";
  const std::string parametersName = base + "_AdaptiveParameters.txt";
  if (!s.AdaptiveParameters && StageFileExists(statisticsName))
  {
    return true;
  }
  std::cout << "Computing point cloud statistics" << std::endl;
  if (!this->InputCloud)
  {
    this->InputCloud = ReadGeometry(rawName);
    if (!this->InputCloud)
    {
      std::cerr << "Could not read " << rawName << std::endl;
      return false;
    }
  }
  if (!IsUsableInputCloud(this->InputCloud))
  {
    return false;
  }

  CMultiTimer& timer = CMultiTimer::Instance();
  timer.Start("Estimating point cloud statistics 1");
  std::cout << "Estimating point cloud statistics" << std::endl;
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(this->InputCloud->GetPoints(), distances);
  timer.Stop("Estimating point cloud statistics 1");
  if (distances.empty())
  {
    // Every length parameter would become zero and every later radius query empty.
    std::cerr << "The input cloud has no two distinct points; the point spacing is undefined"
              << std::endl;
    return false;
  }

  timer.Start("Estimating point cloud statistics 2");
  const vtkIdType numberOfPoints = this->InputCloud->GetNumberOfPoints();
  const DistanceStatistics statistics = SummariseDistances(distances);
  if (s.AdaptiveParameters)
  {
    std::cout << "Estimating adaptive parameters" << std::endl;
    ApplyAdaptiveParameterRules(s, statistics.Average, statistics.Sdev, numberOfPoints);
    if (s.WriteLevel > 1)
    {
      WriteAdaptiveParameters(parametersName, s);
    }
  }
  timer.Stop("Estimating point cloud statistics 2");
  if (s.WriteLevel > 1)
  {
    WritePointCloudStatistics(statisticsName, statistics);
  }
  return true;
}

bool CReconstructionPipeline::ComputeOrientedNormals()
{
  if (this->NormalData)
  {
    return true;
  }
  const ReconstructionSettings& s = this->Settings;
  const std::string base = s.OutputDir + s.ShortInputName;
  const std::string rawName = base + "_raw.vtk";
  const std::string pcaName = base + "_normals.vtk";
  const std::string orientedName = base + "_Orientednormals.vtk";
  // A previous run left the oriented cloud; the distance-field stage reads it.
  if (!s.InputName.empty() && StageFileExists(orientedName))
  {
    return true;
  }
  if (!this->InputCloud)
  {
    this->InputCloud = ReadGeometry(rawName);
    if (!this->InputCloud)
    {
      std::cerr << "Could not read " << rawName << std::endl;
      return false;
    }
  }
  if (!IsUsableInputCloud(this->InputCloud))
  {
    return false;
  }

  std::cout << "Estimating normals with input data type " << s.InputType << std::endl;
  CMultiTimer::Instance().Start("Estimating normals");
  vtkSmartPointer<vtkPolyData> normalData;
  bool computed = true;
  switch (s.InputType)
  {
    case 0:
    case 1:
      normalData = OrientPointCloudNormals(this->InputCloud, s, pcaName);
      break;
    case 2:
    case 4:
    case 5:
      normalData = OrientSurfaceNormals(this->InputCloud, this->InputCloud, s, pcaName);
      break;
    case 3:
    {
      vtkNew<vtkPolyDataNormals> polygonNormals;
      polygonNormals->SplittingOff();
      polygonNormals->ConsistencyOn();
      polygonNormals->NonManifoldTraversalOff();
      polygonNormals->SetInputData(this->InputCloud);
      polygonNormals->Update();
      normalData =
        OrientSurfaceNormals(polygonNormals->GetOutput(), this->InputCloud, s, pcaName);
      break;
    }
    default:
      computed = false;
      break;
  }
  CMultiTimer::Instance().Stop("Estimating normals");
  if (!computed)
  {
    return true;
  }
  if (!normalData)
  {
    return false;
  }
  this->NormalData = normalData;
  if (s.WriteLevel > 1)
  {
    WriteLegacyPolyData(orientedName, this->NormalData);
  }
  return true;
}

// --- Volume sizing ---

namespace
{
// Each refinement level halves the voxel side.
constexpr double RefinementSpacingFactor = 0.5;
// Factor by which the voxel side grows until a shrunk grid fits the voxel budget.
constexpr double BudgetSpacingGrowth = 1.1;

// The refinement divides by the spacing and by the number of voxels per axis: a field with a
// single sample on an axis, or a spacing that is not positive, has no next level.
bool IsRefinableField(vtkImageData* field)
{
  if (!field || !field->GetPointData()->GetScalars())
  {
    std::cerr << "Cannot refine a missing distance field" << std::endl;
    return false;
  }
  int dimensions[3];
  field->GetDimensions(dimensions);
  const double* spacing = field->GetSpacing();
  for (int axis = 0; axis < 3; ++axis)
  {
    if (dimensions[axis] < 2 || !(spacing[axis] > 0.0) || !std::isfinite(spacing[axis]))
    {
      std::cerr << "Cannot refine a degenerate distance field of dimensions (" << dimensions[0]
                << ", " << dimensions[1] << ", " << dimensions[2] << ") and spacing "
                << spacing[axis] << std::endl;
      return false;
    }
  }
  return true;
}

// Voxel counts are compared as doubles: at a fine spacing over a large box the product of the
// extents overflows an int long before the budget test could reject it.
int SaturatedVoxelCount(const double extents[3])
{
  const double count = extents[0] * extents[1] * extents[2];
  return count >= static_cast<double>(std::numeric_limits<int>::max())
    ? std::numeric_limits<int>::max()
    : static_cast<int>(count);
}
}

bool CReconstructionPipeline::FindSurfaceBounds(
  vtkImageData* field, double bounds[6], bool found[6])
{
  std::fill(found, found + 6, false);
  if (!field || !field->GetPointData()->GetScalars())
  {
    std::cerr << "Cannot find the surface in a distance field without values" << std::endl;
    return false;
  }
  int dimensions[3];
  field->GetDimensions(dimensions);
  const double* spacing = field->GetSpacing();
  double fieldBounds[6];
  field->GetBounds(fieldBounds);
  for (int axis = 0; axis < 3; ++axis)
  {
    const int n = dimensions[axis];
    const double lower = fieldBounds[2 * axis];
    // A crossing in an end slice may continue outside the grid, so that side stays open.
    if (n > 0 && !SliceChangesSign(field, axis, 0))
    {
      for (int slice = 1; slice < n; ++slice)
      {
        if (SliceChangesSign(field, axis, slice))
        {
          bounds[2 * axis] = lower + slice * spacing[axis];
          found[2 * axis] = true;
          break;
        }
      }
    }
    if (n > 0 && !SliceChangesSign(field, axis, n - 1))
    {
      for (int slice = n - 2; slice >= 0; --slice)
      {
        if (SliceChangesSign(field, axis, slice))
        {
          bounds[2 * axis + 1] = lower + slice * spacing[axis];
          found[2 * axis + 1] = true;
          break;
        }
      }
    }
  }
  return true;
}

int CReconstructionPipeline::EstimateNextVolume(vtkImageData* field, vtkDataSet* points,
  int maxVolumeSize, double minCellSize, int extent[6], double& spacing, double origin[3]) const
{
  if (!IsRefinableField(field))
  {
    return -1;
  }
  const double fieldSpacing = field->GetSpacing()[0];
  double box[6];
  double extents[3];
  double nextSpacing = fieldSpacing * RefinementSpacingFactor;
  if (this->Settings.ShrinkBoundingVolume)
  {
    const int pad = this->Settings.PadVoxels;
    if (pad < 0)
    {
      std::cerr << "PadVoxels cannot be negative: " << pad << std::endl;
      return -1;
    }
    if (!points || points->GetNumberOfPoints() == 0)
    {
      std::cerr << "Cannot size the next volume without oriented points" << std::endl;
      return -1;
    }
    std::cout << "Estimating new volume with shrinking" << std::endl;
    points->GetBounds(box);
    for (double value : box)
    {
      if (!std::isfinite(value))
      {
        std::cerr << "Cannot size the next volume: the oriented points are not finite"
                  << std::endl;
        return -1;
      }
    }
    // Keep the zero level inside the new grid where it reaches beyond the data.
    double surface[6];
    bool found[6];
    CReconstructionPipeline::FindSurfaceBounds(field, surface, found);
    for (int axis = 0; axis < 3; ++axis)
    {
      if (found[2 * axis])
      {
        box[2 * axis] = std::min(box[2 * axis], surface[2 * axis]);
      }
      if (found[2 * axis + 1])
      {
        box[2 * axis + 1] = std::max(box[2 * axis + 1], surface[2 * axis + 1]);
      }
    }
    if (minCellSize > nextSpacing)
    {
      std::cout << "cell size hit MinCellSize " << minCellSize << std::endl;
      nextSpacing = minCellSize;
    }
    const auto computeExtents = [&](double step) {
      double count = 1.0;
      for (int axis = 0; axis < 3; ++axis)
      {
        extents[axis] = std::floor((box[2 * axis + 1] - box[2 * axis]) / step + 2.0 * pad) + 1.0;
        count *= extents[axis];
      }
      return count;
    };
    // However large the voxels grow, the margins alone keep 2 * pad + 1 voxels per axis; a budget
    // below that can never be met, so growing stops there and the count reports the excess.
    const double smallestCount = std::pow(2.0 * pad + 1.0, 3);
    double count = computeExtents(nextSpacing);
    while (count > maxVolumeSize && count > smallestCount)
    {
      nextSpacing *= BudgetSpacingGrowth;
      count = computeExtents(nextSpacing);
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      origin[axis] = box[2 * axis] - pad * nextSpacing;
    }
  }
  else
  {
    std::cout << "Estimating new volume without shrinking" << std::endl;
    field->GetBounds(box);
    int dimensions[3];
    field->GetDimensions(dimensions);
    for (int axis = 0; axis < 3; ++axis)
    {
      origin[axis] = box[2 * axis];
      // Every old voxel splits in two and the old samples stay. Counting the halves directly
      // avoids the side / spacing quotient, which rounding can leave just below the integer.
      extents[axis] = 2.0 * (dimensions[axis] - 1);
    }
  }
  for (int axis = 0; axis < 3; ++axis)
  {
    if (extents[axis] >= static_cast<double>(std::numeric_limits<int>::max()))
    {
      std::cerr << "Cannot size the next volume: " << extents[axis] << " voxels on an axis"
                << std::endl;
      return -1;
    }
    extent[2 * axis] = 0;
    extent[2 * axis + 1] = static_cast<int>(extents[axis]);
  }
  spacing = nextSpacing;
  return SaturatedVoxelCount(extents);
}

// --- Multilevel distance field stage ---

namespace
{
namespace MultilevelField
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
  regularisation->SetNumberOfThreads(GetNumberOfThreads());
  regularisation->SetConvergenceTolerance(ConvergenceFractionOfSpacing * field->GetSpacing()[0]);
  succeeded = Run(regularisation);
  return regularisation;
}
}
}

void CReconstructionPipeline::AdvanceRegularisationSchedule(int& iterationBudget, double& tolerance)
{
  if (iterationBudget > MultilevelField::SmallestQuarteredBudget)
  {
    iterationBudget /= 4;
  }
  if (tolerance > MultilevelField::SmallestQuarteredTolerance)
  {
    tolerance *= 0.25;
  }
}

std::vector<std::string> CReconstructionPipeline::RefinementStopReasons(double count,
  double previousCount,
  double spacing) const
{
  std::vector<std::string> reasons;
  if (count > this->Settings.MaxVolumeSize)
  {
    reasons.push_back(" max volume size reached");
  }
  if (MultilevelField::MinimumGrowth * previousCount > count)
  {
    reasons.push_back(" increase in volume size to small");
  }
  if (spacing < this->Settings.MinCellSize)
  {
    reasons.push_back(" samplespacing less than minimum spacing");
  }
  return reasons;
}

void CReconstructionPipeline::WriteLevelDiagnostics(vtkImageData* field, int level) const
{
  const ReconstructionSettings& s = this->Settings;
  const std::string base = s.OutputDir + s.ShortInputName;
  const std::string number = std::to_string(level);
  double bounds[6];
  field->GetBounds(bounds);
  MultilevelField::WriteBox(bounds, base + "_DistanceField_Bounds_it" + number + ".vtk");

  int dimensions[3];
  field->GetDimensions(dimensions);
  MultilevelField::WriteReport(base + "_DistanceField_Dimensions_it" + number + ".txt",
    std::to_string(dimensions[0]) + " " + std::to_string(dimensions[1]) + " " +
      std::to_string(dimensions[2]) + "\n");
  MultilevelField::WriteReport(
    base + "_DistanceField_Bounds_it" + number + ".txt", MultilevelField::BoundsText(field));
  MultilevelField::WriteReport(
    base + "_DistanceField_Spacing_it" + number + ".txt", MultilevelField::SpacingText(field));

  // One voxel, centred at the origin.
  const double* spacing = field->GetSpacing();
  const double voxel[6] = { -spacing[0] / 2,
    spacing[0] / 2,
    -spacing[1] / 2,
    spacing[1] / 2,
    -spacing[2] / 2,
    spacing[2] / 2 };
  MultilevelField::WriteBox(voxel, base + "_DistanceField_VoxelSize_it" + number + ".vtk");
}

void CReconstructionPipeline::WriteEnergyDiagnostics(double finalSplineEnergy, int level) const
{
  const ReconstructionSettings& s = this->Settings;
  std::ostringstream text;
  text << "Final SplineEnergy: " << finalSplineEnergy << '\n';
  MultilevelField::WriteReport(
    s.OutputDir + s.ShortInputName + "_Diagnostics_it" + std::to_string(level) + ".txt",
    text.str());
}

bool CReconstructionPipeline::ComputeDistanceField()
{
  const ReconstructionSettings& s = this->Settings;
  const std::string base = s.OutputDir + s.ShortInputName;
  if (this->DistanceField)
  {
    return true;
  }
  // A field left by an earlier run of the same input is taken up by the extraction stage.
  if (!s.InputName.empty() && StageFileExists(base + "_MRFDistanceField.vti"))
  {
    return true;
  }
  if (!this->NormalData)
  {
    const std::string name = this->OrientedNormalsFileName();
    vtkSmartPointer<vtkPolyData> read = ReadGeometry(name);
    if (!read)
    {
      std::cerr << "Could not read " << name << std::endl;
      return false;
    }
    this->NormalData = read;
  }
  if (this->NormalData->GetNumberOfPoints() == 0)
  {
    std::cerr << "No oriented points to compute a distance field from" << std::endl;
    return false;
  }

  CMultiTimer& timers = CMultiTimer::Instance();
  timers.Start("MRF Regularisation");
  auto fail = [&timers](const char* message)
  {
    std::cerr << message << std::endl;
    timers.Stop("MRF Regularisation");
    return false;
  };
  std::cout << "Computing initial distance map" << std::endl;
  const auto wallStart = std::chrono::steady_clock::now();

  // The full-volume distances are computed once, on a coarse grid over the data.
  timers.Start("Initial distance map");
  vtkSmartPointer<vtkImageData> field;
  vtkSmartPointer<vtkImageData> weights;
  {
    vtkNew<vtkOrientedPointSetDistanceFilter2> distances;
    distances->SetInputData(this->NormalData);
    distances->SetDistanceMode(s.DistanceMode);
    distances->SetWeightMaxDistance(s.LocalWeightMaxDist);
    distances->ComputeWeightsOn();
    distances->SetShortestSideDivisions(MultilevelField::InitialShortestSideDivisions);
    distances->SetNumberOfDistances(s.NumberOfDistances);
    distances->SetSearchMode(1);
    distances->SetComputeMode(s.SignedDistance == 0 ? 3 : 0);
    distances->SetPadVoxels(MultilevelField::InitialPadVoxels);
    distances->SetNumberOfThreads(GetNumberOfThreads());
    const bool computed = MultilevelField::Run(distances);
    timers.Stop("Initial distance map");
    if (!computed)
    {
      return fail("Could not compute the initial distance field");
    }
    field = distances->GetOutput();
    weights = distances->GetWeightImage();
  }
  if (s.WriteLevel > 2)
  {
    this->WriteLevelDiagnostics(field, 0);
    std::cout << "Writing initial distance field (MHD)" << std::endl;
    vtkNew<vtkMetaImageWriter> writer;
    writer->SetInputData(field);
    writer->SetFileName((base + "_initial_distance_field.mhd").c_str());
    writer->Write();
  }

  std::cout << "Initial MRF regularisation" << std::endl;
  timers.Start("Initial MRF Regularisation");
  {
    bool regularised = false;
    auto regularisation = MultilevelField::RegulariseLevel(s,
      field,
      weights,
      MultilevelField::InitialIterationBudget,
      MultilevelField::InitialCGTolerance,
      false,
      regularised);
    timers.Stop("Initial MRF Regularisation");
    if (!regularised)
    {
      return fail("Could not regularise the initial distance field");
    }
    if (s.WriteLevel > 2)
    {
      this->WriteEnergyDiagnostics(regularisation->GetFinalSplineEnergy(), 0);
    }
    // Keep only the result; the filter's data copy and visit order go with it.
    auto result = vtkSmartPointer<vtkImageData>::New();
    result->ShallowCopy(regularisation->GetOutput());
    field = result;
    weights = nullptr;
  }

  int iterationBudget = MultilevelField::InitialIterationBudget;
  double tolerance = MultilevelField::FirstLevelCGTolerance;
  bool bandedICM = false;
  int dimensions[3];
  field->GetDimensions(dimensions);
  double previousCount = static_cast<double>(dimensions[0]) * dimensions[1] * dimensions[2];
  int levelNumber = 1;
  for (int levelIndex = 0; levelIndex < MultilevelField::MaximumRefinementLevels;
       ++levelIndex, ++levelNumber)
  {
    std::cout << "*****---- Iteration " << levelNumber << " ----*****" << std::endl;
    std::cout << "System claims space for " << MultilevelField::AvailableDoubles() << " doubles"
              << std::endl;

    int extent[6];
    double spacing = 0.0;
    double origin[3];
    const int count = this->EstimateNextVolume(
      field, this->NormalData, s.MaxVolumeSize, s.MinCellSize, extent, spacing, origin);
    if (count < 0)
    {
      return fail("Could not size the next level of the distance field");
    }
    const std::vector<std::string> reasons =
      this->RefinementStopReasons(count, previousCount, spacing);
    if (!reasons.empty())
    {
      std::cout << "Limit reached with (" << extent[1] << ", " << extent[3] << ", " << extent[5]
                << ") " << count;
      for (const std::string& reason : reasons)
      {
        std::cout << reason << std::endl;
      }
      break;
    }

    std::cout << "Upsampling field : (" << extent[1] << ", " << extent[3] << ", " << extent[5]
              << ") " << count << " SS " << spacing << std::endl;
    vtkSmartPointer<vtkImageData> resampled;
    {
      vtkNew<vtkImageReslice> reslice;
      reslice->SetInputData(field);
      reslice->SetOutputSpacing(spacing, spacing, spacing);
      reslice->SetOutputOrigin(origin);
      reslice->SetOutputExtent(extent);
      reslice->SetInterpolationModeToLinear();
      if (!MultilevelField::Run(reslice))
      {
        return fail("Could not resample the distance field");
      }
      resampled = reslice->GetOutput();
    }
    // The coarser field lives on only through its resampled copy.
    field = nullptr;
    std::cout << "Created volume: (" << extent[1] << ", " << extent[3] << ", " << extent[5] << ") "
              << count << " SS " << spacing << std::endl;

    std::cout << "Calculating banded distance" << std::endl;
    timers.Start("Calculating banded distance");
    {
      vtkNew<vtkOrientedPointSetDistanceFilter2> distances;
      distances->SetInputData(this->NormalData);
      distances->SetInputDistances(resampled);
      distances->SetDistanceMode(s.DistanceMode);
      distances->SetWeightMaxDistance(s.LocalWeightMaxDist);
      distances->ComputeWeightsOn();
      distances->SetNumberOfDistances(s.NumberOfDistances);
      distances->SetSearchMode(1);
      distances->SetComputeMode(1);
      distances->SetPadVoxels(s.PadVoxels);
      distances->SetNumberOfThreads(GetNumberOfThreads());
      const bool computed = MultilevelField::Run(distances);
      timers.Stop("Calculating banded distance");
      if (!computed)
      {
        return fail("Could not compute the banded distance field");
      }
      field = distances->GetOutput();
      weights = distances->GetWeightImage();
    }
    resampled = nullptr;

    // The first refined level is regularised over the whole grid, the later ones in the band.
    if (levelIndex > 0)
    {
      bandedICM = s.BandedICM != 0;
    }

    std::cout << "Regularisation" << std::endl;
    timers.Start("Regularisation");
    {
      bool regularised = false;
      auto regularisation = MultilevelField::RegulariseLevel(
        s, field, weights, iterationBudget, tolerance, bandedICM, regularised);
      timers.Stop("Regularisation");
      if (!regularised)
      {
        return fail("Could not regularise the distance field");
      }
      auto result = vtkSmartPointer<vtkImageData>::New();
      result->ShallowCopy(regularisation->GetOutput());
      field = result;
      weights = nullptr;
      if (s.WriteLevel > 2)
      {
        this->WriteLevelDiagnostics(field, levelNumber);
        this->WriteEnergyDiagnostics(regularisation->GetFinalSplineEnergy(), levelNumber);
      }
    }

    AdvanceRegularisationSchedule(iterationBudget, tolerance);
    previousCount = count;
  }

  const double seconds =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::cout << "\nMRF Regularisation took  " << seconds << " seconds" << std::endl;
  timers.Stop("MRF Regularisation");

  if (s.WriteLevel > 2)
  {
    std::ostringstream text;
    text << "Multilevel MRF regularisation " << seconds << " seconds\n";
    MultilevelField::WriteReport(base + "_DistanceField_Timings.txt", text.str());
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
    MultilevelField::WriteReport(
      base + "_DistanceField_Bounds.txt", MultilevelField::BoundsText(field));
    MultilevelField::WriteReport(
      base + "_DistanceField_CellSize.txt", MultilevelField::SpacingText(field));
  }

  this->DistanceField = vtkSmartPointer<vtkImageData>::New();
  this->DistanceField->DeepCopy(field);
  return true;
}

// --- Iso-surface extraction stage ---

double CReconstructionPipeline::SelectIsoValue(double spacing, std::string& report) const
{
  std::ostringstream text;
  double isoValue = this->Settings.IsoValue;
  if (this->Settings.SignedDistance != 0 || this->Settings.IsoValue != 0.0)
  {
    if (isoValue != 0.0)
    {
      text << "Iso-value " << isoValue << " set from input parameter";
    }
    else
    {
      text << "Iso-value " << 0 << " as default";
    }
  }
  else
  {
    // An unsigned field is never negative: contour it one voxel away from the data.
    isoValue = spacing;
    text << "Estimated iso-value " << spacing << " from spacing " << spacing;
  }
  report = text.str();
  return isoValue;
}

namespace
{
// The field less isoValue, in doubles; the field itself when isoValue is 0.
vtkSmartPointer<vtkImageData> LevelSetField(vtkImageData* field, double isoValue)
{
  if (isoValue == 0.0)
  {
    return field;
  }
  vtkNew<vtkImageShiftScale> shift;
  shift->SetInputData(field);
  shift->SetShift(-isoValue);
  shift->SetScale(1.0);
  shift->SetOutputScalarTypeToDouble();
  shift->Update();
  vtkSmartPointer<vtkImageData> shifted = shift->GetOutput();
  return shifted;
}
}

bool CReconstructionPipeline::ExtractIsoSurface()
{
  const ReconstructionSettings& s = this->Settings;
  const std::string prefix = s.OutputDir + s.ShortInputName;
  const std::string normalsName = prefix + "_Orientednormals.vtk";
  const std::string fieldName = prefix + "_MRFDistanceField.vti";
  const std::string surfaceName = prefix + "_Tessela.vtk";

  if (this->FullSurface)
  {
    return true;
  }
  std::error_code ignored;
  // A surface left by an earlier run is picked up from its file by the cropping stage.
  if (!s.InputName.empty() && std::filesystem::exists(surfaceName, ignored))
  {
    return true;
  }
  std::cout << "Extracting isosurface from distance map" << std::endl;

  if (!this->DistanceField)
  {
    vtkSmartPointer<vtkImageData> read;
    if (std::filesystem::exists(fieldName, ignored))
    {
      vtkNew<vtkXMLImageDataReader> reader;
      reader->SetFileName(fieldName.c_str());
      reader->Update();
      read = reader->GetOutput();
    }
    if (!read || read->GetNumberOfPoints() < 1 || !read->GetPointData()->GetScalars())
    {
      std::cerr << "Could not read " << fieldName << std::endl;
      return false;
    }
    this->DistanceField = vtkSmartPointer<vtkImageData>::New();
    this->DistanceField->DeepCopy(read);
  }

  vtkPolyData* targetLengthSource = nullptr;
  if (s.RemeshToTargetLengths)
  {
    if (!this->NormalData)
    {
      this->NormalData = ReadGeometry(normalsName);
      if (!this->NormalData)
      {
        std::cerr << "Could not read " << normalsName << std::endl;
        return false;
      }
    }
    targetLengthSource = this->NormalData;
  }

  std::string isoReport;
  const double isoValue = this->SelectIsoValue(this->DistanceField->GetSpacing()[0], isoReport);
  std::cout << isoReport << std::endl;

  // The remesher projects onto the zero level of its function: the function is the field less
  // the iso-value, so that the vertices stay on the level that was chosen (with an unsigned
  // field, on the two sheets one iso-value away from the data rather than on the data).
  vtkNew<vtkImplicitVolume> volume;
  volume->SetVolume(LevelSetField(this->DistanceField, isoValue));
  this->FullSurface = vtkSmartPointer<vtkPolyData>::New();

  SurfaceExtractionOptions extraction;
  extraction.Polygoniser = s.Polygoniser;
  extraction.CellSizeFactor = s.CellSizeFactor;
  extraction.RemeshMode = s.Remesh;
  extraction.TargetLengthSource = targetLengthSource;
  std::string message;
  const int result =
    ExtractRemeshedSurface(this->DistanceField, volume, extraction, this->FullSurface, message);
  if (result == ExtractionFailed)
  {
    this->FullSurface = nullptr;
    return false;
  }
  if (s.WriteLevel > 1)
  {
    WriteGeometry(surfaceName, this->FullSurface);
  }
  std::cout << message << std::endl;
  return true;
}

// --- Cropping stage ---

namespace
{
// A stage input that is missing in memory is read from the file an earlier run left behind.
bool ReadPolyDataProduct(vtkSmartPointer<vtkPolyData>& product, const std::string& name)
{
  if (product)
  {
    return true;
  }
  vtkSmartPointer<vtkPolyData> read = ReadGeometry(name);
  if (!read)
  {
    std::cerr << "Could not read " << name << std::endl;
    return false;
  }
  product = read;
  return true;
}

bool ReadImageProduct(vtkSmartPointer<vtkImageData>& product, const std::string& name)
{
  if (product)
  {
    return true;
  }
  vtkNew<vtkXMLImageDataReader> reader;
  if (StageFileExists(name))
  {
    reader->SetFileName(name.c_str());
    reader->Update();
  }
  if (!StageFileExists(name) || reader->GetOutput()->GetNumberOfPoints() == 0)
  {
    std::cerr << "Could not read " << name << std::endl;
    return false;
  }
  product = vtkSmartPointer<vtkImageData>::New();
  product->DeepCopy(reader->GetOutput());
  return true;
}
}

std::string CReconstructionPipeline::OrientedNormalsFileName() const
{
  const ReconstructionSettings& s = this->Settings;
  const char* suffix = s.UseLeavePatchOut ? "_Orientednormals_cut.vtk"
    : s.AddNoise                          ? "_Orientednormals_Noise.vtk"
                                          : "_Orientednormals.vtk";
  return s.OutputDir + s.ShortInputName + suffix;
}

bool CReconstructionPipeline::CropSurface()
{
  const ReconstructionSettings& s = this->Settings;
  const std::string prefix = s.OutputDir + s.ShortInputName;
  const std::string markedName = prefix + "_Tessela_marked.vtk";
  if (this->Surface)
  {
    return true;
  }
  if (!s.InputName.empty() && StageFileExists(markedName))
  {
    return true;
  }
  std::cout << "Cropping surface" << std::endl;

  if (!ReadPolyDataProduct(this->NormalData, this->OrientedNormalsFileName()) ||
    !ReadPolyDataProduct(this->FullSurface, prefix + "_Tessela.vtk") ||
    !ReadImageProduct(this->DistanceField, prefix + "_MRFDistanceField.vti"))
  {
    return false;
  }

  double box[6];
  this->DistanceField->GetBounds(box);
  const double spacing = this->DistanceField->GetSpacing()[0];
  CMultiTimer::Instance().Start("Crop surface");

  // Every scanned point covers the surface, also those the normal stage set aside (rows at the
  // rim, points in thin or noisy parts): what a user scanned is not cropped away. A resumed run
  // without the input cloud falls back to the oriented points.
  vtkPolyData* coveringPoints = this->InputCloud ? this->InputCloud.Get() : this->NormalData.Get();
  // Small holes in the data stay closed; an uncovered region deeper than two coverage radii is
  // surface nobody scanned (the back of an object seen from one side) and goes.
  vtkSmartPointer<vtkPolyData> marked = MarkSurfaceCoverage(coveringPoints,
    this->FullSurface,
    s.NormalRadius,
    box,
    spacing,
    MaxHoleDepthInNormalRadii * s.NormalRadius);
  if (s.WriteLevel > 2)
  {
    WriteLegacyPolyData(markedName, marked);
  }

  vtkSmartPointer<vtkPolyData> cropped = StandardCut(marked);
  if (s.WriteLevel > 0)
  {
    WriteLegacyPolyData(prefix + "_Tessela_cropped.vtk", cropped);
  }
  this->Surface = vtkSmartPointer<vtkPolyData>::New();
  this->Surface->DeepCopy(cropped);

  if (s.AggresiveCrop)
  {
    vtkSmartPointer<vtkPolyData> aggressive = AggressiveCut(marked);
    aggressive->GetPointData()->SetScalars(nullptr);
    if (s.WriteLevel > 0)
    {
      WriteLegacyPolyData(prefix + "_Tessela_Aggresive_cropped.vtk", aggressive);
    }
    this->AggressiveCroppedSurface = vtkSmartPointer<vtkPolyData>::New();
    this->AggressiveCroppedSurface->DeepCopy(aggressive);
  }
  CMultiTimer::Instance().Stop("Crop surface");
  return true;
}
