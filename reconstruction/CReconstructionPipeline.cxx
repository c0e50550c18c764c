#include "reconstruction/CReconstructionPipeline.h"

#include "common/CMultiTimer.h"
#include "io/GeometryFiles.h"
#include "reconstruction/AdaptiveParameters.h"
#include "reconstruction/CMultilevelDistanceField.h"
#include "reconstruction/IsoValueSelection.h"
#include "reconstruction/OrientedNormals.h"
#include "reconstruction/SensorViewpoint.h"
#include "reconstruction/SurfaceCropping.h"
#include "reconstruction/TriangleBudget.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"
#include "vtkExtensionLib/PointStatistics.h"
#include "vtkExtensionLib/SurfacePointFit.h"

#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkXMLImageDataReader.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessela
{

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
  this->UsedSensor = SensorUse::None;
}

void CReconstructionPipeline::SetSensorPosition(const double position[3])
{
  this->HasSensorPosition = true;
  std::copy(position, position + 3, this->SensorPosition);
}

void CReconstructionPipeline::FaceSensor(vtkPolyData* normalData)
{
  this->UsedSensor = SensorUse::None;
  if (this->Settings.InputType != ReconstructionSettings::PointsWithoutNormals ||
      (!this->HasSensorPosition && !this->EstimateSensorPosition))
  {
    return;
  }
  // The normal data lie in the working frame; positions are given and reported in the input's.
  const double* offset = this->WorkingFrameOffset;
  const double zero[3] = { 0.0, 0.0, 0.0 };
  const double* position = this->HasSensorPosition ? this->SensorPosition : zero;
  const double working[3] = { position[0] - offset[0], position[1] - offset[1],
    position[2] - offset[2] };
  if (!this->HasSensorPosition)
  {
    const ViewpointEstimate estimate = EstimateViewpoint(normalData, working);
    if (!estimate.Accepted)
    {
      std::cout << "The origin is not taken as the sensor position: " << estimate.Reason
                << std::endl;
      return;
    }
  }
  FaceViewpoint(normalData, working);
  this->UsedSensor = this->HasSensorPosition ? SensorUse::Given : SensorUse::Estimated;
  std::copy(position, position + 3, this->UsedSensorPosition);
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

bool CReconstructionPipeline::BeginReconstruction(const ReconstructionSettings& settings,
  vtkPolyData* cloud)
{
  this->Settings = settings;
  this->ReleaseProducts();
  this->MedianPointSpacing = 0.0;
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

bool CReconstructionPipeline::RunFieldStages(bool surfaceFollows)
{
  return this->ComputePointCloudStatistics() && (!surfaceFollows || this->CheckTriangleBudget()) &&
         this->ComputeOrientedNormals() && this->ComputeDistanceField();
}

bool CReconstructionPipeline::CheckTriangleBudget() const
{
  const ReconstructionSettings& s = this->Settings;
  // Only the uniform remeshing aims at a length the triangle size factor sets.
  if (s.Remesh != CheckRepairAndRemesh || s.RemeshToTargetLengths || !this->InputCloud ||
      this->InputCloud->GetNumberOfPoints() == 0)
  {
    return true;
  }
  double bounds[6];
  this->InputCloud->GetBounds(bounds);
  const double edgeLength = EstimateUniformEdgeLength(bounds, s);
  std::ostringstream what;
  what << "The triangle size factor (-x) " << s.CellSizeFactor << " (an edge length of about "
       << edgeLength << ")";
  std::string message;
  if (!FitsTriangleBudget(bounds, edgeLength, what.str(), message))
  {
    std::cerr << message << std::endl;
    return false;
  }
  return true;
}

bool CReconstructionPipeline::Reconstruct(const ReconstructionSettings& settings,
  vtkPolyData* cloud)
{
  this->BeginReconstruction(settings, cloud);
  this->MoveToWorkingFrame();
  bool succeeded = this->RunFieldStages(this->Settings.ExtractSurface != 0);
  if (succeeded && this->Settings.ExtractSurface != 0)
  {
    succeeded = this->ExtractIsoSurface() && this->CropSurface();
  }
  this->RestoreInputFrame();
  return succeeded;
}

bool CReconstructionPipeline::ReconstructField(const ReconstructionSettings& settings,
  vtkPolyData* cloud)
{
  this->BeginReconstruction(settings, cloud);
  this->MoveToWorkingFrame();
  const bool succeeded = this->RunFieldStages(false);
  this->RestoreInputFrame();
  return succeeded;
}

void CReconstructionPipeline::WriteParameterReport(const std::string& fileName) const
{
  const ReconstructionSettings& s = this->Settings;
  tessela::WriteParameterReport(
    s, fileName.empty() ? s.OutputDir + s.ShortInputName + "_parameters.txt" : fileName);
}

// --- Products read back from disk; point statistics and normal estimation stages ---

namespace
{
// Deepest uncovered region the crop keeps as a closed hole, in coverage (normal) radii.
constexpr double MaxHoleDepthInNormalRadii = 4.0;

bool StageFileExists(const std::string& fileName)
{
  std::error_code ignored;
  return std::filesystem::exists(fileName, ignored);
}

// A stage input that is missing in memory is read from the file an earlier run left behind;
// false, after one line on standard error, when that file cannot be read.
bool ReadMissingProduct(vtkSmartPointer<vtkPolyData>& product, const std::string& name)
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

// A distance field without samples or values is no field to continue from.
bool ReadMissingProduct(vtkSmartPointer<vtkImageData>& product, const std::string& name)
{
  if (product)
  {
    return true;
  }
  vtkSmartPointer<vtkImageData> read;
  if (StageFileExists(name))
  {
    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(name.c_str());
    reader->Update();
    read = reader->GetOutput();
  }
  if (!read || read->GetNumberOfPoints() < 1 || !read->GetPointData()->GetScalars())
  {
    std::cerr << "Could not read " << name << std::endl;
    return false;
  }
  product = vtkSmartPointer<vtkImageData>::New();
  product->DeepCopy(read);
  return true;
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
  if (!ReadMissingProduct(this->InputCloud, rawName) || !IsUsableInputCloud(this->InputCloud))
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
  this->MedianPointSpacing = statistics.Median;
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
  if (!ReadMissingProduct(this->InputCloud, rawName) || !IsUsableInputCloud(this->InputCloud))
  {
    return false;
  }

  std::cout << "Estimating normals with input data type " << s.InputType << std::endl;
  CMultiTimer::Instance().Start("Estimating normals");
  bool knownInputType = true;
  vtkSmartPointer<vtkPolyData> normalData =
    OrientNormalsOfInput(this->InputCloud, s, pcaName, knownInputType);
  CMultiTimer::Instance().Stop("Estimating normals");
  if (!knownInputType)
  {
    return true;
  }
  if (!normalData)
  {
    return false;
  }
  this->FaceSensor(normalData);
  this->NormalData = normalData;
  if (s.WriteLevel > 1)
  {
    WriteLegacyPolyData(orientedName, this->NormalData);
  }
  return true;
}

// --- Multilevel distance field stage ---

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
  if (!ReadMissingProduct(this->NormalData, this->OrientedNormalsFileName()))
  {
    return false;
  }
  if (this->NormalData->GetNumberOfPoints() == 0)
  {
    std::cerr << "No oriented points to compute a distance field from" << std::endl;
    return false;
  }
  this->DistanceField = CMultilevelDistanceField(s).Compute(this->NormalData);
  return this->DistanceField != nullptr;
}

// --- Iso-surface extraction stage ---

double CReconstructionPipeline::SelectIsoValue(double spacing, std::string& report) const
{
  return tessela::SelectIsoValue(
    this->Settings.SignedDistance != 0, this->Settings.IsoValue, spacing, report);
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
  // A surface left by an earlier run is picked up from its file by the cropping stage.
  if (!s.InputName.empty() && StageFileExists(surfaceName))
  {
    return true;
  }
  std::cout << "Extracting isosurface from distance map" << std::endl;

  if (!ReadMissingProduct(this->DistanceField, fieldName))
  {
    return false;
  }

  vtkPolyData* targetLengthSource = nullptr;
  if (s.RemeshToTargetLengths)
  {
    if (!ReadMissingProduct(this->NormalData, normalsName))
    {
      return false;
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
  extraction.FunctionGradient = GradientDirection::Downhill;
  // The run's result lies on the level set, not only near it.
  extraction.PreciseProjection = true;
  if (this->RemeshOnlyKept)
  {
    // The crop keeps the surface covered by data and the uncovered regions within its hole
    // depth of it; the rest need not be remeshed. Covered as the crop will judge it.
    extraction.TrimCoveringPoints = this->CoveringPoints();
    extraction.TrimCoverageRadius = s.NormalRadius;
    extraction.TrimKeepDistance = MaxHoleDepthInNormalRadii * s.NormalRadius;
  }
  std::string message;
  const int result =
    ExtractRemeshedSurface(this->DistanceField, volume, extraction, this->FullSurface, message);
  if (result == ExtractionFailed)
  {
    this->FullSurface = nullptr;
    return false;
  }
  // Only a surface meant to pass through the data is fitted to it: another iso-value asks for
  // a surface at a distance from the points.
  if (s.FitToPoints && s.Remesh == CheckRepairAndRemesh && isoValue == 0.0 && this->NormalData)
  {
    this->FitSurfaceToData();
  }
  if (s.WriteLevel > 1)
  {
    WriteGeometry(surfaceName, this->FullSurface);
  }
  std::cout << message << std::endl;
  return true;
}

void CReconstructionPipeline::FitSurfaceToData()
{
  const ReconstructionSettings& s = this->Settings;
  CMultiTimer::Instance().Start("Fit to points");
  SurfacePointFitOptions options;
  options.MaxShift = s.PointFitShift * this->DistanceField->GetSpacing()[0];
  // Beyond the coverage radius the surface closes a hole or is cropped away: nothing to fit.
  options.MaxDataDistance = s.NormalRadius;
  const SurfacePointFitSummary summary = FitSurfaceToPoints(this->FullSurface,
    this->NormalData->GetPoints(), this->NormalData->GetPointData()->GetArray("Normals"), options);
  std::cout << "Fitted " << summary.Moved << " of " << this->FullSurface->GetNumberOfPoints()
            << " vertices to the data (mean move " << summary.MeanShift << ", largest "
            << summary.LargestShift << ")" << std::endl;
  CMultiTimer::Instance().Stop("Fit to points");
}

// --- Cropping stage ---

vtkPolyData* CReconstructionPipeline::CoveringPoints() const
{
  return this->InputCloud ? this->InputCloud.Get() : this->NormalData.Get();
}

std::string CReconstructionPipeline::OrientedNormalsFileName() const
{
  const ReconstructionSettings& s = this->Settings;
  const char* suffix = s.UseLeavePatchOut ? "_Orientednormals_cut.vtk"
                       : s.AddNoise       ? "_Orientednormals_Noise.vtk"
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

  if (!ReadMissingProduct(this->NormalData, this->OrientedNormalsFileName()) ||
      !ReadMissingProduct(this->FullSurface, prefix + "_Tessela.vtk") ||
      !ReadMissingProduct(this->DistanceField, prefix + "_MRFDistanceField.vti"))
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
  vtkPolyData* coveringPoints = this->CoveringPoints();
  // Small holes in the data stay closed; an uncovered region deeper than two coverage radii is
  // surface nobody scanned (the back of an object seen from one side) and goes.
  vtkSmartPointer<vtkPolyData> marked = MarkSurfaceCoverage(coveringPoints, this->FullSurface,
    s.NormalRadius, box, spacing, MaxHoleDepthInNormalRadii * s.NormalRadius);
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

}
