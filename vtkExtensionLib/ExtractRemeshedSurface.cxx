#include "vtkExtensionLib/ExtractRemeshedSurface.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "remesh/CQuillRemeshing.h"
#include "vtkExtensionLib/CImplicitPolygoniser.h"
#include "vtkExtensionLib/SurfaceConsistency.h"
#include "vtkExtensionLib/SurfaceTrimming.h"
#include "vtkExtensionLib/vtkRemoveNonManifoldCells.h"

#include <vtkCellArray.h>
#include <vtkContourFilter.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImplicitFunction.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// The polygoniser's box keeps this many cubes away from the volume's faces, so that no cube
// samples the implicit volume outside its data.
constexpr double BoxMarginInCells = 1.1;
// The polygoniser may wander this many times the largest volume dimension (in cubes) from its
// start cube.
constexpr int CubeLimitPerDimension = 2;
// Fewer points than this cannot make a surface.
constexpr vtkIdType MinimumSurfacePoints = 3;
// A repair is attempted only on surfaces with more points than this.
constexpr vtkIdType MinimumRepairPoints = 3;
// The remesher's "use the mean edge length of the input" target length.
constexpr double MeanEdgeLengthTarget = -1.0;

const char* const QuillFallbackText = "Raw iso-surface is returned since Quill can not remesh ";
const char* const NoTargetScalarsText =
  "No target edge length scalars exist - normal uniform remeshing";
const char* const TooFewPointsText = "Iso-surface contains less than 3 points!";

// The function sampled on a grid with the field's dimensions over the field's bounds. The
// toolkit's sample-function source evaluates on several threads at once, which implicit
// functions with scratch state (vtkImplicitVolume among them) do not survive: they return
// values of other points now and then. So the samples are taken here: a volume function on
// all threads, one copy of it for each slice of the grid, and any other on one thread.
vtkSmartPointer<vtkImageData> SampleFunction(vtkImageData* field, vtkImplicitFunction* function)
{
  const int* dimensions = field->GetDimensions();
  double bounds[6];
  field->GetBounds(bounds);
  double spacing[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    const int steps = std::max(dimensions[axis] - 1, 1);
    spacing[axis] = (bounds[2 * axis + 1] - bounds[2 * axis]) / steps;
  }
  auto samples = vtkSmartPointer<vtkImageData>::New();
  samples->SetDimensions(dimensions[0], dimensions[1], dimensions[2]);
  samples->SetOrigin(bounds[0], bounds[2], bounds[4]);
  samples->SetSpacing(spacing);
  samples->AllocateScalars(VTK_DOUBLE, 1);
  double* values = static_cast<double*>(samples->GetScalarPointer());
  auto sampleSlice = [&](int k, vtkImplicitFunction* sampled)
  {
    vtkIdType index = static_cast<vtkIdType>(k) * dimensions[0] * dimensions[1];
    for (int j = 0; j < dimensions[1]; ++j)
    {
      for (int i = 0; i < dimensions[0]; ++i)
      {
        const double point[3] = { bounds[0] + i * spacing[0], bounds[2] + j * spacing[1],
          bounds[4] + k * spacing[2] };
        values[index++] = sampled->FunctionValue(point);
      }
    }
  };
  if (CQuillRemeshing::CopyForThread(function) != nullptr)
  {
    ParallelFor(
      dimensions[2], 0, [&](int k) { sampleSlice(k, CQuillRemeshing::CopyForThread(function)); });
  }
  else
  {
    for (int k = 0; k < dimensions[2]; ++k)
    {
      sampleSlice(k, function);
    }
  }
  return samples;
}

void MarchingCubes(vtkImageData* field,
  vtkImplicitFunction* function,
  double isoValue,
  vtkPolyData* raw)
{
  CMultiTimer::Instance().Start("Marching cubes");
  std::cout << "Marching cubes" << std::endl;
  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(SampleFunction(field, function));
  contour->SetNumberOfContours(1);
  contour->SetValue(0, isoValue);
  contour->Update();
  raw->DeepCopy(contour->GetOutput());
  CMultiTimer::Instance().Stop("Marching cubes");
}

