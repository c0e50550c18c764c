#include "vtkExtensionLib/CDistanceFieldRegulariser.h"

#include "vtkExtensionLib/CConjugateGradientOptimiser.h"
#include "vtkExtensionLib/CConvolutionICMOptimiser.h"
#include "vtkExtensionLib/CICMOptimiser.h"
#include "vtkExtensionLib/CICMWithMemoryOptimiser.h"
#include "vtkExtensionLib/CMRFEnergy.h"
#include "vtkExtensionLib/CSlabOrderedICMOptimiser.h"

#include <gtest/gtest.h>

#include <vnl/vnl_vector.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
using Prior = CDistanceFieldRegulariser::Prior;

// A sphere's signed distance R - |x - c| on a cubic grid, with uniform noise added to the data.
struct NoisySphere
{
  static constexpr int Side = 24;
  static constexpr double Spacing = 0.5;
  static constexpr double Radius = 3.5;
  static constexpr double Noise = 0.2; // half-width of the uniform noise, field units

  int Dimensions[3] = { Side, Side, Side };
  std::vector<double> Truth;
  std::vector<double> Data;

  explicit NoisySphere(unsigned int seed)
  {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> noise(-Noise, Noise);
    const double centre = 0.5 * (Side - 1) * Spacing;
    for (int z = 0; z < Side; ++z)
    {
      for (int y = 0; y < Side; ++y)
      {
        for (int x = 0; x < Side; ++x)
        {
          const double dx = x * Spacing - centre;
          const double dy = y * Spacing - centre;
          const double dz = z * Spacing - centre;
          const double truth = Radius - std::sqrt(dx * dx + dy * dy + dz * dz);
          this->Truth.push_back(truth);
          this->Data.push_back(truth + noise(generator));
        }
      }
    }
  }

  // RMS error against the truth over the voxels within two spacings of the sphere, where the
  // extracted surface is placed.
  double BandRMS(const std::vector<double>& field) const
  {
    double sum = 0.0;
    int count = 0;
    for (std::size_t v = 0; v < field.size(); ++v)
    {
      if (std::fabs(this->Truth[v]) < 2.0 * Spacing)
      {
        const double error = field[v] - this->Truth[v];
        sum += error * error;
        ++count;
      }
    }
    return count > 0 ? std::sqrt(sum / count) : std::numeric_limits<double>::infinity();
  }
};

// A smooth ramp with uniform noise on a small grid, for the optimisers that evaluate energies.
std::vector<double> NoisyRamp(const int dims[3], unsigned int seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  std::vector<double> values;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        values.push_back(0.3 * x - 0.2 * y + 0.1 * z - 1.0 + noise(generator));
      }
    }
  }
  return values;
}

struct RunOutcome
{
  bool Succeeded = false;
  std::string Message;
  std::string Output;
  std::string Errors;
};

// Runs the solver on field with stdout and stderr captured.
RunOutcome RunCaptured(CDistanceFieldRegulariser& solver, double* field)
{
  RunOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.Succeeded = solver.Run(field);
  outcome.Errors = testing::internal::GetCapturedStderr();
  outcome.Output = testing::internal::GetCapturedStdout();
  outcome.Message = solver.GetErrorMessage();
  return outcome;
}
}

TEST(CDistanceFieldRegulariser, RegularisingANoisySphereBringsItCloserToTheTruth)
{
  const NoisySphere sphere(7);
  struct OptimiserCase
  {
    const char* Name;
    std::function<std::unique_ptr<CMRFOptimiser>()> Make;
    bool Banded;
  };
  const OptimiserCase cases[] = {
    { "ICM", [] { return std::make_unique<CICMOptimiser>(); }, false },
    { "ICM in the band", [] { return std::make_unique<CICMOptimiser>(); }, true },
    { "ICM with memory", [] { return std::make_unique<CICMWithMemoryOptimiser>(); }, false },
    { "convolution ICM", [] { return std::make_unique<CConvolutionICMOptimiser>(2); }, false },
    { "slab-ordered ICM", [] { return std::make_unique<CSlabOrderedICMOptimiser>(2, 0.0); },
      false },
  };
  const double before = sphere.BandRMS(sphere.Data);
  for (const OptimiserCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    CDistanceFieldRegulariser solver;
    solver.SetGrid(sphere.Dimensions, NoisySphere::Spacing);
    solver.SetData(sphere.Data.data(), sphere.Data.size());
    solver.SetPrior(Prior::Spline);
    solver.SetGlobalBeta(0.1);
    solver.SetMaxIterations(300);
    solver.SetRMSThreshold(1e-6);
    solver.SetBanded(c.Banded);
    solver.SetOptimiser(c.Make());
    std::vector<double> field = sphere.Data;
    const RunOutcome outcome = RunCaptured(solver, field.data());
    ASSERT_TRUE(outcome.Succeeded) << outcome.Message;
    EXPECT_EQ(outcome.Errors, "");
    EXPECT_NE(outcome.Output.find("Found 24 coefficients\n"
                                  "Filtering volume using a global weight of 0.1\n"),
      std::string::npos);
    EXPECT_NE(outcome.Output.find("Final energy membrane "), std::string::npos);
    EXPECT_GT(solver.GetSweepsRun(), 0);

    const double after = sphere.BandRMS(field);
    // The noise is independent from voxel to voxel while the distance is smooth: the spline
    // prior averages it over its 5x5x5 neighbourhood and cuts its RMS (0.2 / sqrt(3), about
    // 0.115) to well under a third. The sphere's curvature (1 / 3.5 per unit length) costs far
    // less than that.
    EXPECT_LT(after, before / 3.0) << "band RMS before " << before << " after " << after;
  }
}

