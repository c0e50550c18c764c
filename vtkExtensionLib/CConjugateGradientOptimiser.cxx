/*
 * Runs vnl's conjugate gradients on a copy of the field and writes the outcome back, reporting
 * energies before and after. Accepts has to be consulted before Minimise, which does not check the
 * prior itself.
 */
#include "vtkExtensionLib/CConjugateGradientOptimiser.h"

#include "vtkExtensionLib/CMRFCostFunction.h"

#include <vnl/algo/vnl_conjugate_gradient.h>
#include <vnl/vnl_vector.h>

#include <algorithm>
#include <iostream>

namespace tessela
{

CConjugateGradientOptimiser::CConjugateGradientOptimiser(double tolerance) : Tolerance(tolerance) {}

bool CConjugateGradientOptimiser::Accepts(const Problem& problem, std::string& why) const
{
  if (problem.Rules->GetPrior() == Prior::UniformGradient)
  {
    why = "Conjugate gradients cannot minimise the uniform gradient prior, which has no energy "
          "to differentiate; use ICM for it";
    return false;
  }
  return true;
}

void CConjugateGradientOptimiser::Minimise(const Problem& problem, double* field)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  std::cout << "Starting Conjugate Gradient optimisation" << std::endl;
  ReportStartingEnergies(problem, field);

  // Every prior but the membrane takes the spline energy, so this choice relies on Accepts having
  // turned the uniform gradient away.
  const CMRFCostFunction::EnergyType minimised = rules.GetPrior() == Prior::Membrane
                                                   ? CMRFCostFunction::EnergyType::Membrane
                                                   : CMRFCostFunction::EnergyType::Spline;
  CMRFCostFunction cost(
    rules.GetDimensions(), rules.GetData(), rules.GetWeights(), rules.GetBeta(), minimised);
  const auto n = static_cast<std::size_t>(rules.GetNumberOfVoxels());
  // Copies n doubles, so field must hold one per voxel and keeps its starting values until the
  // copy back.
  vnl_vector<double> x(field, n);

  vnl_conjugate_gradient minimiser(cost);
  minimiser.set_x_tolerance(XTolerance);
  minimiser.set_max_function_evals(MaxFunctionEvaluations);
  minimiser.set_f_tolerance(this->Tolerance);
  minimiser.set_g_tolerance(this->Tolerance);
  minimiser.set_epsilon_function(FunctionEpsilon);
  minimiser.minimize(x);
  std::cout << std::endl;
  minimiser.diagnose_outcome(std::cout);

  // x is wherever the minimiser stopped, by convergence or at the evaluation limit, and is taken
  // either way.
  std::copy(x.begin(), x.end(), field);
  this->SweepsRun = 0;
  this->ReportFinalEnergies(problem, field);
}

}
