#ifndef TESSELA_CMRFCOSTFUNCTION_H
#define TESSELA_CMRFCOSTFUNCTION_H

// CMRFCostFunction: adapts one of the MRF energies of CMRFEnergy to vnl's minimisers, so that a
// distance field (one unknown per voxel) can be minimised by vnl_conjugate_gradient. The cost is
// the energy chosen at construction: the membrane energy with its analytic gradient, or the
// spline energy with its local forward-difference gradient. The inherited compute() calls f()
// and then gradf().
//
// Properties:
// - Computer: the energy over the grid, data, weights and global weight.
// - Minimised: which energy is the cost. Set at construction.

#include "vtkExtensionLib/CMRFEnergy.h"

#include <vnl/vnl_cost_function.h>
#include <vnl/vnl_vector.h>

namespace tessela
{

class CMRFCostFunction : public vnl_cost_function
{
public:
  enum class EnergyType
  {
    Membrane,
    Spline,
  };

  // The grid and the data term's arrays (data, and weights or null), as for CMRFEnergy.
  CMRFCostFunction(const int dimensions[3],
    const double* data,
    const double* weights,
    double beta,
    EnergyType minimised);
  ~CMRFCostFunction() override;
  CMRFCostFunction(const CMRFCostFunction&) = delete;
  CMRFCostFunction& operator=(const CMRFCostFunction&) = delete;

  double f(const vnl_vector<double>& x) override;
  using vnl_cost_function::gradf;
  void gradf(const vnl_vector<double>& x, vnl_vector<double>& gradient) override;

  CMRFEnergy Computer;
  const EnergyType Minimised;
};

}

#endif
