/*
 * Prepares the shuffled list of voxels for sequential sweeps and prints the energies of a field
 * before and after a run. PrepareVisits reads the grid, data and spacing from the problem's rules
 * and replaces VisitOrder with either the band or the whole grid. The two report methods evaluate
 * the field through a temporary CMRFEnergy built from the same rules, so they leave the field as
 * it is. The final report also stores the spline energy, which stays readable after the run.
 */
#include "vtkExtensionLib/CMRFOptimiser.h"

#include "vtkExtensionLib/CMRFEnergy.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>

namespace tessela
{

namespace
{
// The integer part of a uniform number in [0, n), from one 32-bit draw.
std::size_t UniformIndex(std::mt19937& generator, std::size_t n)
{
  // Multiplying and keeping the high 32 bits scales the draw to the range: a draw of 2^31 with n =
  // 10 gives 5. The 64-bit product cannot overflow while n is at most 2^32. Unlike
  // std::uniform_int_distribution, whose algorithm differs between standard libraries, this gives
  // the same index everywhere.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(generator()) * n) >> 32);
}

// Both energies of field (membrane first), printed by the energy as "\rTotal energy ...".
void ComputeEnergies(const CMRFOptimiser::Problem& problem,
  const double* field,
  double& membrane,
  double& spline)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  CMRFEnergy energy(rules.GetDimensions(), rules.GetData(), rules.GetWeights(), rules.GetBeta());
  membrane = 0.0;
  spline = 0.0;
  energy.MembraneAndSplineEnergy(field, rules.GetNumberOfVoxels(), membrane, spline);
}
}

CMRFOptimiser::~CMRFOptimiser() = default;

bool CMRFOptimiser::Accepts(const Problem&, std::string&) const
{
  return true;
}

void CMRFOptimiser::PrepareVisits(const Problem& problem)
{
  const CMRFVoxelRules& rules = *problem.Rules;
  const int nx = rules.GetDimensions()[0];
  const int ny = rules.GetDimensions()[1];
  const int nz = rules.GetDimensions()[2];
  const double* values = rules.GetData();
  // The data, not the field being minimised, decides who is in the band, so membership stays fixed
  // during the sweeps. With spacing 0.5 the band is 3.0, and a value of exactly 3.0 is left out,
  // as is a NaN.
  const double band = BandHalfWidthInVoxels * rules.GetSpacing();

  this->VisitOrder.clear();
  if (problem.Banded)
  {
    // The band keeps two voxels from every face, so that the spline rule needs no clamping.
    for (int z = 2; z < nz - 2; ++z)
    {
      for (int y = 2; y < ny - 2; ++y)
      {
        for (int x = 2; x < nx - 2; ++x)
        {
          const double d = values[rules.Index(x, y, z)];
          if (d > -band && d < band)
          {
            this->VisitOrder.push_back({ x, y, z });
          }
        }
      }
    }
  }
  else
  {
    // The cast on the first factor makes the whole product std::size_t, so a large grid does not
    // overflow int.
    this->VisitOrder.reserve(static_cast<std::size_t>(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
    {
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x)
        {
          this->VisitOrder.push_back({ x, y, z });
        }
      }
    }
  }

  // A random visit order avoids the directional drift of a fixed scan; the fixed seed makes it
  // the same on every run.
  std::mt19937 generator(VisitOrderSeed);
  const std::size_t count = this->VisitOrder.size();
  // Swaps only permute the list, so each voxel still appears once. The partner is drawn from the
  // whole list at every step; changing the draws changes the visit order, and with it the result
  // of sweeps that update in place.
  for (std::size_t i = 0; i < count; ++i)
  {
    std::swap(this->VisitOrder[i], this->VisitOrder[UniformIndex(generator, count)]);
  }
  if (problem.Banded)
  {
    std::cout << "Created swapped visit order vector for ICM with size " << count
              << " max size was " << rules.GetNumberOfVoxels() << std::endl;
  }
}

void CMRFOptimiser::ReportStartingEnergies(const Problem& problem, const double* field)
{
  double membrane = 0.0;
  double spline = 0.0;
  ComputeEnergies(problem, field, membrane, spline);
  std::cout << std::endl
            << "Starting energy membrane " << membrane << " spline " << spline << std::endl
            << std::endl;
}

void CMRFOptimiser::ReportFinalEnergies(const Problem& problem, const double* field)
{
  double membrane = 0.0;
  double spline = 0.0;
  ComputeEnergies(problem, field, membrane, spline);
  // Kept whichever prior was minimised.
  this->FinalSplineEnergy = spline;
  std::cout << std::endl
            << "Final energy membrane " << membrane << " spline " << spline << std::endl;
}

const char* CMRFOptimiser::PriorDescription(Prior prior)
{
  switch (prior)
  {
    case Prior::Spline:
      return " using the double Laplacian prior (Spline)";
    case Prior::Membrane:
      return " using the voxel difference prior (Membrane)";
    case Prior::UniformGradient:
      return " using the uniform gradient prior";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new prior lacks its text.
  return " with unknown prior?";
}

}
