/*
 * Merges a list of scans into one surface by alternating between building a distance field from
 * all scans and moving the scans onto its zero level. RunMultiScanMerge drives everything: it
 * checks names, reads the scans, runs the rounds of Schedule and writes the results, while the
 * other functions each serve one step of a round. The scans are moved in place, so each round
 * merges the positions the previous one left. Scan 0 is never moved and fixes the frame of the
 * result. After the last aligning round the scans are refined against each other and poorly
 * fitting ones are left out of the last field, from which the final surface is extracted.
 */
#include "alignment/MultiScanMerge.h"

#include "alignment/ScanFit.h"
#include "alignment/ScanRefinement.h"

#include "common/CMultiTimer.h"
#include "common/FileNames.h"
#include "io/GeometryFiles.h"
#include "io/ScanList.h"
#include "io/vtkPolyDataResamplePoints.h"
#include "reconstruction/AdaptiveParameters.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "reconstruction/SurfaceCropping.h"
#include "reconstruction/SurfaceOrientation.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"
#include "vtkExtensionLib/vtkImplicitICPTransform.h"

#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkLandmarkTransform.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkXMLImageDataWriter.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace tessela
{

namespace
{
// ICP configuration of the alignment runs. The lengths are in mean point spacings of the merged
// data: at a spacing of 1 they are the transform's own defaults.
constexpr int IcpIterations = 500;
constexpr int IcpLandmarks = 5000;
constexpr double IcpStopMove = 0.01;              // RMS move of an iteration, point spacings
constexpr double IcpProjectionTolerance = 0.1;    // |field value| on the zero level, spacings
constexpr double IcpProjectionDistance = 10000.0; // farthest projection move, spacings
constexpr double IcpProjectionValueLimit = 50.0;  // farthest |field value| projected, spacings

// The resolution and data weight of each iteration; only the first four align the scans, the
// last one gives the final field.
struct MergeIteration
{
  int MaxVolumeSize;
  double GlobalBeta;
};
// Early rounds use a small volume and a low data weight, later ones up to 50 times the volume size
// (20000 to 1000000). These values replace whatever MaxVolumeSize and GlobalBeta the request
// carries.
constexpr MergeIteration Schedule[] = {
  { 20000, 0.1 },
  { 100000, 0.2 },
  { 500000, 0.4 },
  { 1000000, 0.8 },
  { 1000000, 0.9 },
};
// The round tests in RunMultiScanMerge are relative to this count, so rows can be added without
// touching them: the last row only makes the field, and the row before it also triggers the
// refinement and the fit test. With fewer than two rows neither of those would run.
constexpr int IterationCount = sizeof(Schedule) / sizeof(Schedule[0]);

// A failed write leaves no partial file behind; whatever else has that name (a folder) stays.
void RemoveHalfWritten(const std::string& fileName)
{
  // The error_code overloads keep the file system calls from throwing; a failed removal is ignored
  // because the caller reports the failed write anyway.
  std::error_code error;
  if (std::filesystem::is_regular_file(fileName, error))
  {
    std::filesystem::remove(fileName, error);
  }
}

// Has the signature of PolyDataWriter, so WriteIterationSurfaces can take it as its write
// argument. Null data counts as a failed write and ends in the same message and clean-up.
bool WritePolyDataChecked(vtkPolyData* data, const std::string& fileName)
{
  if (!data || !WriteLegacyPolyData(fileName, data))
  {
    RemoveHalfWritten(fileName);
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

bool WriteImageChecked(vtkImageData* image, const std::string& fileName)
{
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  // Both the return value and the error code are tested, so a failure that shows up in just one of
  // them still counts.
  if (writer->Write() != 1 || writer->GetErrorCode() != 0)
  {
    RemoveHalfWritten(fileName);
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}
}

// Extracts the surface of the field and then turns it outwards with the help of the outside
// reference. Returns the code of ExtractRemeshedSurface, so callers compare it with
// ExtractionFailed rather than treat it as a bool. After a failure the surface is not oriented and
// should not be used.
int ExtractOutwardSurface(vtkImageData* field,
  vtkImplicitVolume* function,
  const ReconstructionSettings& settings,
  const OutsideReference& outside,
  vtkPolyData* surface,
  std::string& message)
{
  SurfaceExtractionOptions extraction;
  extraction.Polygoniser = settings.Polygoniser;
  extraction.CellSizeFactor = settings.CellSizeFactor;
  extraction.RemeshMode = settings.Remesh;
  // Must agree with the gradient direction that RunMultiScanMerge passes to
  // AlignScanToImplicitSurface, since both read the same field.
  extraction.FunctionGradient = GradientDirection::Downhill;
  const int extracted = ExtractRemeshedSurface(field, function, extraction, surface, message);
  if (extracted != ExtractionFailed)
  {
    OrientOutwards(surface, outside, function);
  }
  return extracted;
}

// Writes up to three surfaces of a round through the given writer: the plain surface, the surface
// with distance weights, and the cropped surface with weights. False means only that a write
// failed; a step that yields no surface leaves its file out and still returns true.
bool WriteIterationSurfaces(vtkImageData* field,
  vtkImplicitVolume* function,
  vtkPolyData* merged,
  const ReconstructionSettings& settings,
  const OutsideReference& outside,
  const std::string& outputDir,
  const std::string& iteration,
  const PolyDataWriter& write)
{
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  std::string message;
  if (ExtractOutwardSurface(field, function, settings, outside, surface, message) ==
      ExtractionFailed)
  {
    // Only an inspection product: the iterations go on without it.
    return true;
  }
  if (!write(surface, outputDir + "Surface_it_" + iteration + ".vtk"))
  {
    return false;
  }
  const ReconstructionSettings copy = settings;
  if (vtkSmartPointer<vtkPolyData> weighted = ComputeSurfaceDistanceWeights(merged, surface, copy))
  {
    if (!write(weighted, outputDir + "Surface_Weights_it_" + iteration + ".vtk"))
    {
      return false;
    }
  }
  // The crop works on the unweighted surface, and the weights are then computed afresh for what
  // remains.
  vtkSmartPointer<vtkPolyData> cropped = CropSurfaceToData(merged, surface, copy);
  if (vtkSmartPointer<vtkPolyData> weighted = ComputeSurfaceDistanceWeights(merged, cropped, copy))
  {
    if (!write(weighted, outputDir + "Surface_Weights_it_" + iteration + "_cropped.vtk"))
    {
      return false;
    }
  }
  return true;
}

// Appends the points of the scans in list order into one cloud with a vertex cell per point, and
// reduces it to about maxN points when maxN is at least 1. Null and empty scans are skipped and
// have no say in whether normals are used. Normals are all or nothing: one scan without
// three-component normals drops them for the whole cloud.
bool MergeClouds(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  vtkPolyData* merged,
  int maxN)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  bool allHaveNormals = true;
  for (vtkPolyData* scan : scans)
  {
    if (!scan || scan->GetNumberOfPoints() == 0)
    {
      continue;
    }
    vtkDataArray* scanNormals = scan->GetPointData()->GetNormals();
    if (!scanNormals || scanNormals->GetNumberOfComponents() != 3)
    {
      // The flag never returns to true, so from here on no further normals are gathered. The array
      // may then be shorter than the point list, which does no harm because it is attached only
      // while the flag holds.
      allHaveNormals = false;
    }
    for (vtkIdType i = 0; i < scan->GetNumberOfPoints(); ++i)
    {
      points->InsertNextPoint(scan->GetPoint(i));
      if (allHaveNormals)
      {
        normals->InsertNextTuple(scanNormals->GetTuple3(i));
      }
    }
  }
  if (!allHaveNormals)
  {
    std::cout << "Not all input clouds had normals - no normals used" << std::endl;
  }

  vtkNew<vtkPolyData> all;
  all->SetPoints(points);
  vtkNew<vtkCellArray> vertices;
  vertices->AllocateExact(points->GetNumberOfPoints(), points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    // One vertex cell for each point, since points without cells would not be drawn or be passed
    // on by filters that work on cells.
    vertices->InsertNextCell(1, &i);
  }
  all->SetVerts(vertices);
  if (allHaveNormals && points->GetNumberOfPoints() > 0)
  {
    all->GetPointData()->SetNormals(normals);
  }

  // A limit below 1 means no reduction: the cloud is copied with all its points.
  if (maxN < 1)
  {
    merged->DeepCopy(all);
    return true;
  }
  vtkNew<vtkPolyDataResamplePoints> resample;
  resample->SetInputData(all);
  resample->SetNumberOfPoints(maxN);
  resample->Update();
  merged->DeepCopy(resample->GetOutput());
  std::cout << "Reduced multimerged cloud from " << all->GetNumberOfPoints() << " to "
            << merged->GetNumberOfPoints() << " points" << std::endl;
  return true;
}

// Plain mean of the point coordinates, each point counting the same. A null or empty set gives the
// origin, which avoids a division by zero.
std::array<double, 3> ComputeCentroid(vtkDataSet* points)
{
  std::array<double, 3> sum{ { 0.0, 0.0, 0.0 } };
  const vtkIdType count = points ? points->GetNumberOfPoints() : 0;
  if (count == 0)
  {
    return sum;
  }
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  return { { sum[0] / count, sum[1] / count, sum[2] / count } };
}

double ScanAlignment::CentroidMove() const
{
  const double dx = this->CentroidAfter[0] - this->CentroidBefore[0];
  const double dy = this->CentroidAfter[1] - this->CentroidBefore[1];
  const double dz = this->CentroidAfter[2] - this->CentroidBefore[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Moves one scan onto the zero level of target by a rigid ICP and overwrites the scan's points
// with the result. When no point could be paired the scan is left untouched, Moved is false and
// the centroid move is 0. Callers that need the old positions must copy them first, as
// RunMultiScanMerge does.
ScanAlignment AlignScanToImplicitSurface(vtkPolyData* scan,
  vtkImplicitFunction* target,
  GradientDirection targetGradient,
  double pointSpacing,
  int scanIndex)
{
  ScanAlignment result;
  // Turns the limits from point spacings into data units. At a spacing of 0.5 the iteration stops
  // below an RMS move of 0.005 and values up to 25 are projected. A spacing of zero or less falls
  // back to 1, because limits of zero would leave the ICP nothing to work with.
  const double scale = pointSpacing > 0.0 ? pointSpacing : 1.0;
  result.CentroidBefore = ComputeCentroid(scan);
  const std::array<double, 3>& c0 = result.CentroidBefore;
  std::cout << "Surface " << scanIndex << " CM (" << c0[0] << ", " << c0[1] << ", " << c0[2] << ") "
            << std::endl;

  vtkNew<vtkImplicitICPTransform> icp;
  icp->SetSource(scan);
  icp->SetTarget(target);
  icp->SetTargetGradient(targetGradient);
  icp->SetMaximumNumberOfIterations(IcpIterations);
  icp->SetMaximumNumberOfLandmarks(IcpLandmarks);
  // The scan starts from where the previous round left it; that place is the result being
  // improved.
  icp->StartByMatchingCentroidsOff();
  icp->CheckMeanDistanceOn();
  icp->SetMeanDistanceModeToRMS();
  icp->SetMaximumMeanDistance(IcpStopMove * scale);
  icp->SetProjectionTolerance(IcpProjectionTolerance * scale);
  icp->SetMaximumProjectionDistance(IcpProjectionDistance * scale);
  icp->SetProjectionValueLimit(IcpProjectionValueLimit * scale);
  // Rotation and translation only, so a scan keeps its size and shape however badly it fits.
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->DebugOff();
  icp->Update();
  result.Iterations = icp->GetNumberOfIterations();
  result.MeanDistance = icp->GetMeanDistance();
  result.Moved = icp->GetNumberOfPairs() > 0;

  if (result.Moved)
  {
    vtkNew<vtkTransformPolyDataFilter> move;
    move->SetInputData(scan);
    move->SetTransform(icp);
    move->Update();
    scan->DeepCopy(move->GetOutput());
  }
  result.CentroidAfter = ComputeCentroid(scan);
  const std::array<double, 3>& c1 = result.CentroidAfter;
  std::cout << std::endl
            << "After ICP " << scanIndex << " CM (" << c1[0] << ", " << c1[1] << ", " << c1[2]
            << ") moved: " << result.CentroidMove() << std::endl;
  return result;
}

// Builds the output name of an aligned scan, keeping the listed folders below outputDir and the
// old extension inside the name. For example "C:\scans\..\a.vtk" loses "C:" and "..", leaving
// "scans/a.vtk_ICPAlign.vtk". Dropped parts are not resolved, so "a/../b.vtk" and "a/b.vtk" give
// the same name; RunMultiScanMerge refuses such a list.
std::string AlignedScanFileName(const std::string& outputDir, const std::string& listedName)
{
  // Rebuild the listed path from its plain parts so that the file stays inside outputDir.
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end so that the last part, which has no separator after it, is stored
  // too.
  for (std::string::size_type i = 0; i <= listedName.size(); ++i)
  {
    if (i == listedName.size() || listedName[i] == '/' || listedName[i] == '\\')
    {
      // Only a leading part that ends in a colon counts as a drive; once a part has been stored, a
      // colon is ordinary text.
      const bool driveName = parts.empty() && !part.empty() && part.back() == ':';
      if (!part.empty() && part != "." && part != ".." && !driveName)
      {
        parts.push_back(part);
      }
      part.clear();
    }
    else
    {
      part += listedName[i];
    }
  }
  std::string relative;
  for (const std::string& name : parts)
  {
    relative += (relative.empty() ? "" : "/") + name;
  }
  return outputDir + relative + "_ICPAlign.vtk";
}

// Runs the whole merge and returns false after the first step that fails; files already written by
// then stay in place. The stages depend on their order: names are checked before the output folder
// is made, start positions are copied before anything moves, and the fit test comes before the
// last round so that the last field is built from the kept scans alone.
bool RunMultiScanMerge(const MergeRunRequest& request)
{
  ReconstructionSettings settings = request.Settings;

  std::vector<std::string> names;
  if (!ReadScanList(request.ListFile, names))
  {
    return false;
  }
  const int count = static_cast<int>(names.size());

  // Every output name, checked before any work: none may replace a scan or another output.
  const std::string outputDir = request.OutputDirectory + "//";
  std::vector<std::string> alignedNames;
  std::map<std::string, std::string> claimedBy;
  for (const std::string& name : names)
  {
    alignedNames.push_back(AlignedScanFileName(outputDir, name));
    // Normalising makes different spellings of one path equal, such as the doubled separator in
    // outputDir. It works on the text alone, so the files need not exist yet.
    const std::string normal = std::filesystem::path(alignedNames.back()).lexically_normal();
    if (!claimedBy.emplace(normal, name).second)
    {
      std::cerr << "Scans " << claimedBy[normal] << " and " << name << " would both be written to "
                << alignedNames.back() << std::endl;
      return false;
    }
  }
  std::vector<std::string> outputs = { "RMSchange.csv", "MultiMerged.vtk", "MultiMerged_SDF.vti",
    "MultiMerged_SDF_Bounds.vtk", "MultiMergedSurface.vtk", "ScanFit.csv" };
  for (int r = 0; r < IterationCount; ++r)
  {
    const std::string it = std::to_string(r);
    for (const char* stem :
      { "ImplicitParameters_it_", "Surface_NormalData_it_", "Surface_it_", "Surface_Weights_it_" })
    {
      // Only the parameter report's stem begins with "I", and it is the one text file of the four.
      outputs.push_back(stem + it + (stem[0] == 'I' ? ".txt" : ".vtk"));
    }
    outputs.push_back("Surface_Weights_it_" + it + "_cropped.vtk");
  }
  for (std::string& output : outputs)
  {
    output = outputDir + output;
  }
  // With the 6 names above and 5 for each of the 5 rounds, the list holds 31 fixed outputs plus
  // one for each scan. An output added to the run must be added here too, or it escapes the check
  // against the inputs.
  outputs.insert(outputs.end(), alignedNames.begin(), alignedNames.end());
  for (const std::string& name : names)
  {
    for (const std::string& output : outputs)
    {
      if (SameFile(output, name))
      {
        std::cerr << "Output " << output << " would overwrite the scan " << name << std::endl;
        return false;
      }
    }
  }

  std::error_code error;
  std::filesystem::create_directories(request.OutputDirectory, error);
  if (error || !std::filesystem::is_directory(request.OutputDirectory))
  {
    std::cerr << "Could not create the output directory " << request.OutputDirectory << std::endl;
    return false;
  }
  settings.OutputDir = outputDir;

  std::vector<vtkSmartPointer<vtkPolyData>> scans;
  for (int j = 0; j < count; ++j)
  {
    std::cout << "\rReading " << j + 1 << " / " << count << "    " << std::flush;
    vtkSmartPointer<vtkPolyData> scan;
    scan = ReadGeometry(names[j]);
    if (!scan)
    {
      std::cout << std::endl;
      std::cerr << "Could not read " << names[j] << std::endl;
      return false;
    }
    if (scan->GetNumberOfPoints() == 0)
    {
      std::cout << std::endl;
      std::cerr << "Scan " << names[j] << " holds no points" << std::endl;
      return false;
    }
    scans.push_back(scan);
  }
  std::cout << std::endl;
  // Where every scan started, to tell how far the alignment moved it.
  std::vector<vtkSmartPointer<vtkPoints>> startPoints;
  for (vtkPolyData* scan : scans)
  {
    // The scans are changed in place by the alignment, so a copy is needed here for the overall
    // motion measured after the refinement.
    startPoints.push_back(CopyPoints(scan->GetPoints()));
  }
  std::vector<ScanFit> fits(scans.size());
  // Everything is kept during the aligning rounds; only the fit test can clear an entry, which
  // then takes effect in the last round.
  std::vector<bool> kept(scans.size(), true);
  double fitSpacing = 0.0;

  auto merged = vtkSmartPointer<vtkPolyData>::New();
  auto finalField = vtkSmartPointer<vtkImageData>::New();
  OutsideReference outside;
  const std::string rmsFileName = outputDir + "RMSchange.csv";
  // Opened before the rounds so that an unwritable folder is noticed before the long work begins.
  // It stays open and gains a line for each aligning round and then one for each refinement sweep.
  std::ofstream rmsFile(rmsFileName.c_str());
  if (!rmsFile)
  {
    std::cerr << "Could not write " << rmsFileName << std::endl;
    return false;
  }

  for (int r = 0; r < IterationCount; ++r)
  {
    // The settings object lives across rounds: these two values are set anew each time, while
    // anything else changed in it during a round carries over to the next.
    settings.MaxVolumeSize = Schedule[r].MaxVolumeSize;
    settings.GlobalBeta = Schedule[r].GlobalBeta;
    std::cout << "**** Iteration " << r << " MaxVox " << settings.MaxVolumeSize << " beta "
              << settings.GlobalBeta << std::endl;

    std::vector<vtkSmartPointer<vtkPolyData>> keptScans;
    for (int k = 0; k < count; ++k)
    {
      if (kept[static_cast<std::size_t>(k)])
      {
        keptScans.push_back(scans[static_cast<std::size_t>(k)]);
      }
    }
    MergeClouds(keptScans, merged, request.MaxPoints);
    std::cout << "Multimerged surface " << merged->GetNumberOfPoints()
              << " points. Maxpoints set to " << request.MaxPoints << std::endl;

    CReconstructionPipeline pipeline;
    if (settings.AdaptiveParameters)
    {
      // A cloud without a measurable spacing keeps the settings it has; the field stage then
      // reports what is wrong with it.
      EstimateAdaptiveParameters(merged, settings);
    }
    const std::string reportName =
      outputDir + "ImplicitParameters_it_" + std::to_string(r) + ".txt";
    // The report writer only says when it fails; a probe in append mode finds out first
    // without touching an existing report.
    if (!std::ofstream(reportName.c_str(), std::ios::app))
    {
      std::cerr << "Could not write to " << reportName << std::endl;
      return false;
    }
    // The pipeline needs the settings before the report is written, and the report comes before
    // the reconstruction so that it also exists for a round that fails.
    pipeline.GetSettings() = settings;
    pipeline.WriteParameterReport(reportName);

    if (!pipeline.ReconstructField(settings, merged))
    {
      return false;
    }
    vtkNew<vtkImplicitVolume> function;
    function->SetVolume(pipeline.GetDistanceField());

    const std::string iteration = std::to_string(r);
    CMultiTimer& timers = CMultiTimer::Instance();
    timers.Start("Iteration surfaces");
    // The reference outlives this round's pipeline: keep a copy of its points.
    outside = MakeOutsideReference(pipeline, false);
    if (outside.Points)
    {
      auto points = vtkSmartPointer<vtkPolyData>::New();
      points->DeepCopy(outside.Points);
      outside.Points = points;
    }
    // The calls are chained, so the first failed write skips the rest and ends the run. The
    // settings are taken from the pipeline rather than the local copy, as those are the ones it
    // worked with.
    const bool written =
      WritePolyDataChecked(
        pipeline.GetNormalData(), outputDir + "Surface_NormalData_it_" + iteration + ".vtk") &&
      WriteIterationSurfaces(pipeline.GetDistanceField(), function, merged, pipeline.GetSettings(),
        outside, outputDir, iteration, WritePolyDataChecked);
    timers.Stop("Iteration surfaces");
    if (!written)
    {
      return false;
    }

    if (r < IterationCount - 1)
    {
      // The mean point spacing of the merged cloud sets the length scale of the alignment.
      const double spacing = pipeline.GetSettings().MaxPlaneDistance;
      timers.Start("ICP alignment");
      double total = 0.0;
      // Starts at 1 because scan 0 is the fixed one. Within a round all scans are aligned to the
      // same field, so their order does not affect the result.
      for (int k = 1; k < count; ++k)
      {
        std::cout << "\rICP " << k + 1 << " / " << count << std::endl;
        vtkSmartPointer<vtkPoints> before = CopyPoints(scans[k]->GetPoints());
        const ScanAlignment alignment =
          AlignScanToImplicitSurface(scans[k], function, GradientDirection::Downhill, spacing, k);
        // Measured over the points instead of the centroid, because a scan that turns about its
        // own centre has a centroid move of 0 although its points move.
        fits[static_cast<std::size_t>(k)].LastMove = RmsPointMove(before, scans[k]->GetPoints());
        if (!alignment.Moved)
        {
          std::cerr << "No point of " << names[k]
                    << " lies near the merged surface; the scan keeps its place" << std::endl;
        }
        const double move = alignment.CentroidMove();
        total += move * move;
      }
      timers.Stop("ICP alignment");
      std::cout << "Total RMS move: " << std::sqrt(total / count) << std::endl;
      // The file gets the mean square and the console its root. The fixed scan counts in the mean
      // with a move of 0: with three scans and moves of 3 and 4, the file gets 25 / 3 = 8.33 and
      // the console shows 2.89.
      rmsFile << total / count << std::endl;
      if (!rmsFile)
      {
        std::cerr << "Could not write " << rmsFileName << std::endl;
        return false;
      }
      if (r == IterationCount - 2)
      {
        // The rounds have brought the scans near their places, each against a field it helped
        // to build; now every scan is aligned to the others alone until none moves, one line
        // of RMSchange.csv a sweep.
        timers.Start("Aligning the scans to each other");
        std::vector<bool> fixed(scans.size(), false);
        fixed[0] = true;
        bool sweepsWritten = true;
        const double scanSpacing = SparsestScanSpacing(scans);
        // The callback runs for each sweep and returns nothing, so it cannot report a failed write
        // directly; sweepsWritten remembers it until the refinement has ended. Each sweep
        // overwrites LastMove, so the value left is that of the last sweep and no longer that of
        // the ICP rounds.
        const RefinementResult refined = RefineScansAgainstEachOther(scans, fixed, scanSpacing, {},
          [&](const RefinementSweep& sweep)
          {
            double squared = 0.0;
            for (std::size_t k = 0; k < sweep.CentroidMoves.size(); ++k)
            {
              squared += sweep.CentroidMoves[k] * sweep.CentroidMoves[k];
              fits[k].LastMove = sweep.Moves[k];
            }
            std::cout << "Scans aligned to each other: largest move " << sweep.LargestMove / spacing
                      << " spacings" << std::endl;
            rmsFile << squared / count << std::endl;
            sweepsWritten = sweepsWritten && static_cast<bool>(rmsFile);
          });
        timers.Stop("Aligning the scans to each other");
        if (!sweepsWritten)
        {
          std::cerr << "Could not write " << rmsFileName << std::endl;
          return false;
        }
        // The scans have reached their final places: measure each against the others, and keep
        // the ones that do not fit out of the final field, where they would only blur it.
        timers.Start("Scan fit");
        fitSpacing = scanSpacing;
        std::vector<ScanFit> measured = MeasureScanFits(scans, scanSpacing);
        for (std::size_t k = 0; k < measured.size(); ++k)
        {
          // The measured records are new, so the last move has to be carried over before they
          // replace the old ones.
          measured[k].LastMove = fits[k].LastMove;
          measured[k].Motion = RmsPointMove(startPoints[k], scans[k]->GetPoints());
          // A scan has converged only if the refinement as a whole settled and its own last move
          // is below the limit. Scan 0 is held fixed and so counts as converged in any case.
          measured[k].Converged =
            k == 0 || (refined.Settled && measured[k].LastMove < FitSettledSpacings * scanSpacing);
        }
        fits = measured;
        const int keptCount = RejectPoorFits(names, fits);
        timers.Stop("Scan fit");
        // One kept scan is not a merge, so the run stops. A list with a single scan is exempt, as
        // there is nothing it could fail to fit.
        if (count >= 2 && keptCount < 2)
        {
          std::cerr << "No scan but the first fits the others; no merged surface was made"
                    << std::endl;
          return false;
        }
        for (std::size_t k = 0; k < fits.size(); ++k)
        {
          kept[k] = fits[k].Kept;
        }
      }
    }
    else
    {
      std::cout << "Copying SDF" << std::endl;
      // The pipeline ends with this round, so the field is copied for the output and the final
      // extraction.
      finalField->DeepCopy(pipeline.GetDistanceField());
    }
  }
  rmsFile.close();
  const std::string fitName = outputDir + "ScanFit.csv";
  if (!WriteScanFits(fitName, names, fits))
  {
    std::cerr << "Could not write " << fitName << std::endl;
    RemoveHalfWritten(fitName);
    return false;
  }

  // Rejected scans are written as well, at the places the refinement gave them, so that they can
  // be inspected; they are missing only from the merged cloud and the field.
  for (int j = 0; j < count; ++j)
  {
    std::cout << "\rWriting " << j + 1 << " / " << count << "    " << std::flush;
    // A listed name may contain folders, which are made here. The error is not looked at, because
    // the write that follows fails and reports it.
    std::filesystem::create_directories(
      std::filesystem::path(alignedNames[j]).parent_path(), error);
    if (!WritePolyDataChecked(scans[j], alignedNames[j]))
    {
      return false;
    }
  }
  std::cout << std::endl;

  if (!WritePolyDataChecked(merged, outputDir + "MultiMerged.vtk"))
  {
    return false;
  }
  // Gives the merged cloud's memory back before the final extraction, which does not need it.
  merged = nullptr;

  if (!WriteImageChecked(finalField, outputDir + "MultiMerged_SDF.vti"))
  {
    return false;
  }
  vtkNew<vtkCubeSource> box;
  box->SetBounds(finalField->GetBounds());
  box->Update();
  if (!WritePolyDataChecked(box->GetOutput(), outputDir + "MultiMerged_SDF_Bounds.vtk"))
  {
    return false;
  }

  vtkNew<vtkImplicitVolume> finalFunction;
  finalFunction->SetVolume(finalField);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  std::string message;
  CMultiTimer::Instance().Start("Final surface");
  const int extracted =
    ExtractOutwardSurface(finalField, finalFunction, settings, outside, surface, message);
  CMultiTimer::Instance().Stop("Final surface");
  std::cout << message << std::endl;
  const std::string surfaceName = outputDir + "MultiMergedSurface.vtk";
  // An extraction can succeed and still give no polygons, for instance when the field has no zero
  // crossing, so both cases are refused. The aligned scans, the cloud and the field have been
  // written by then.
  if (extracted == ExtractionFailed || surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface could be extracted from the final field; " << surfaceName
              << " was not written" << std::endl;
    return false;
  }
  if (!WritePolyDataChecked(surface, surfaceName))
  {
    return false;
  }
  // The spacing is set only where the fits are measured, so the table is printed only when there
  // are measurements to show.
  if (fitSpacing > 0.0)
  {
    PrintScanFits(std::cout, names, fits);
  }
  return true;
}

}
