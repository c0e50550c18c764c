/*
 * Lets a vnl minimiser evaluate the energy picked at construction: each call passes the vector's
 * own storage or the vector itself to Computer, whose size checks decide whether it is evaluated.
 */
#include "vtkExtensionLib/CMRFCostFunction.h"

namespace tessela
{

// The base class gets the number of unknowns, so 4 x 3 x 2 voxels give 24; it must fit an int.
CMRFCostFunction::CMRFCostFunction(const int dimensions[3],
  const double* data,
  const double* weights,
  double beta,
  EnergyType minimised)
  : vnl_cost_function(static_cast<int>(
      static_cast<CMRFEnergy::VoxelId>(dimensions[0]) * dimensions[1] * dimensions[2])),
    Computer(dimensions, data, weights, beta), Minimised(minimised)
{
}

CMRFCostFunction::~CMRFCostFunction() = default;

double CMRFCostFunction::f(const vnl_vector<double>& x)
{
  const auto length = static_cast<CMRFEnergy::VoxelId>(x.size());
  if (this->Minimised == EnergyType::Membrane)
  {
    return this->Computer.MembraneEnergy(x.data_block(), length);
  }
  return this->Computer.SplineEnergy(x.data_block(), length);
}

void CMRFCostFunction::gradf(const vnl_vector<double>& x, vnl_vector<double>& gradient)
{
  if (this->Minimised == EnergyType::Membrane)
  {
    this->Computer.MembraneGradient(x, gradient);
  }
  else
  {
    this->Computer.SplineGradient(x, gradient);
  }
}

}
