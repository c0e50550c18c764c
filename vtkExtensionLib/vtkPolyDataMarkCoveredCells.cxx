#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <iostream>

vtkStandardNewMacro(vtkPolyDataMarkCoveredCells);

void vtkPolyDataMarkCoveredCells::SetCoveringPoints(vtkPointSet* points)
{
  if (points != this->CoveringPoints)
  {
    this->CoveringPoints = points;
    this->Modified();
  }
}

int vtkPolyDataMarkCoveredCells::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* surface = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::cout << "Beginning vtkPolyDataMarkCoveredCells" << std::endl;
  if (surface->GetNumberOfPoints() == 0 || !this->CoveringPoints)
  {
    return 1;
  }

  output->DeepCopy(surface);
  const vtkIdType vertexCount = surface->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> marks;
  marks->SetNumberOfComponents(1);
  marks->SetNumberOfTuples(vertexCount);
  marks->FillValue(0.0);

  // Each data point marks the surface vertices around it.
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(surface);
  locator->BuildLocator();
  vtkNew<vtkIdList> nearby;
  for (vtkIdType i = 0; i < this->CoveringPoints->GetNumberOfPoints(); ++i)
  {
    double p[3];
    this->CoveringPoints->GetPoint(i, p);
    locator->FindPointsWithinRadius(this->SearchRadius, p, nearby);
    for (vtkIdType k = 0; k < nearby->GetNumberOfIds(); ++k)
    {
      marks->SetValue(nearby->GetId(k), 1.0);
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
