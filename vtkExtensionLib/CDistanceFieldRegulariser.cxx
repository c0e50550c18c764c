/*
 * Holds pointers to the caller's data and weights together with the settings, and runs a chosen
 * optimiser over a field in place. The setters only store what they are given, so all checking
 * waits until Run, which calls CheckInputs first and then lets the optimiser refuse the problem.
 * Only after both pass are the new voxel rules kept and the field handed to the optimiser. The
 * result getters forward to the optimiser or to the kept rules, and fall back to zero or an empty
 * vector when there is none.
 */
#include "vtkExtensionLib/CDistanceFieldRegulariser.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>

namespace tessela
{

namespace
{
// The getters return references, so their empty results need objects that outlive the call.
const std::vector<CMRFVoxelRules::VoxelIndex> NoVisits;
const std::vector<double> NoKernel;
const std::vector<CMRFVoxelRules::SplineCoefficient> NoCoefficients;
}

CDistanceFieldRegulariser::CDistanceFieldRegulariser() = default;

CDistanceFieldRegulariser::~CDistanceFieldRegulariser() = default;

void CDistanceFieldRegulariser::SetGrid(const int dimensions[3], double spacing)
{
  for (int axis = 0; axis < 3; ++axis)
  {
    this->Dimensions[axis] = dimensions[axis];
  }
  this->Spacing = spacing;
}

void CDistanceFieldRegulariser::SetData(const double* values, std::size_t count)
{
  this->Data = values;
  this->DataCount = count;
}

void CDistanceFieldRegulariser::SetWeights(const double* weights, std::size_t count)
{
  this->Weights = weights;
  this->WeightCount = count;
}

void CDistanceFieldRegulariser::SetOptimiser(std::unique_ptr<CMRFOptimiser> optimiser)
{
  this->Optimiser = std::move(optimiser);
}

std::string CDistanceFieldRegulariser::CheckInputs(const double* field) const
{
  std::ostringstream message;
  const int* dims = this->Dimensions;
  if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
  {
    message << "Distance field grid of " << dims[0] << " x " << dims[1] << " x " << dims[2]
            << " voxels is empty";
    return message.str();
  }
  // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false. Infinity
  // passes that test and needs the second one.
  if (!(this->Spacing > 0.0) || !std::isfinite(this->Spacing))
  {
    message << "Distance field grid spacing " << this->Spacing << " is not a positive length";
    return message.str();
  }
  // The cast on the first factor makes the whole product std::size_t. With a 64-bit size, 2048 x
  // 2048 x 2048 gives 8589934592, which would overflow int.
  const std::size_t n = static_cast<std::size_t>(dims[0]) * dims[1] * dims[2];
  if (!this->Data || this->DataCount != n)
  {
    message << "Distance field has " << (this->Data ? this->DataCount : 0)
            << " values for a grid of " << n << " voxels";
    return message.str();
  }
  if (!field)
  {
    return "No field to regularise";
  }
  for (std::size_t v = 0; v < n; ++v)
  {
    if (!std::isfinite(this->Data[v]))
    {
      message << "Distance field holds a value that is not finite at voxel " << v;
      return message.str();
    }
  }
  if (this->Weights && this->WeightCount != n)
  {
    return "Local weights do not have one value per voxel of the distance field";
  }
  if (!this->Optimiser)
  {
    return "No optimiser chosen for the regularisation";
  }
  return std::string();
}

bool CDistanceFieldRegulariser::Run(double* field)
{
  this->ErrorMessage = this->CheckInputs(field);
  if (!this->ErrorMessage.empty())
  {
    return false;
  }
  // Held locally until the optimiser accepts the problem, so a refusal leaves the rules of the
  // previous run in place for the kernel getters.
  auto rules = std::make_unique<CMRFVoxelRules>(
    this->Dimensions, this->Spacing, this->Data, this->Weights, this->GlobalBeta, this->PriorType);
  CMRFOptimiser::Problem problem;
  problem.Rules = rules.get();
  problem.MaxIterations = this->MaxIterations;
  problem.RMSThreshold = this->RMSThreshold;
  problem.Banded = this->Banded;
  if (!this->Optimiser->Accepts(problem, this->ErrorMessage))
  {
    return false;
  }
  // The move hands over ownership without relocating the object, so the raw pointer in
  // problem.Rules stays valid for the calls below.
  this->Rules = std::move(rules);

  // Has to come before Minimise, since the ICM sweeps walk the stored visit order.
  this->Optimiser->PrepareVisits(problem);
  std::cout << "Found " << this->Rules->GetSplineCoefficients().size() << " coefficients"
            << std::endl;
  if (this->Weights)
  {
    std::cout << "Filtering volume using local weights";
  }
  else
  {
    std::cout << "Filtering volume using a global weight of " << this->GlobalBeta;
  }
  std::cout << std::endl;

  this->Optimiser->Minimise(problem, field);
  std::cout << std::endl;
  return true;
}

double CDistanceFieldRegulariser::GetFinalSplineEnergy() const
{
  return this->Optimiser ? this->Optimiser->GetFinalSplineEnergy() : 0.0;
}

int CDistanceFieldRegulariser::GetSweepsRun() const
{
  return this->Optimiser ? this->Optimiser->GetSweepsRun() : 0;
}

const std::vector<CDistanceFieldRegulariser::VoxelIndex>& CDistanceFieldRegulariser::GetVisitOrder()
  const
{
  return this->Optimiser ? this->Optimiser->GetVisitOrder() : NoVisits;
}

const std::vector<double>& CDistanceFieldRegulariser::GetSplineKernel() const
{
  return this->Rules ? this->Rules->GetSplineKernel() : NoKernel;
}

const std::vector<CDistanceFieldRegulariser::SplineCoefficient>&
CDistanceFieldRegulariser::GetSplineCoefficients() const
{
  return this->Rules ? this->Rules->GetSplineCoefficients() : NoCoefficients;
}

}
