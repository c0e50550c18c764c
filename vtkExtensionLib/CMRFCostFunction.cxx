#include "vtkExtensionLib/CMRFCostFunction.h"

namespace tessela
{

CMRFCostFunction::CMRFCostFunction(int numberOfUnknowns,
  const int dimensions[3],
  vtkDoubleArray* data,
  vtkDoubleArray* weights,
  double beta,
  int priorType)
  : vnl_cost_function(numberOfUnknowns)
  , Computer(dimensions, data, weights, beta)
  , PriorType(priorType)
{
}

CMRFCostFunction::~CMRFCostFunction() = default;

double CMRFCostFunction::f(const vnl_vector<double>& x)
{
  if (this->PriorType == MembranePrior)
  {
    return this->Computer.MembraneEnergy(x);
  }
  return this->Computer.SplineEnergy(x);
}

void CMRFCostFunction::gradf(const vnl_vector<double>& x, vnl_vector<double>& gradient)
{
  if (this->PriorType == MembranePrior)
  {
    this->Computer.MembraneGradient(x, gradient);
  }
  else
  {
    this->Computer.SplineGradient(x, gradient);
  }
}

}
