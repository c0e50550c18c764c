#ifndef TESSELA_VTKCROPPOLYDATA_H
#define TESSELA_VTKCROPPOLYDATA_H

// vtkCropPolyData: on a surface whose double point scalars mark vertices covered by data (1) or
// not (0), marks with 2 every uncovered vertex that lies within Tolerance of a face of Bounds and
// every uncovered vertex connected to one through uncovered vertices (a breadth-first flood
// fill over the cells). Covered vertices stop the fill; uncovered regions that never reach the
// box keep 0. A scalar clip at 1.5 then cuts away what no data supports.
//
// Properties:
//   Bounds     the box (xmin, xmax, ymin, ymax, zmin, zmax) whose faces are the boundary.
//   Tolerance  distance from a face below which a vertex is on the boundary, default 1e-6.
//   MaxHoleDepth  when positive, an uncovered region that does not reach the box is kept (as a
//              closed hole in the data) only while every vertex of it lies within this distance
//              of the covered vertices, measured along the surface edges; a deeper region (the
//              unseen back of an object seen from one side, a bubble away from the data) is
//              surface nobody scanned and is marked 2 as well. Model units; 0 keeps every region
//              that does not reach the box.

#include <vtkPolyDataAlgorithm.h>

namespace tessela
{

class vtkCropPolyData : public vtkPolyDataAlgorithm
{
public:
  static vtkCropPolyData* New();
  vtkTypeMacro(vtkCropPolyData, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetBounds(const double bounds[6]);
  const double* GetBounds() const { return this->Bounds; }

  vtkSetMacro(Tolerance, double);
  double GetTolerance() const { return this->Tolerance; }
  vtkSetMacro(MaxHoleDepth, double);
  vtkGetMacro(MaxHoleDepth, double);

  vtkCropPolyData(const vtkCropPolyData&) = delete;
  void operator=(const vtkCropPolyData&) = delete;

protected:
  vtkCropPolyData() = default;
  ~vtkCropPolyData() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double Bounds[6] = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
  double Tolerance = 1e-6;
  double MaxHoleDepth = 0.0;
};

}

#endif
