/*
 * Flags surface vertices that have a covering point close by, working from the covering points
 * towards the surface. RequestData builds a locator over the surface vertices, and blocks of
 * covering points query it in parallel, setting flags in one shared atomic array. Once the blocks
 * are done, a single loop turns the flags into double scalars on a copy of the surface.
 */
#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"
#include "common/ParallelFor.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataMarkCoveredCells);

void vtkPolyDataMarkCoveredCells::SetCoveringPoints(vtkPointSet* points)
{
  // Setting the same pointer again leaves the modification time alone, so it does not cause a new
  // execution.
  if (points != this->CoveringPoints)
  {
    this->CoveringPoints = points;
    this->Modified();
  }
}

int vtkPolyDataMarkCoveredCells::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* surface = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::cout << "Beginning vtkPolyDataMarkCoveredCells" << std::endl;
  if (surface->GetNumberOfPoints() == 0 || !this->CoveringPoints)
  {
    // Returns success, since having nothing to mark is not treated as an error.
    return 1;
  }

  output->DeepCopy(surface);
  const vtkIdType vertexCount = surface->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> marks;
  marks->SetNumberOfComponents(1);
  marks->SetNumberOfTuples(vertexCount);
  marks->FillValue(0.0);

  // Each data point marks the surface vertices around it. The points are shared among the
  // threads in blocks; a mark only ever goes from 0 to 1, so the marks do not depend on which
  // thread sets them first.
  vtkNew<vtkStaticPointLocator> locator;
  // Built over the surface, so the ids it returns index the flags directly, and built before the
  // threads start because they all query it.
  locator->SetDataSet(surface);
  locator->BuildLocator();
  std::unique_ptr<std::atomic<unsigned char>[]> covered(
    new std::atomic<unsigned char>[static_cast<std::size_t>(vertexCount)]);
  for (vtkIdType v = 0; v < vertexCount; ++v)
  {
    // Before C++20 a default-constructed atomic holds no defined value, so each flag is cleared
    // explicitly.
    covered[v].store(0, std::memory_order_relaxed);
  }
  constexpr vtkIdType BlockSize = 4096;
  const vtkIdType pointCount = this->CoveringPoints->GetNumberOfPoints();
  vtkPointSet* covering = this->CoveringPoints;
  const double radius = this->SearchRadius;
  // The block count rounds up: 4097 points give 2 blocks, the second holding only point 4096. No
  // points give 0 blocks and all marks stay 0.
  ParallelFor(static_cast<int>((pointCount + BlockSize - 1) / BlockSize), 0,
    [&](int block)
    {
      // One list per block, because each query writes its result into it and threads must not
      // share it.
      vtkNew<vtkIdList> nearby;
      const vtkIdType end = std::min(pointCount, (block + 1) * BlockSize);
      for (vtkIdType i = block * BlockSize; i < end; ++i)
      {
        double p[3];
        covering->GetPoint(i, p);
        locator->FindPointsWithinRadius(radius, p, nearby);
        for (vtkIdType k = 0; k < nearby->GetNumberOfIds(); ++k)
        {
          // Relaxed order is enough, as no other data is handed over through a flag; the loop
          // below relies on all blocks having finished.
          covered[nearby->GetId(k)].store(1, std::memory_order_relaxed);
        }
      }
    });
  for (vtkIdType v = 0; v < vertexCount; ++v)
  {
    if (covered[v].load(std::memory_order_relaxed) != 0)
    {
      marks->SetValue(v, 1.0);
    }
  }
  output->GetPointData()->SetScalars(marks);
  return 1;
}

void vtkPolyDataMarkCoveredCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "CoveringPoints: " << this->CoveringPoints << '\n';
  os << indent << "SearchRadius: " << this->SearchRadius << '\n';
}

}
