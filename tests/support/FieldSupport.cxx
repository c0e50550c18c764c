/*
 * Samples a closed-form function at every point of a double image; the sphere distance is one such
 * function, passed in as a lambda. Allocation and traversal live in the generic sampler alone.
 */
#include "FieldSupport.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <cmath>

namespace tessela
{

namespace TestSupport
{
vtkSmartPointer<vtkImageData> MakeSampledField(const int dimensions[3],
  const double origin[3],
  double spacing,
  const std::function<double(const double x[3])>& value)
{
  auto field = vtkSmartPointer<vtkImageData>::New();
  field->SetDimensions(dimensions[0], dimensions[1], dimensions[2]);
  field->SetOrigin(origin[0], origin[1], origin[2]);
  field->SetSpacing(spacing, spacing, spacing);
  field->AllocateScalars(VTK_DOUBLE, 1);
  auto* values = vtkDoubleArray::SafeDownCast(field->GetPointData()->GetScalars());
  // The running index relies on VTK's point order, x fastest and z slowest: with 4 x 3 x 2
  // samples, (i, j, k) = (1, 2, 1) gets 1 + 4 * 2 + 12 * 1 = 21.
  vtkIdType index = 0;
  for (int k = 0; k < dimensions[2]; ++k)
  {
    for (int j = 0; j < dimensions[1]; ++j)
    {
      for (int i = 0; i < dimensions[0]; ++i)
      {
        const double x[3] = { origin[0] + spacing * i, origin[1] + spacing * j,
          origin[2] + spacing * k };
        values->SetValue(index++, value(x));
      }
    }
  }
  return field;
}

vtkSmartPointer<vtkImageData> MakeSphereDistanceField(const int dimensions[3],
  const double origin[3],
  double spacing,
  const double center[3],
  double radius)
{
  // Capturing by reference suffices because the lambda is called only before MakeSampledField
  // returns.
  return MakeSampledField(dimensions, origin, spacing,
    [&](const double x[3])
    {
      return std::sqrt((x[0] - center[0]) * (x[0] - center[0]) +
                       (x[1] - center[1]) * (x[1] - center[1]) +
                       (x[2] - center[2]) * (x[2] - center[2])) -
             radius;
    });
}
}

}