// Polygonises the zero level of function from the centre of the field's bounds; false with
// message set when the polygoniser finds no surface.
bool Bloomenthal(vtkImageData* field,
  vtkImplicitFunction* function,
  double cellSizeFactor,
  vtkPolyData* raw,
  std::string& message)
{
  CMultiTimer::Instance().Start("Bloomenthal");
  const double cellSize = field->GetSpacing()[0] / cellSizeFactor;
  std::cout << "\nBloomenthal with cell size " << cellSize << std::endl;

  double bounds[6];
  field->GetBounds(bounds);
  const double margin = BoxMarginInCells * cellSize;
  CImplicitPolygoniser::Box box;
  box.XMin = bounds[0] + margin;
  box.XMax = bounds[1] - margin;
  box.YMin = bounds[2] + margin;
  box.YMax = bounds[3] - margin;
  box.ZMin = bounds[4] + margin;
  box.ZMax = bounds[5] - margin;
  const int* dimensions = field->GetDimensions();
  const int cubeLimit =
    CubeLimitPerDimension * std::max(dimensions[0], std::max(dimensions[1], dimensions[2]));
  const double start[3] = { 0.5 * (bounds[0] + bounds[1]), 0.5 * (bounds[2] + bounds[3]),
    0.5 * (bounds[4] + bounds[5]) };

  std::vector<CImplicitPolygoniser::Vertex> vertices;
  std::vector<CImplicitPolygoniser::Triangle> triangles;
  std::string reason;
  CImplicitPolygoniser polygoniser;
  const bool ok =
    polygoniser.Run(function, cellSize, cubeLimit, &box, start, vertices, triangles, reason);
  CMultiTimer::Instance().Stop("Bloomenthal");
  if (!ok)
  {
    std::cerr << "Bloomenthal fail " << reason << std::endl;
    message = "Bloomenthal fail " + reason;
    return false;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(vertices.size()));
  for (size_t i = 0; i < vertices.size(); ++i)
  {
    points->SetPoint(static_cast<vtkIdType>(i), vertices[i].data());
  }
  vtkNew<vtkCellArray> polys;
  polys->AllocateExact(
    static_cast<vtkIdType>(triangles.size()), 3 * static_cast<vtkIdType>(triangles.size()));
  for (const CImplicitPolygoniser::Triangle& triangle : triangles)
  {
    polys->InsertNextCell(3, triangle.data());
  }
  raw->Initialize();
  raw->SetPoints(points);
  raw->SetPolys(polys);
  return true;
}

bool HasDoubleTargetLengths(vtkPolyData* source)
{
  vtkDataArray* scalars = source ? source->GetPointData()->GetScalars() : nullptr;
  return scalars && scalars->GetDataType() == VTK_DOUBLE;
}

// The remesher's factor for the uniform form: the goal is the mean raw edge length divided by
// the cell-size factor; a factor that is not a positive number would ask for edges of no or
// negative length, so it means "no scaling".
double UniformFactor(double cellSizeFactor)
{
  return (std::isfinite(cellSizeFactor) && cellSizeFactor > 0.0) ? 1.0 / cellSizeFactor : 1.0;
}

// Remeshes surface with the target-length source when it carries double scalars, else
// uniformly with the given factor.
bool Remesh(vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* surface,
  vtkPolyData* targetLengthSource,
  double uniformFactor,
  bool preciseProjection,
  vtkPolyData* remeshed)
{
  CQuillRemeshing remesher;
  if (preciseProjection)
  {
    remesher.SetClosingProjectionTolerance(CQuillRemeshing::PreciseProjectionTolerance);
  }
  if (targetLengthSource && HasDoubleTargetLengths(targetLengthSource))
  {
    return remesher.RemeshAdaptive(function, gradient, surface, targetLengthSource, remeshed);
  }
  if (targetLengthSource)
  {
    std::cout << NoTargetScalarsText << std::endl;
    uniformFactor = 1.0;
  }
  return remesher.RemeshUniform(
    function, gradient, surface, remeshed, MeanEdgeLengthTarget, uniformFactor);
}

// Consistently oriented point normals, without splitting sharp edges (which would duplicate
// points).
void ComputeNormalsInto(vtkPolyData* surface, vtkPolyData* output)
{
  CMultiTimer::Instance().Start("Computing normals");
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  normals->SplittingOff();
  normals->ConsistencyOn();
  normals->Update();
  output->DeepCopy(normals->GetOutput());
  CMultiTimer::Instance().Stop("Computing normals");
}

int ReturnRawSurface(vtkPolyData* raw, vtkPolyData* output)
{
  std::cout << QuillFallbackText << std::endl;
  output->DeepCopy(raw);
  return ExtractionWithFallback;
}

