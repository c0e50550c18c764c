#ifndef TESSELA_FIELDSUPPORT_H
#define TESSELA_FIELDSUPPORT_H

// Fixtures for distance-field tests: images sampled from closed-form functions, so that a field's
// values and zero crossings are known exactly.

#include <vtkSmartPointer.h>

#include <functional>

class vtkImageData;

namespace tessela
{

namespace TestSupport
{
// A double image of the given sample counts, origin and isotropic spacing whose sample at
// position x holds value(x).
vtkSmartPointer<vtkImageData> MakeSampledField(const int dimensions[3],
  const double origin[3],
  double spacing,
  const std::function<double(const double x[3])>& value);

// The signed distance to a sphere, |x - center| - radius: negative inside, positive outside.
vtkSmartPointer<vtkImageData> MakeSphereDistanceField(const int dimensions[3],
  const double origin[3],
  double spacing,
  const double center[3],
  double radius);
}

}

#endif
