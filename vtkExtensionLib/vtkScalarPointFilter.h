#ifndef TESSELA_VTKSCALARPOINTFILTER_H
#define TESSELA_VTKSCALARPOINTFILTER_H

// vtkScalarPointFilter: keeps the points whose double point scalar lies within Tolerance
// (strictly) of one of ScalarValues. The output is a point cloud with one vertex cell per kept
// point, the kept scalars and, when the input has point normals, their normals ("Normals").
//
// Properties:
//   ScalarValues  the wanted values, set as a whole; default empty (no point kept).
//   Tolerance     match distance, default 0.0001.

#include <vtkPolyDataAlgorithm.h>

#include <vector>

namespace tessela
{

class vtkScalarPointFilter : public vtkPolyDataAlgorithm
{
public:
  static vtkScalarPointFilter* New();
  vtkTypeMacro(vtkScalarPointFilter, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetScalarValues(const std::vector<double>& values);
  const std::vector<double>& GetScalarValues() const { return this->ScalarValues; }

  vtkSetMacro(Tolerance, double);
  vtkGetMacro(Tolerance, double);

  vtkScalarPointFilter(const vtkScalarPointFilter&) = delete;
  void operator=(const vtkScalarPointFilter&) = delete;

protected:
  vtkScalarPointFilter() = default;
  ~vtkScalarPointFilter() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  std::vector<double> ScalarValues;
  double Tolerance = 0.0001;
};

}

#endif
