/*
 * Measures how far each point of one poly data lies from a reference and stores the result as
 * point scalars. The port setup lets a request through without a reference, so RequestData checks
 * for one before doing any work. It then shares the input's structure and attributes with the
 * output and has ComputeDistances fill one value per input point. That helper picks the locator by
 * the kinds of cells in the reference.
 */
#include "vtkExtensionLib/vtkPolyDataDifference.h"

#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStaticCellLocator.h>
#include <vtkStaticPointLocator.h>

#include <cmath>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataDifference);

vtkPolyDataDifference::vtkPolyDataDifference()
{
  this->SetNumberOfInputPorts(2);
}

int vtkPolyDataDifference::FillInputPortInformation(int port, vtkInformation* info)
{
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkPolyData");
  // Port 1 is optional for the pipeline, so an unconnected reference still reaches RequestData,
  // which reports the error itself.
  if (port == 1)
  {
    info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  }
  return 1;
}

namespace
{
// A reference without lines or polygons is a point cloud: its nearest point is its closest
// "cell", and a point locator finds it far faster than a cell locator over vertex cells.
bool IsPointCloud(vtkPolyData* reference)
{
  // Strips count as surface too; vertex cells are not tested, so a reference mixing vertices and
  // polygons takes the cell locator.
  return reference->GetNumberOfPolys() == 0 && reference->GetNumberOfLines() == 0 &&
         reference->GetNumberOfStrips() == 0;
}

void ComputeDistances(vtkPolyData* points, vtkPolyData* reference, vtkDoubleArray* distances)
{
  const vtkIdType count = points->GetNumberOfPoints();
  distances->SetNumberOfTuples(count);
  if (IsPointCloud(reference))
  {
    vtkNew<vtkStaticPointLocator> locator;
    locator->SetDataSet(reference);
    locator->BuildLocator();
    for (vtkIdType i = 0; i < count; ++i)
    {
      double p[3];
      points->GetPoint(i, p);
      double q[3];
      // The id returned is used unchecked, which relies on RequestData having refused a reference
      // without points.
      reference->GetPoint(locator->FindClosestPoint(p), q);
      // Tuple i belongs to input point i. For p = (1, 2, 2) and nearest point (0, 0, 0), the
      // squared distance is 9 and 3 is stored.
      distances->SetValue(i, std::sqrt(vtkMath::Distance2BetweenPoints(p, q)));
    }
    return;
  }
  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(reference);
  locator->BuildLocator();
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    double closest[3];
    vtkIdType cellId = -1;
    int subId = 0;
    double distance2 = 0.0;
    // The locator reports the squared distance, hence the root below; the closest position and the
    // cell ids are not used further.
    locator->FindClosestPoint(p, closest, cellId, subId, distance2);
    distances->SetValue(i, std::sqrt(distance2));
  }
}
}

int vtkPolyDataDifference::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* reference = vtkPolyData::GetData(inputVector[1]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);

  if (!reference || reference->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("No reference data set on input 1");
    return 0;
  }
  output->CopyStructure(input);
  output->GetPointData()->PassData(input->GetPointData());
  output->GetCellData()->PassData(input->GetCellData());

  vtkNew<vtkDoubleArray> distances;
  distances->SetNumberOfComponents(1);
  ComputeDistances(input, reference, distances);
  // Set after PassData, so that the distances and not the input's own scalars end up as the active
  // ones.
  output->GetPointData()->SetScalars(distances);
  return 1;
}

void vtkPolyDataDifference::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

}
