#ifndef TESSELA_VTKPOLYDATADIFFERENCE_H
#define TESSELA_VTKPOLYDATADIFFERENCE_H

// vtkPolyDataDifference: for every point of input 0, its distance to the reference data set on
// input 1 (set with SetInputData(1, reference)). The reference is a triangle surface, whose
// closest points are found by a cell locator, or a point cloud with vertex cells, where the
// distance is the distance to the nearest point. The output is input 0 with the distances as
// one-component double point scalars. A missing or empty reference fails the request.

#include <vtkPolyDataAlgorithm.h>

namespace tessela
{

class vtkPolyDataDifference : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataDifference* New();
  vtkTypeMacro(vtkPolyDataDifference, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkPolyDataDifference(const vtkPolyDataDifference&) = delete;
  void operator=(const vtkPolyDataDifference&) = delete;

protected:
  vtkPolyDataDifference();
  ~vtkPolyDataDifference() override = default;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
};

}

#endif
