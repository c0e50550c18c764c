#ifndef TESSELA_VTKIMPLICITVOLUMEMOSAIC_H
#define TESSELA_VTKIMPLICITVOLUMEMOSAIC_H

// vtkImplicitVolumeMosaic: one implicit function over several image volumes, each the owner of
// a box. A point takes the value of the volume whose box holds it (boxes are half-open, lower
// faces included, so that a point on a shared face belongs to exactly one volume), interpolated
// trilinearly in that volume; a point that no box holds takes the volume whose box is nearest.
// Points beyond a volume's samples take the value at the nearest sample. A tiled reconstruction
// uses it to follow the field across the seams of its tiles, where each tile owns its core.
//
// The gradient is the analytic gradient of the trilinear interpolation (increasing values). The
// function keeps no scratch state: it may be evaluated from several threads at once.
//
// Properties: none beyond the volumes; OutValue (default 1e6) is the value of a function without
// volumes.

#include <vtkImplicitFunction.h>
#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class vtkImageData;

namespace tessela
{

class vtkImplicitVolumeMosaic : public vtkImplicitFunction
{
public:
  static vtkImplicitVolumeMosaic* New();
  vtkTypeMacro(vtkImplicitVolumeMosaic, vtkImplicitFunction);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Adds a volume (point scalars, one double per sample) that owns the box
  // (xmin, xmax, ymin, ymax, zmin, zmax).
  void AddVolume(vtkImageData* volume, const double ownedBox[6]);
  int GetNumberOfVolumes() const { return static_cast<int>(this->Volumes.size()); }

  vtkSetMacro(OutValue, double);
  vtkGetMacro(OutValue, double);

  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override;
  void EvaluateGradient(double x[3], double gradient[3]) override;

protected:
  vtkImplicitVolumeMosaic() = default;
  ~vtkImplicitVolumeMosaic() override = default;

private:
  vtkImplicitVolumeMosaic(const vtkImplicitVolumeMosaic&) = delete;
  void operator=(const vtkImplicitVolumeMosaic&) = delete;

  // The volume that owns x; -1 without volumes.
  int Owner(const double x[3]) const;
  // Value and gradient of volume `index` at x.
  double Interpolate(int index, const double x[3], double gradient[3]) const;

  struct Piece
  {
    vtkSmartPointer<vtkImageData> Volume;
    std::array<double, 6> Box;
  };
  std::vector<Piece> Volumes;
  double OutValue = 1e6;
};

}

#endif