// The check failed: remove the triangles on non-manifold edges and remesh what is left.
int RepairAndRemesh(vtkPolyData* raw,
  vtkImplicitFunction* function,
  vtkPolyData* output,
  const SurfaceExtractionOptions& options,
  std::string& message)
{
  std::cerr << message << std::endl;
  if (raw->GetNumberOfPoints() <= MinimumRepairPoints || !options.TryRepair)
  {
    // Nothing usable was made: a failure, not an empty success.
    return ExtractionFailed;
  }

  std::cout << "Trying to fix non-manifold edges" << std::endl;
  vtkNew<vtkRemoveNonManifoldCells> removal;
  removal->SetInputData(raw);
  removal->Update();
  vtkPolyData* repaired = removal->GetOutput();
  if (!CheckSurfaceConsistency(repaired, message))
  {
    std::cout << "Could not remove non-manifold edges" << std::endl;
    output->DeepCopy(raw);
    return ExtractionWithFallback;
  }

  std::cout << "Succesfully removed non-manifold edges. Now remeshing" << std::endl;
  // The repaired surface is remeshed at its own mean edge length, without the cell-size
  // scaling.
  vtkNew<vtkPolyData> remeshed;
  if (!Remesh(function, options.FunctionGradient, repaired, options.TargetLengthSource, 1.0,
        options.PreciseProjection, remeshed))
  {
    return ReturnRawSurface(raw, output);
  }
  ComputeNormalsInto(remeshed, output);
  message = "Remeshed surface after removal of non-manifold edges";
  return ExtractionWithFallback;
}
}

int RemeshRawSurface(vtkPolyData* rawSurface,
  vtkImplicitFunction* function,
  const SurfaceExtractionOptions& options,
  vtkPolyData* output,
  std::string& message)
{
  if (!rawSurface || rawSurface->GetNumberOfPoints() < MinimumSurfacePoints)
  {
    std::cerr << TooFewPointsText << std::endl;
    message = TooFewPointsText;
    return ExtractionFailed;
  }

  switch (options.RemeshMode)
  {
    case NoRemeshing:
      output->DeepCopy(rawSurface);
      return ExtractionSucceeded;
    case CheckRepairAndRemesh:
    {
      if (!CheckSurfaceConsistency(rawSurface, message))
      {
        return RepairAndRemesh(rawSurface, function, output, options, message);
      }
      vtkNew<vtkPolyData> remeshed;
      if (!Remesh(function, options.FunctionGradient, rawSurface, options.TargetLengthSource,
            UniformFactor(options.CellSizeFactor), options.PreciseProjection, remeshed))
      {
        return ReturnRawSurface(rawSurface, output);
      }
      ComputeNormalsInto(remeshed, output);
      return ExtractionSucceeded;
    }
    case ProjectionOnly:
    {
      std::cout << "No real remeshing - just projecting points to zero level" << std::endl;
      vtkNew<vtkPolyData> projected;
      CQuillRemeshing remesher;
      if (!remesher.RemeshBisection(
            function, options.FunctionGradient, rawSurface, projected, MeanEdgeLengthTarget))
      {
        return ReturnRawSurface(rawSurface, output);
      }
      output->DeepCopy(projected);
      return ExtractionSucceeded;
    }
    default:
      std::cerr << "Unknown remesh mode " << options.RemeshMode << std::endl;
      message = "Unknown remesh mode " + std::to_string(options.RemeshMode);
      return ExtractionFailed;
  }
}

int ExtractRemeshedSurface(vtkImageData* field,
  vtkImplicitFunction* function,
  const SurfaceExtractionOptions& options,
  vtkPolyData* output,
  std::string& message)
{
  if (!field || !function || !output)
  {
    message = "No distance field, implicit function or output surface to extract into";
    std::cerr << message << std::endl;
    return ExtractionFailed;
  }

  vtkNew<vtkPolyData> raw;
  if (options.Polygoniser != BloomenthalPolygoniser)
  {
    MarchingCubes(field, function, options.IsoValue, raw);
  }
  else if (!Bloomenthal(field, function, options.CellSizeFactor, raw, message))
  {
    return ExtractionFailed;
  }
  if (options.TrimCoveringPoints != nullptr)
  {
    CMultiTimer::Instance().Start("Trim before remeshing");
    const double margin =
      TrimMarginInSpacings * field->GetSpacing()[0] * UniformFactor(options.CellSizeFactor);
    vtkSmartPointer<vtkPolyData> trimmed = TrimFarFromCoverage(raw, options.TrimCoveringPoints,
      options.TrimCoverageRadius, options.TrimKeepDistance + margin);
    std::cout << "Kept " << trimmed->GetNumberOfPolys() << " of " << raw->GetNumberOfPolys()
              << " faces near the data for remeshing" << std::endl;
    CMultiTimer::Instance().Stop("Trim before remeshing");
    // Nothing near the data: remesh everything, and let the crop decide as without the trim.
    if (trimmed->GetNumberOfPolys() > 0)
    {
      return RemeshRawSurface(trimmed, function, options, output, message);
    }
  }
  return RemeshRawSurface(raw, function, options, output, message);
}

}
