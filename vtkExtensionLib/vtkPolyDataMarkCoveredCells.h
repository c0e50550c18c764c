#ifndef TESSELA_VTKPOLYDATAMARKCOVEREDCELLS_H
#define TESSELA_VTKPOLYDATAMARKCOVEREDCELLS_H

// vtkPolyDataMarkCoveredCells: marks the vertices of a surface that lie within SearchRadius of
// at least one covering (data) point. The output is a copy of the surface whose point scalars
// are doubles, 1 for covered vertices and 0 for the rest. A surface without points or a filter
// without covering points gives an empty output.
//
// Properties:
//   CoveringPoints  the data points; held by plain pointer, the caller keeps them alive.
//   SearchRadius    coverage radius in world units, default 1.0.

#include <vtkPolyDataAlgorithm.h>

class vtkPointSet;

namespace tessela
{

class vtkPolyDataMarkCoveredCells : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataMarkCoveredCells* New();
  vtkTypeMacro(vtkPolyDataMarkCoveredCells, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetCoveringPoints(vtkPointSet* points);
  virtual vtkPointSet* GetCoveringPoints() { return this->CoveringPoints; }

  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(SearchRadius, double);

  vtkPolyDataMarkCoveredCells(const vtkPolyDataMarkCoveredCells&) = delete;
  void operator=(const vtkPolyDataMarkCoveredCells&) = delete;

protected:
  vtkPolyDataMarkCoveredCells() = default;
  ~vtkPolyDataMarkCoveredCells() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkPointSet* CoveringPoints = nullptr;
  double SearchRadius = 1.0;
};

}

#endif
