#ifndef TESSELA_CCONJUGATEGRADIENTOPTIMISER_H
#define TESSELA_CCONJUGATEGRADIENTOPTIMISER_H

// CConjugateGradientOptimiser: minimises the energy of the prior with vnl's conjugate gradients
// (vnl_conjugate_gradient over a CMRFCostFunction): the membrane energy for the membrane prior,
// the spline energy for the spline prior. The uniform-gradient prior is defined only by its voxel
// rule, with no energy to differentiate, so Accepts refuses it rather than minimise another
// energy in its place.
//
// Settings of the minimiser: x tolerance 1e-5, at most 1000 function evaluations, function
// epsilon 1e-8, and the f and g tolerances of the Tolerance property. Progress and vnl's own
// summary of the outcome go to standard output.
//
// Properties:
// - Tolerance: function and gradient tolerance of the minimiser. Set at construction.

#include "vtkExtensionLib/CMRFOptimiser.h"

namespace tessela
{

class CConjugateGradientOptimiser : public CMRFOptimiser
{
public:
  static constexpr double XTolerance = 1e-5;
  static constexpr int MaxFunctionEvaluations = 1000;
  static constexpr double FunctionEpsilon = 1e-8;

  explicit CConjugateGradientOptimiser(double tolerance);

  bool Accepts(const Problem& problem, std::string& why) const override;
  void Minimise(const Problem& problem, double* field) override;

private:
  double Tolerance;
};

}

#endif
