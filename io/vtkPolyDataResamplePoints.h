#ifndef TESSELA_VTKPOLYDATARESAMPLEPOINTS_H
#define TESSELA_VTKPOLYDATARESAMPLEPOINTS_H

// vtkPolyDataResamplePoints: thins a cloud to NumberOfPoints points by stepping through the
// input with the fractional stride N / NumberOfPoints and taking the point at the truncated
// position each time. The output holds the chosen points with one vertex cell each, their
// normals (as a 3-component double array "Normals") when the input has point normals, and their
// scalars when the input's point scalars are a double array; other arrays are dropped. So 10
// points thinned to 4 keep points 0, 2, 5 and 7.
//
// An input with fewer points than asked for is copied whole (cells and arrays included) with a
// note on standard output. An empty input, or a NumberOfPoints below 1, fails the request with a
// toolkit error and an empty output.
//
// Properties:
//   NumberOfPoints  number of points wanted in the output; default 1000000.

#include <vtkPolyDataAlgorithm.h>

namespace tessela
{

class vtkPolyDataResamplePoints : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataResamplePoints* New();
  vtkTypeMacro(vtkPolyDataResamplePoints, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetMacro(NumberOfPoints, int);
  vtkGetMacro(NumberOfPoints, int);

  vtkPolyDataResamplePoints(const vtkPolyDataResamplePoints&) = delete;
  void operator=(const vtkPolyDataResamplePoints&) = delete;

protected:
  vtkPolyDataResamplePoints() = default;
  ~vtkPolyDataResamplePoints() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfPoints = 1000000;
};

}

#endif
