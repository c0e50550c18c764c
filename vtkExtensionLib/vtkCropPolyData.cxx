#include "vtkExtensionLib/vtkCropPolyData.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cmath>
#include <deque>
#include <iostream>

vtkStandardNewMacro(vtkCropPolyData);

namespace
{
constexpr double Uncovered = 0.0;
constexpr double CutAway = 2.0;

bool NearBoxFace(const double p[3], const double bounds[6], double tolerance)
{
  for (int axis = 0; axis < 3; ++axis)
  {
    if (std::fabs(p[axis] - bounds[2 * axis]) < tolerance ||
      std::fabs(p[axis] - bounds[2 * axis + 1]) < tolerance)
    {
      return true;
    }
  }
  return false;
}

// Spreads the cut-away mark from every marked vertex through uncovered vertices.
void FloodFill(vtkPolyData* surface, vtkDoubleArray* marks)
{
  surface->BuildLinks();
  std::deque<vtkIdType> queue;
  for (vtkIdType i = 0; i < marks->GetNumberOfTuples(); ++i)
  {
    if (marks->GetValue(i) == CutAway)
    {
      queue.push_back(i);
    }
  }
  vtkNew<vtkIdList> cells;
  vtkNew<vtkIdList> cellPoints;
  while (!queue.empty())
  {
    const vtkIdType vertex = queue.front();
    queue.pop_front();
    marks->SetValue(vertex, CutAway);
    surface->GetPointCells(vertex, cells);
    for (vtkIdType c = 0; c < cells->GetNumberOfIds(); ++c)
    {
      surface->GetCellPoints(cells->GetId(c), cellPoints);
      for (vtkIdType k = 0; k < cellPoints->GetNumberOfIds(); ++k)
      {
        const vtkIdType neighbour = cellPoints->GetId(k);
        if (marks->GetValue(neighbour) == Uncovered)
        {
          marks->SetValue(neighbour, CutAway);
          queue.push_back(neighbour);
        }
      }
    }
  }
}
}

void vtkCropPolyData::SetBounds(const double bounds[6])
{
  for (int i = 0; i < 6; ++i)
  {
    this->Bounds[i] = bounds[i];
  }
  this->Modified();
}

int vtkCropPolyData::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::cout << "Beginning vtkCropPolyData" << std::endl;
  if (input->GetNumberOfPoints() == 0)
  {
    return 1;
  }
  output->DeepCopy(input);

  vtkDoubleArray* inputMarks = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkDoubleArray* marks = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars());
  if (!inputMarks)
  {
    std::cerr << "No scalars in input" << std::endl;
  }
  else if (!marks)
  {
    std::cerr << "No scalars in output" << std::endl;
  }
  else
  {
    int edgePoints = 0;
    for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    {
      if (inputMarks->GetValue(i) != Uncovered)
      {
        continue;
      }
      double p[3];
      input->GetPoint(i, p);
      if (NearBoxFace(p, this->Bounds, this->Tolerance))
      {
        marks->SetValue(i, CutAway);
        ++edgePoints;
      }
    }
    std::cout << "Found " << edgePoints << " edgepoints" << std::endl;
  }

  if (!marks)
  {
    std::cerr << "No scalars in output" << std::endl;
    return 1;
  }
  FloodFill(output, marks);
  return 1;
}

void vtkCropPolyData::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Bounds: (" << this->Bounds[0] << ", " << this->Bounds[1] << ", "
     << this->Bounds[2] << ", " << this->Bounds[3] << ", " << this->Bounds[4] << ", "
     << this->Bounds[5] << ")\n";
  os << indent << "Tolerance: " << this->Tolerance << '\n';
}
