#include "reconstruction/SurfaceCropping.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/CPointNeighbourSearch.h"
#include "vtkExtensionLib/PointStatistics.h"
#include "vtkExtensionLib/vtkCropPolyData.h"
#include "vtkExtensionLib/vtkPolyDataDifference.h"
#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"

#include <vtkClipPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkStaticCellLocator.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace tessela
{

namespace
{
constexpr double StandardCutLevel = 1.5;   // between "covered" (1) and "cut away" (2)
constexpr double AggressiveCutLevel = 0.5; // between "uncovered" (0) and "covered" (1)

vtkSmartPointer<vtkPolyData> Clip(vtkPolyData* marked, double level, bool insideOut)
{
  CMultiTimer::Instance().Start("vtkClipPolyData");
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(marked);
  clip->SetValue(level);
  clip->SetInsideOut(insideOut);
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  clip->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clip->GetOutput());
  CMultiTimer::Instance().Stop("vtkClipPolyData");
  return result;
}
}

vtkSmartPointer<vtkPolyData> MarkSurfaceCoverage(vtkPolyData* data,
  vtkPolyData* surface,
  double searchRadius,
  const double bounds[6],
  double tolerance,
  double maxHoleDepth)
{
  CMultiTimer::Instance().Start("vtkPolyDataMarkCoveredCells");
  vtkNew<vtkPolyDataMarkCoveredCells> coverage;
  coverage->SetInputData(surface);
  coverage->SetCoveringPoints(data);
  coverage->SetSearchRadius(searchRadius);
  coverage->Update();
  CMultiTimer::Instance().Stop("vtkPolyDataMarkCoveredCells");

  CMultiTimer::Instance().Start("vtkCropPolyData");
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputConnection(coverage->GetOutputPort());
  crop->SetBounds(bounds);
  crop->SetTolerance(tolerance);
  crop->SetMaxHoleDepth(maxHoleDepth);
  crop->Update();
  auto marked = vtkSmartPointer<vtkPolyData>::New();
  marked->DeepCopy(crop->GetOutput());
  CMultiTimer::Instance().Stop("vtkCropPolyData");
  return marked;
}

vtkSmartPointer<vtkPolyData> StandardCut(vtkPolyData* marked)
{
  return Clip(marked, StandardCutLevel, true);
}

vtkSmartPointer<vtkPolyData> AggressiveCut(vtkPolyData* marked)
{
  vtkSmartPointer<vtkPolyData> covered = Clip(marked, AggressiveCutLevel, false);
  return StandardCut(covered);
}

vtkSmartPointer<vtkPolyData> CropSurfaceToData(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings)
{
  std::cout << "Cropping surface" << std::endl;
  double bounds[6];
  surface->GetBounds(bounds);
  vtkSmartPointer<vtkPolyData> marked = MarkSurfaceCoverage(
    data, surface, settings.NormalRadius, bounds, 1.5 * settings.MaxPlaneDistance);
  vtkSmartPointer<vtkPolyData> cropped =
    settings.AggresiveCrop ? AggressiveCut(marked) : StandardCut(marked);
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(cropped);
  result->GetPointData()->SetScalars(nullptr);
  return result;
}

vtkSmartPointer<vtkPolyData> ComputeSurfaceDistanceWeights(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings)
{
  if (settings.LocalWeightMaxDist <= 0.0)
  {
    std::cerr << "LocalWeightMaxDist must be positive to weigh distances" << std::endl;
    return nullptr;
  }
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, surface);
  difference->SetInputData(1, data);
  difference->Update();
  auto weighted = vtkSmartPointer<vtkPolyData>::New();
  weighted->DeepCopy(difference->GetOutput());

  vtkDoubleArray* distances = vtkDoubleArray::SafeDownCast(weighted->GetPointData()->GetScalars());
  if (!distances)
  {
    std::cerr << "No scalars!" << std::endl;
    return nullptr;
  }
  const double maxDistance = settings.LocalWeightMaxDist;
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    double d = distances->GetValue(i);
    if (d < settings.MaxPlaneDistance)
    {
      d = 0.0;
    }
    distances->SetValue(i, 1.0 - std::min(maxDistance, d) / maxDistance);
  }
  return weighted;
}

bool CountLeftOutPoints(vtkPolyData* cloud, vtkPolyData* surface, LeftOutPoints& result)
{
  result = LeftOutPoints();
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface to measure the points left out against" << std::endl;
    return false;
  }
  std::vector<double> spacings;
  if (cloud && cloud->GetNumberOfPoints() > 0)
  {
    ComputeNearestNeighbourDistances(cloud->GetPoints(), spacings);
  }
  if (spacings.empty())
  {
    std::cerr << "No point spacing to measure the points left out with" << std::endl;
    return false;
  }
  double median = 0.0;
  Fractile(spacings, 0.5, median);
  result.Distance = LeftOutSpacings * median;
  result.Total = cloud->GetNumberOfPoints();

  // Most points lie near a vertex, found on all threads; only the others need the exact
  // distance to the triangles, measured here on one thread (the toolkit's cell locator keeps
  // scratch state of its own).
  const CPointNeighbourSearch vertices(surface->GetPoints());
  const double limit2 = result.Distance * result.Distance;
  constexpr vtkIdType BlockSize = 4096;
  const int blocks = static_cast<int>((result.Total + BlockSize - 1) / BlockSize);
  std::vector<std::vector<vtkIdType>> farFromVertices(static_cast<std::size_t>(blocks));
  ParallelFor(blocks, 0,
    [&](int block)
    {
      double p[3];
      double q[3];
      const vtkIdType end = std::min(result.Total, (block + 1) * BlockSize);
      for (vtkIdType i = block * BlockSize; i < end; ++i)
      {
        cloud->GetPoint(i, p);
        surface->GetPoint(vertices.FindClosestPoint(p), q);
        if (vtkMath::Distance2BetweenPoints(p, q) > limit2)
        {
          farFromVertices[static_cast<std::size_t>(block)].push_back(i);
        }
      }
    });
  vtkNew<vtkStaticCellLocator> triangles;
  triangles->SetDataSet(surface);
  triangles->BuildLocator();
  vtkNew<vtkGenericCell> cell;
  double p[3];
  double closest[3];
  vtkIdType cellId = 0;
  int subId = 0;
  double distance2 = 0.0;
  for (const std::vector<vtkIdType>& ids : farFromVertices)
  {
    for (const vtkIdType i : ids)
    {
      cloud->GetPoint(i, p);
      triangles->FindClosestPoint(p, closest, cell, cellId, subId, distance2);
      if (distance2 > limit2)
      {
        ++result.Count;
      }
    }
  }
  return true;
}

}