TEST(CDistanceFieldRegulariser, LocalWeightsOfOneAndZeroKeepOrFreeTheData)
{
  // With beta 1, a voxel of weight 1 copies its data value under the membrane rule; a voxel of
  // weight 0 takes the mean of its neighbours. On a constant field with one spike at a free
  // voxel, the spike is removed and the rest stays.
  const int dims[3] = { 6, 6, 6 };
  const std::size_t n = 216;
  std::vector<double> data(n, 2.0);
  const std::size_t spike = 3 + 6 * (3 + 6 * 3);
  data[spike] = 9.0;
  std::vector<double> weights(n, 1.0);
  weights[spike] = 0.0;
  CDistanceFieldRegulariser solver;
  solver.SetGrid(dims, 1.0);
  solver.SetData(data.data(), n);
  solver.SetWeights(weights.data(), n);
  solver.SetPrior(Prior::Membrane);
  solver.SetGlobalBeta(1.0);
  solver.SetMaxIterations(5);
  solver.SetOptimiser(std::make_unique<CICMOptimiser>());
  std::vector<double> field = data;
  const RunOutcome outcome = RunCaptured(solver, field.data());
  ASSERT_TRUE(outcome.Succeeded) << outcome.Message;
  EXPECT_NE(outcome.Output.find("Filtering volume using local weights\n"), std::string::npos);
  for (std::size_t v = 0; v < n; ++v)
  {
    EXPECT_DOUBLE_EQ(field[v], 2.0) << "voxel " << v;
  }
}

TEST(CDistanceFieldRegulariser, ConjugateGradientsDecreaseTheEnergyOfTheChosenPrior)
{
  // Each prior with an energy gets that energy minimised: the membrane energy for the membrane
  // prior, the spline energy for the spline prior. The uniform-gradient prior has none and is
  // refused (see the bad-input test).
  const int dims[3] = { 7, 6, 6 };
  const std::vector<double> data = NoisyRamp(dims, 5);
  const auto n = static_cast<CMRFEnergy::VoxelId>(data.size());
  const double beta = 0.4;
  struct PriorCase
  {
    const char* Name;
    Prior Chosen;
  };
  for (const PriorCase& c :
    { PriorCase{ "membrane", Prior::Membrane }, PriorCase{ "spline", Prior::Spline } })
  {
    SCOPED_TRACE(c.Name);
    CDistanceFieldRegulariser solver;
    solver.SetGrid(dims, 1.0);
    solver.SetData(data.data(), data.size());
    solver.SetPrior(c.Chosen);
    solver.SetGlobalBeta(beta);
    solver.SetOptimiser(std::make_unique<CConjugateGradientOptimiser>(1e-10));
    std::vector<double> field = data;
    const RunOutcome outcome = RunCaptured(solver, field.data());
    ASSERT_TRUE(outcome.Succeeded) << outcome.Message;
    EXPECT_NE(outcome.Output.find("Starting Conjugate Gradient optimisation\n"), std::string::npos);

    testing::internal::CaptureStdout();
    CMRFEnergy energy(dims, data.data(), nullptr, beta);
    const vnl_vector<double> start(data.data(), data.size());
    const vnl_vector<double> result(field.data(), field.size());
    vnl_vector<double> startGradient(start.size());
    vnl_vector<double> resultGradient(result.size());
    double startEnergy = 0.0;
    double resultEnergy = 0.0;
    if (c.Chosen == Prior::Membrane)
    {
      startEnergy = energy.MembraneEnergy(start.data_block(), n);
      resultEnergy = energy.MembraneEnergy(result.data_block(), n);
      energy.MembraneGradient(start, startGradient);
      energy.MembraneGradient(result, resultGradient);
    }
    else
    {
      startEnergy = energy.SplineEnergy(start.data_block(), n);
      resultEnergy = energy.SplineEnergy(result.data_block(), n);
      energy.SplineGradient(start, startGradient);
      energy.SplineGradient(result, resultGradient);
    }
    const double splineEnergy = energy.SplineEnergy(result.data_block(), n);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(resultEnergy, startEnergy);
    // Both energies are smooth and bounded below; at a minimum the gradient vanishes. A
    // thousandth of the starting gradient is out of reach of a minimiser working on another
    // energy, whose minimum leaves this one's gradient far from zero.
    EXPECT_LT(resultGradient.two_norm(), 1e-3 * startGradient.two_norm());
    EXPECT_DOUBLE_EQ(solver.GetFinalSplineEnergy(), splineEnergy);
  }
}

