#ifndef TESSELA_GRADIENTDIRECTION_H
#define TESSELA_GRADIENTDIRECTION_H

namespace tessela
{

// Which way the gradient that an implicit function reports points. The projections onto the
// zero level step downhill, so they follow a downhill gradient as it is and negate an uphill one.
// The direction cannot be told from the function's type: an implicit volume wrapped in a sum, a
// boolean or a caller's own function reports whatever its parts report, so whoever builds the
// function says which it is.
enum class GradientDirection
{
  // Towards increasing values: the true gradient, as vtkSphere, vtkPlane, vtkBox and other
  // analytic toolkit functions report it.
  Uphill,
  // Towards decreasing values: vtkImplicitVolume, whose image point gradients the toolkit takes
  // as (previous sample - next sample) / (2 spacing), and sums or transforms of such volumes.
  Downhill
};

// "Uphill" or "Downhill".
inline const char* GradientDirectionName(GradientDirection direction)
{
  return direction == GradientDirection::Uphill ? "Uphill" : "Downhill";
}

}

#endif
