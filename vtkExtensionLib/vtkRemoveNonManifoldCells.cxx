/*
 * Sorts the triangles of a mesh in one pass: the cell links give the other cells on each edge, and
 * a triangle is copied only if no edge has two or more of them. The test always reads the input
 * mesh, so dropping one triangle does not rescue the others on the same edge. Point and cell
 * attributes are not passed on.
 */
#include "vtkExtensionLib/vtkRemoveNonManifoldCells.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <iostream>

namespace tessela
{

vtkStandardNewMacro(vtkRemoveNonManifoldCells);

namespace
{
// A triangle stays when each of its edges is shared with at most one other cell.
bool HasNonManifoldEdge(vtkPolyData* input,
  vtkIdType cellId,
  const vtkIdType* ids,
  vtkIdList* neighbours)
{
  for (int edge = 0; edge < 3; ++edge)
  {
    // The remainder closes the loop: ids 7, 8, 9 give edges 7-8, 8-9 and 9-7. The cell itself is
    // not listed, so two neighbours mean three cells on the edge.
    input->GetCellEdgeNeighbors(cellId, ids[edge], ids[(edge + 1) % 3], neighbours);
    if (neighbours->GetNumberOfIds() > 1)
    {
      return true;
    }
  }
  return false;
}
}

int vtkRemoveNonManifoldCells::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  output->Initialize();
  if (!input || input->GetNumberOfPoints() < 1)
  {
    return 1;
  }

  // The cell links are built on a shallow copy so that the caller's data is left as it was.
  vtkNew<vtkPolyData> linked;
  linked->ShallowCopy(input);
  // The edge neighbour query reads these links, so they must exist before the loop.
  linked->BuildLinks();
  vtkNew<vtkPoints> points;
  points->DeepCopy(input->GetPoints());
  vtkNew<vtkCellArray> triangles;
  vtkNew<vtkIdList> cellPoints;
  vtkNew<vtkIdList> neighbours;
  vtkIdType removed = 0;
  const vtkIdType numberOfCells = linked->GetNumberOfCells();
  for (vtkIdType cellId = 0; cellId < numberOfCells; ++cellId)
  {
    if (linked->GetCellType(cellId) != VTK_TRIANGLE)
    {
      // The output is still empty here, so triangles gathered so far are discarded.
      vtkErrorMacro("Only handles triangles");
      return 0;
    }
    linked->GetCellPoints(cellId, cellPoints);
    const vtkIdType* ids = cellPoints->GetPointer(0);
    if (HasNonManifoldEdge(linked, cellId, ids, neighbours))
    {
      ++removed;
      continue;
    }
    triangles->InsertNextCell(3, ids);
  }

  output->SetPoints(points);
  output->SetPolys(triangles);
  std::cout << "Found and removed " << removed << " triangles with non-manifold edges" << std::endl;
  return 1;
}

void vtkRemoveNonManifoldCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

}