TEST(CDistanceFieldRegulariser, BadInputIsRefusedWithOneMessage)
{
  const int dims[3] = { 5, 5, 5 };
  const std::vector<double> ramp = NoisyRamp(dims, 3);
  struct BadCase
  {
    const char* Name;
    std::function<
      void(CDistanceFieldRegulariser&, std::vector<double>& data, std::vector<double>& weights)>
      Spoil;
    const char* Message;
  };
  const int empty[3] = { 5, 0, 5 };
  const BadCase cases[] = {
    { "empty grid",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>&)
      { s.SetGrid(empty, 1.0); },
      "Distance field grid of 5 x 0 x 5 voxels is empty" },
    { "zero spacing",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>&)
      { s.SetGrid(dims, 0.0); },
      "Distance field grid spacing 0 is not a positive length" },
    { "data of another grid",
      [&](CDistanceFieldRegulariser& s, std::vector<double>& data, std::vector<double>&)
      { s.SetData(data.data(), 64); },
      "Distance field has 64 values for a grid of 125 voxels" },
    { "not a number",
      [&](CDistanceFieldRegulariser&, std::vector<double>& data, std::vector<double>&)
      { data[17] = std::nan(""); },
      "Distance field holds a value that is not finite at voxel 17" },
    { "infinite",
      [&](CDistanceFieldRegulariser&, std::vector<double>& data, std::vector<double>&)
      { data[124] = -std::numeric_limits<double>::infinity(); },
      "Distance field holds a value that is not finite at voxel 124" },
    { "weights of another grid",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>& weights)
      { s.SetWeights(weights.data(), 100); },
      "Local weights do not have one value per voxel of the distance field" },
    { "no optimiser",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>&)
      { s.SetOptimiser(nullptr); },
      "No optimiser chosen for the regularisation" },
    { "conjugate gradients with the uniform-gradient prior",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>&)
      {
        s.SetPrior(Prior::UniformGradient);
        s.SetOptimiser(std::make_unique<CConjugateGradientOptimiser>(10.0));
      },
      "Conjugate gradients cannot minimise the uniform gradient prior, which has no energy to "
      "differentiate; use ICM for it" },
    { "convolution ICM with the membrane prior",
      [&](CDistanceFieldRegulariser& s, std::vector<double>&, std::vector<double>&)
      {
        s.SetPrior(Prior::Membrane);
        s.SetOptimiser(std::make_unique<CConvolutionICMOptimiser>(2));
      },
      "The convolution ICM has only the spline rule" },
    { "convolution ICM on a thin grid",
      [&](CDistanceFieldRegulariser& s, std::vector<double>& data, std::vector<double>&)
      {
        const int thin[3] = { 5, 5, 3 };
        s.SetGrid(thin, 1.0);
        s.SetData(data.data(), 75);
        s.SetOptimiser(std::make_unique<CConvolutionICMOptimiser>(2));
      },
      "The convolution ICM needs at least four voxels along every axis" },
  };
  for (const BadCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<double> data = ramp;
    std::vector<double> weights(ramp.size(), 1.0);
    CDistanceFieldRegulariser solver;
    solver.SetGrid(dims, 1.0);
    solver.SetData(data.data(), data.size());
    solver.SetOptimiser(std::make_unique<CICMOptimiser>());
    c.Spoil(solver, data, weights);
    std::vector<double> field = ramp;
    const RunOutcome outcome = RunCaptured(solver, field.data());
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Message, c.Message);
    // The caller reports the message; the solver prints nothing and leaves the field alone.
    EXPECT_EQ(outcome.Errors, "");
    EXPECT_EQ(outcome.Output, "");
    EXPECT_EQ(field, ramp);
  }
}

}
