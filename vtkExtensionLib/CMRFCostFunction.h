#ifndef TESSELA_CMRFCOSTFUNCTION_H
#define TESSELA_CMRFCOSTFUNCTION_H

// CMRFCostFunction: adapts the MRF energies of CMRFEnergyComputer to vnl's minimisers, so that a
// distance field (one unknown per voxel) can be minimised by vnl_conjugate_gradient. With
// PriorType 1 the cost is the membrane energy and its analytic gradient; with any other value it
// is the spline energy and its local forward-difference gradient. The inherited compute() calls
// f() and then gradf().
//
// Properties:
// - Computer: the energy computer over the grid, data, weights and global weight.
// - PriorType: 1 membrane, otherwise spline. Set at construction.

#include "vtkExtensionLib/CMRFEnergyComputer.h"

#include <vnl/vnl_cost_function.h>
#include <vnl/vnl_vector.h>

class vtkDoubleArray;

namespace tessela
{

class CMRFCostFunction : public vnl_cost_function
{
public:
  static constexpr int MembranePrior = 1;

  CMRFCostFunction(int numberOfUnknowns,
    const int dimensions[3],
    vtkDoubleArray* data,
    vtkDoubleArray* weights,
    double beta,
    int priorType);
  ~CMRFCostFunction() override;
  CMRFCostFunction(const CMRFCostFunction&) = delete;
  CMRFCostFunction& operator=(const CMRFCostFunction&) = delete;

  double f(const vnl_vector<double>& x) override;
  using vnl_cost_function::gradf;
  void gradf(const vnl_vector<double>& x, vnl_vector<double>& gradient) override;

  CMRFEnergyComputer Computer;
  int PriorType;
};

}

#endif
