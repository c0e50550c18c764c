/*
 * Selects points by comparing their scalars with a list of wanted values and rebuilds the matches
 * as a new cloud. Position, vertex, scalar and optional normal are appended in the same loop pass,
 * so entry k of each belongs to output point k. Input cells and other arrays are not copied.
 */
#include "vtkExtensionLib/vtkScalarPointFilter.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <iostream>

namespace tessela
{

vtkStandardNewMacro(vtkScalarPointFilter);

void vtkScalarPointFilter::SetScalarValues(const std::vector<double>& values)
{
  // An equal list leaves the modification time alone, so the pipeline does not rerun for it.
  if (values != this->ScalarValues)
  {
    this->ScalarValues = values;
    this->Modified();
  }
}

int vtkScalarPointFilter::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  // The cast gives null both for absent scalars and for another type such as float.
  vtkDoubleArray* scalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (!scalars)
  {
    std::cerr << "vtkScalarPointFilter: No scalars in input data" << std::endl;
    return 0;
  }
  vtkDataArray* inputNormals = input->GetPointData()->GetNormals();

  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> keptScalars;
  vtkSmartPointer<vtkDoubleArray> normals;
  if (inputNormals)
  {
    normals = vtkSmartPointer<vtkDoubleArray>::New();
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
  }

  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    const double s = scalars->GetValue(i);
    bool matches = false;
    for (const double v : this->ScalarValues)
    {
      // With the default tolerance, a wanted 2 matches 2.00005 but not 2.001. A tolerance of 0
      // matches nothing, not even equal values.
      if (std::fabs(s - v) < this->Tolerance)
      {
        matches = true;
        break;
      }
    }
    if (!matches)
    {
      continue;
    }
    const vtkIdType id = points->InsertNextPoint(input->GetPoint(i));
    // The cell uses the new id, not i: if input point 5 is the first kept, its id is 0.
    vertices->InsertNextCell(1, &id);
    keptScalars->InsertNextValue(s);
    if (normals)
    {
      normals->InsertNextTuple(inputNormals->GetTuple3(i));
    }
  }

  output->SetPoints(points);
  output->SetVerts(vertices);
  output->GetPointData()->SetScalars(keptScalars);
  if (normals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  return 1;
}

void vtkScalarPointFilter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ScalarValues:";
  for (const double v : this->ScalarValues)
  {
    os << ' ' << v;
  }
  os << '\n' << indent << "Tolerance: " << this->Tolerance << '\n';
}

}
