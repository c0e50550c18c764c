/*
 * Thins a point cloud by picking input points at even steps along their stored order, with no
 * averaging and no regard to distance. One request first rejects an empty input or a count below
 * 1, then passes a too small input through whole. Otherwise a single loop fills new position,
 * vertex, normal and scalar arrays in step, so entry k of each belongs to the k-th chosen point,
 * and they are attached to the output at the end.
 */
#include "io/vtkPolyDataResamplePoints.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <iostream>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataResamplePoints);

void vtkPolyDataResamplePoints::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfPoints: " << this->NumberOfPoints << "\n";
}

int vtkPolyDataResamplePoints::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkPolyData* output = vtkPolyData::GetData(outputVector, 0);
  const vtkIdType n = input ? input->GetNumberOfPoints() : 0;
  const vtkIdType m = this->NumberOfPoints;
  if (n < 1)
  {
    vtkErrorMacro("No points to resample");
    return 0;
  }
  if (m < 1)
  {
    vtkErrorMacro("NumberOfPoints must be at least 1, not " << m);
    return 0;
  }
  // Equal counts do not take this branch: the stride is then 1, each point is picked once, and the
  // input's cells still give way to vertex cells.
  if (n < m)
  {
    std::cout << "Input points " << n << " you asked for " << m << " input points are copied"
              << std::endl;
    output->DeepCopy(input);
    return 1;
  }

  // Arrays shorter than the point list (a damaged file can give such) are left out rather than
  // read past their end.
  vtkDataArray* inputNormals = input->GetPointData()->GetNormals();
  if (inputNormals &&
      (inputNormals->GetNumberOfTuples() < n || inputNormals->GetNumberOfComponents() != 3))
  {
    inputNormals = nullptr;
  }
  vtkDoubleArray* inputScalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (inputScalars && inputScalars->GetNumberOfTuples() < n)
  {
    inputScalars = nullptr;
  }
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats by default, which would round double coordinates; the type is set
  // before any point is inserted.
  points->SetDataTypeToDouble();
  points->Allocate(m);
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;

  // The position walks with a fractional stride and wraps, so the chosen points spread evenly
  // over the input order however N and M divide.
  const double stride = static_cast<double>(n) / static_cast<double>(m);
  double position = 0.0;
  for (vtkIdType k = 0; k < m; ++k)
  {
    // Truncation picks the point: 7 points thinned to 3 give stride 2.333, positions 0, 2.333 and
    // 4.667, and so points 0, 2 and 4.
    const vtkIdType i = static_cast<vtkIdType>(position);
    const vtkIdType id = points->InsertNextPoint(input->GetPoint(i));
    vertices->InsertNextCell(1, &id);
    if (inputNormals)
    {
      double normal[3];
      inputNormals->GetTuple(i, normal);
      normals->InsertNextTuple(normal);
    }
    if (inputScalars)
    {
      // GetValue takes a flat value index, so only the first component is kept: with 3 components,
      // point 5 reads value 15.
      scalars->InsertNextValue(inputScalars->GetValue(i * inputScalars->GetNumberOfComponents()));
    }
    position += stride;
    // Keeps the index below n even if rounding in the repeated additions carries the position up
    // to n.
    if (position >= static_cast<double>(n))
    {
      position -= static_cast<double>(n);
    }
  }

  output->SetPoints(points);
  output->SetVerts(vertices);
  if (inputNormals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  if (inputScalars)
  {
    output->GetPointData()->SetScalars(scalars);
  }
  return 1;
}

}
