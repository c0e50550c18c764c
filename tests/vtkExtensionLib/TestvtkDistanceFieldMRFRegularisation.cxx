#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"

#include "vtkExtensionLib/CMRFEnergyComputer.h"
#include "vtkExtensionLib/vtkOrientedPointSetDistanceFilter2.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <gtest/gtest.h>

#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace tessela
{

namespace
{
using Filter = vtkDistanceFieldMRFRegularisation;

vtkSmartPointer<vtkImageData> MakeField(const int dims[3],
  double spacing,
  const std::function<double(int, int, int)>& value,
  const double origin[3] = nullptr)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(dims[0], dims[1], dims[2]);
  image->SetSpacing(spacing, spacing, spacing);
  if (origin)
  {
    image->SetOrigin(origin[0], origin[1], origin[2]);
  }
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("Distance");
  scalars->SetNumberOfValues(static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2]);
  vtkIdType v = 0;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x, ++v)
      {
        scalars->SetValue(v, value(x, y, z));
      }
    }
  }
  image->GetPointData()->SetScalars(scalars);
  return image;
}

// A smooth ramp with uniform noise: a field the priors have something to do on.
vtkSmartPointer<vtkImageData> MakeNoisyRamp(const int dims[3], unsigned int seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  return MakeField(dims, 1.0,
    [&](int x, int y, int z) { return 0.3 * x - 0.2 * y + 0.1 * z - 1.0 + noise(generator); });
}

vtkSmartPointer<vtkImageData> MakeWeights(vtkImageData* like,
  double low,
  double high,
  unsigned int seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> weight(low, high);
  int dims[3];
  like->GetDimensions(dims);
  return MakeField(dims, like->GetSpacing()[0], [&](int, int, int) { return weight(generator); });
}

double* Values(vtkImageData* image)
{
  return vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars())->GetPointer(0);
}

struct RunResult
{
  bool Succeeded = false;
  std::string Output;
  std::string Errors;
  vtkSmartPointer<vtkImageData> Field;
};

RunResult RunFilter(Filter* filter, vtkImageData* input)
{
  RunResult result;
  filter->SetInputData(input);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.Succeeded = filter->GetExecutive()->Update() != 0;
  result.Errors = testing::internal::GetCapturedStderr();
  result.Output = testing::internal::GetCapturedStdout();
  result.Field = filter->GetOutput();
  return result;
}

// The spline rule written out independently of the filter: the normalised double-Laplacian
// weights (faces 2/7, edges -1/21, distance-2 voxels -1/42) over border-clamped reads.
double SplineNeighbourSum(const double* u, const int dims[3], int x, int y, int z)
{
  auto at = [&](int i, int j, int k)
  {
    i = std::clamp(i, 0, dims[0] - 1);
    j = std::clamp(j, 0, dims[1] - 1);
    k = std::clamp(k, 0, dims[2] - 1);
    return u[i + dims[0] * (j + dims[1] * k)];
  };
  double sum = 0.0;
  for (int dz = -2; dz <= 2; ++dz)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dx = -2; dx <= 2; ++dx)
      {
        const int ones = (std::abs(dx) == 1) + (std::abs(dy) == 1) + (std::abs(dz) == 1);
        const int twos = (std::abs(dx) == 2) + (std::abs(dy) == 2) + (std::abs(dz) == 2);
        double c = 0.0;
        if (twos == 0 && ones == 1)
        {
          c = 2.0 / 7.0;
        }
        else if (twos == 0 && ones == 2)
        {
          c = -1.0 / 21.0;
        }
        else if (twos == 1 && ones == 0)
        {
          c = -1.0 / 42.0;
        }
        sum += c * at(x + dx, y + dy, z + dz);
      }
    }
  }
  return sum;
}

double MaxDifference(vtkImageData* a, vtkImageData* b)
{
  const vtkIdType n = a->GetNumberOfPoints();
  double largest = 0.0;
  for (vtkIdType v = 0; v < n; ++v)
  {
    const double difference = std::fabs(Values(a)[v] - Values(b)[v]);
    if (!std::isfinite(difference))
    {
      // std::max would drop a NaN and hide a diverged field.
      return std::numeric_limits<double>::infinity();
    }
    largest = std::max(largest, difference);
  }
  return largest;
}

// Regularises input with the given set-up and returns the result (a copy).
vtkSmartPointer<vtkImageData> Regularise(vtkImageData* input,
  int prior,
  int threads,
  bool memory,
  double beta,
  vtkImageData* weights,
  std::string* output = nullptr,
  int maxIterations = 20000)
{
  vtkNew<Filter> filter;
  filter->SetPriorType(prior);
  filter->SetNumberOfThreads(threads);
  filter->SetICMWithMemory(memory);
  filter->SetGlobalBeta(beta);
  filter->SetMaxIterations(maxIterations);
  filter->SetRMSThreshold(1e-11);
  if (weights)
  {
    filter->SetLocalWeights(weights);
  }
  RunResult result = RunFilter(filter, input);
  EXPECT_TRUE(result.Succeeded) << result.Errors;
  if (output)
  {
    *output = result.Output;
  }
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->DeepCopy(result.Field);
  return copy;
}
}

TEST(vtkDistanceFieldMRFRegularisation, SplineKernelIsTheNormalisedSquaredLaplacian)
{
  const int dims[3] = { 5, 5, 5 };
  vtkNew<Filter> filter;
  filter->SetMaxIterations(0);
  RunResult result = RunFilter(filter, MakeField(dims, 1.0, [](int, int, int) { return 0.0; }));
  ASSERT_TRUE(result.Succeeded);
  EXPECT_NE(result.Output.find("Found 24 coefficients\n"), std::string::npos);

  const auto& coefficients = filter->GetSplineCoefficients();
  ASSERT_EQ(coefficients.size(), 24u);
  int faces = 0, edges = 0, seconds = 0;
  double sum = 0.0;
  for (const auto& c : coefficients)
  {
    const int ones = (std::abs(c.dx) == 1) + (std::abs(c.dy) == 1) + (std::abs(c.dz) == 1);
    const int twos = (std::abs(c.dx) == 2) + (std::abs(c.dy) == 2) + (std::abs(c.dz) == 2);
    if (twos == 0 && ones == 1)
    {
      ++faces;
      EXPECT_DOUBLE_EQ(c.c, 2.0 / 7.0);
    }
    else if (twos == 0 && ones == 2)
    {
      ++edges;
      EXPECT_DOUBLE_EQ(c.c, -1.0 / 21.0);
    }
    else if (twos == 1 && ones == 0)
    {
      ++seconds;
      EXPECT_DOUBLE_EQ(c.c, -1.0 / 42.0);
    }
    else
    {
      ADD_FAILURE() << "unexpected offset " << c.dx << " " << c.dy << " " << c.dz;
    }
    sum += c.c;
  }
  EXPECT_EQ(faces, 6);
  EXPECT_EQ(edges, 12);
  EXPECT_EQ(seconds, 6);
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // dx is the outermost loop: the list starts at (-2, 0, 0) and ends at (2, 0, 0).
  EXPECT_EQ(
    std::make_tuple(coefficients.front().dx, coefficients.front().dy, coefficients.front().dz),
    std::make_tuple(-2, 0, 0));
  EXPECT_EQ(std::make_tuple(coefficients.back().dx, coefficients.back().dy, coefficients.back().dz),
    std::make_tuple(2, 0, 0));

  // The dense kernel holds the same entries at 25 (dz+2) + 5 (dy+2) + (dx+2) and 0 at the centre.
  const auto& kernel = filter->GetSplineKernel();
  ASSERT_EQ(kernel.size(), 125u);
  EXPECT_EQ(kernel[62], 0.0);
  for (const auto& c : coefficients)
  {
    EXPECT_EQ(kernel[25 * (c.dz + 2) + 5 * (c.dy + 2) + (c.dx + 2)], c.c);
  }
}

TEST(vtkDistanceFieldMRFRegularisation, ConstantFieldEqualToItsDataStaysPut)
{
  struct ConstantCase
  {
    const char* Name;
    int Prior;
    int Threads;
    const char* Start;
  };
  const ConstantCase cases[] = {
    { "spline", 0, 1, "Starting ICM optimisation using the double Laplacian prior (Spline)\n" },
    { "membrane", 1, 1, "Starting ICM optimisation using the voxel difference prior (Membrane)\n" },
    { "spline convolution", 0, 3,
      "Starting ICM (convolution) optimisation using the double Laplacian prior (Spline) (3 "
      "threads)\n" },
  };
  const int dims[3] = { 7, 6, 5 };
  for (const ConstantCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    auto input = MakeField(dims, 1.0, [](int, int, int) { return 4.0; });
    vtkNew<Filter> filter;
    filter->SetPriorType(c.Prior);
    filter->SetNumberOfThreads(c.Threads);
    filter->SetMaxIterations(10);
    filter->SetGlobalBeta(0.2);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded) << result.Errors;
    EXPECT_NE(
      result.Output.find("Filtering volume using a global weight of 0.2\n"), std::string::npos);
    EXPECT_NE(result.Output.find(c.Start), std::string::npos);
    EXPECT_NE(result.Output.find("RMS (change) 0"), std::string::npos);
    EXPECT_NE(result.Output.find("Stopping since RMS is less than RMS threshold of 1e-06\n"),
      std::string::npos);
    // Stopped after the first sweep.
    EXPECT_EQ(result.Output.find("Iteration: 1 "), std::string::npos);
    if (c.Threads > 1)
    {
      EXPECT_NE(result.Output.find("0 Something wrong with RMS 0\n"), std::string::npos);
    }
    EXPECT_EQ(MaxDifference(result.Field, input), 0.0);
  }
}

TEST(vtkDistanceFieldMRFRegularisation, UniformGradientRuleTakesTheSmallerRoot)
{
  // Around a constant c the roots are c +- h / sqrt(3); with c > 0 the smaller in magnitude is
  // c - h / sqrt(3). With beta 0 the first visited voxel takes it exactly (its backward
  // neighbours are still c).
  const int dims[3] = { 5, 5, 5 };
  const double c = 5.0;
  const double h = 0.5;
  vtkNew<Filter> filter;
  filter->SetPriorType(2);
  filter->SetGlobalBeta(0.0);
  filter->SetMaxIterations(1);
  RunResult result = RunFilter(filter, MakeField(dims, h, [&](int, int, int) { return c; }));
  ASSERT_TRUE(result.Succeeded) << result.Errors;
  EXPECT_NE(result.Output.find("Starting ICM optimisation using the uniform gradient prior\n"),
    std::string::npos);
  const auto first = filter->GetVisitOrder().front();
  const double value = Values(result.Field)[first.x + 5 * (first.y + 5 * first.z)];
  EXPECT_NEAR(value, c - h / std::sqrt(3.0), 1e-12);
}

TEST(vtkDistanceFieldMRFRegularisation, LargeDataWeightCopiesOrExtrapolates)
{
  // t = beta = 2: the membrane rule limits t to 1 and copies the data; the spline rule is not
  // limited and gives -S + 2 D, past the data.
  const int dims[3] = { 6, 6, 6 };
  auto input = MakeNoisyRamp(dims, 21);
  {
    SCOPED_TRACE("membrane");
    vtkNew<Filter> filter;
    filter->SetPriorType(1);
    filter->SetGlobalBeta(2.0);
    filter->SetMaxIterations(3);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded);
    EXPECT_EQ(MaxDifference(result.Field, input), 0.0);
  }
  {
    SCOPED_TRACE("spline");
    vtkNew<Filter> filter;
    filter->SetGlobalBeta(2.0);
    filter->SetMaxIterations(1);
    filter->SetNumberOfThreads(1);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded);
    const auto first = filter->GetVisitOrder().front();
    const double* data = Values(input);
    const vtkIdType v = first.x + 6 * (first.y + 6 * first.z);
    const double expected =
      -SplineNeighbourSum(data, dims, first.x, first.y, first.z) + 2.0 * data[v];
    EXPECT_NEAR(Values(result.Field)[v], expected, 1e-12);
  }
}

TEST(vtkDistanceFieldMRFRegularisation, NoSweepLeavesTheFieldAndItsEnergies)
{
  const int dims[3] = { 6, 5, 4 };
  auto input = MakeNoisyRamp(dims, 5);
  vtkNew<Filter> filter;
  filter->SetMaxIterations(0);
  filter->SetGlobalBeta(0.3);
  RunResult result = RunFilter(filter, input);
  ASSERT_TRUE(result.Succeeded);
  EXPECT_EQ(MaxDifference(result.Field, input), 0.0);
  const auto start = result.Output.find("Starting energy membrane ");
  const auto final = result.Output.find("Final energy membrane ");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(final, std::string::npos);
  const std::string startValues =
    result.Output.substr(start + 25, result.Output.find('\n', start) - start - 25);
  const std::string finalValues =
    result.Output.substr(final + 22, result.Output.find('\n', final) - final - 22);
  EXPECT_EQ(startValues, finalValues);
  // FinalSplineEnergy is the spline energy of the (unchanged) field.
  CMRFEnergyComputer computer(
    dims, vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars()), nullptr, 0.3);
  EXPECT_DOUBLE_EQ(filter->GetFinalSplineEnergy(),
    computer.SplineEnergy(vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())));
}

TEST(vtkDistanceFieldMRFRegularisation, IcmVariantsReachTheFixedPointOfTheVoxelRule)
{
  // Run to an RMS change of 1e-11, every variant ends within 1e-7 of the fixed point: the
  // slowest contraction here (beta w >= 0.25, halved by the damping) is about 0.9 per sweep, so
  // the remaining distance is at most ten times the last change.
  const int dims[3] = { 10, 9, 8 };
  auto input = MakeNoisyRamp(dims, 9);
  auto weights = MakeWeights(input, 0.5, 1.0, 10);
  const double beta = 0.5;
  constexpr double Agreement = 1e-7;

  auto plain = Regularise(input, 0, 1, false, beta, weights);
  EXPECT_GT(MaxDifference(plain, input), 0.05); // the prior did smooth the noise
  std::string convolutionOutput;
  auto memory = Regularise(input, 0, 1, true, beta, weights);
  auto convolution = Regularise(input, 0, 3, false, beta, weights, &convolutionOutput);
  EXPECT_NE(convolutionOutput.find("Starting ICM (convolution)"), std::string::npos);
  EXPECT_LT(MaxDifference(memory, plain), Agreement);
  EXPECT_LT(MaxDifference(convolution, plain), Agreement);

  // Every voxel of the result satisfies the spline rule, recomputed here independently.
  const double* u = Values(plain);
  const double* data = Values(input);
  const double* w = Values(weights);
  double worst = 0.0;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        const int v = x + dims[0] * (y + dims[1] * z);
        const double t = beta * w[v];
        const double rule = (1.0 - t) * SplineNeighbourSum(u, dims, x, y, z) + t * data[v];
        worst = std::max(worst, std::fabs(rule - u[v]));
      }
    }
  }
  EXPECT_LT(worst, Agreement);

  // The membrane rule has no threaded form: with threads the sequential ICM runs, and ICM with
  // memory reaches its fixed point too (voxels that keep decreasing stay in the visit list).
  {
    SCOPED_TRACE("membrane");
    std::string threadedOutput;
    auto sequential = Regularise(input, 1, 1, false, beta, weights);
    auto withMemory = Regularise(input, 1, 1, true, beta, weights);
    auto threaded = Regularise(input, 1, 3, false, beta, weights, &threadedOutput);
    EXPECT_EQ(threadedOutput.find("(convolution)"), std::string::npos);
    EXPECT_GT(MaxDifference(sequential, input), 0.05);
    EXPECT_EQ(MaxDifference(threaded, sequential), 0.0);
    EXPECT_LT(MaxDifference(withMemory, sequential), Agreement);
  }
  // The uniform-gradient rule switches between its two roots and need not settle on a noisy
  // field, so only the fallback from threads to the sequential ICM is checked, over 50 sweeps.
  {
    SCOPED_TRACE("uniform gradient");
    std::string threadedOutput;
    auto sequential = Regularise(input, 2, 1, false, beta, weights, nullptr, 50);
    auto threaded = Regularise(input, 2, 3, false, beta, weights, &threadedOutput, 50);
    EXPECT_NE(threadedOutput.find("Starting ICM optimisation using the uniform gradient prior\n"),
      std::string::npos);
    EXPECT_GT(MaxDifference(sequential, input), 0.05);
    EXPECT_EQ(MaxDifference(threaded, sequential), 0.0);
  }
}

TEST(vtkDistanceFieldMRFRegularisation, ConvolutionWithGlobalWeightConverges)
{
  // beta 0.1 without local weights: an undamped Jacobi sweep of the spline rule multiplies the
  // checkerboard mode by (1 - 0.1) (1 - 144/42), about -2.2, and diverges; the damped sweep
  // settles at the Gauss-Seidel fixed point.
  const int dims[3] = { 9, 9, 9 };
  auto input = MakeNoisyRamp(dims, 33);
  auto plain = Regularise(input, 0, 1, false, 0.1, nullptr);
  auto convolution = Regularise(input, 0, 2, false, 0.1, nullptr);
  // Contraction about 1 - 0.5 * 0.1 = 0.95 per sweep: at an RMS change of 1e-11 the distance to
  // the fixed point is below 1e-9; 1e-7 leaves room for the clamped border.
  EXPECT_LT(MaxDifference(convolution, plain), 1e-7);
}

TEST(vtkDistanceFieldMRFRegularisation, SplinePriorAlwaysUsesICMAndThePropertiesStayAsSet)
{
  // The filter works out its optimiser and thread count for each execution; the properties keep
  // what the caller set (0 threads: all hardware threads, plain or convolution ICM).
  const int dims[3] = { 5, 5, 5 };
  vtkNew<Filter> filter;
  filter->SetPriorType(Filter::SplinePrior);
  filter->SetOptimisation(Filter::ConjugateGradient);
  filter->SetNumberOfThreads(0);
  RunResult result = RunFilter(filter, MakeNoisyRamp(dims, 1));
  ASSERT_TRUE(result.Succeeded);
  EXPECT_EQ(filter->GetOptimisation(), Filter::ConjugateGradient);
  EXPECT_EQ(filter->GetNumberOfThreads(), 0);
  EXPECT_NE(result.Output.find("Starting ICM"), std::string::npos);
  EXPECT_EQ(result.Output.find("Conjugate Gradient"), std::string::npos);
}

TEST(vtkDistanceFieldMRFRegularisation, ConjugateGradientsMinimiseTheMembraneEnergy)
{
  const int dims[3] = { 8, 7, 6 };
  auto input = MakeNoisyRamp(dims, 17);
  auto weights = MakeWeights(input, 0.2, 1.0, 18);
  const double beta = 0.4;
  vtkNew<Filter> filter;
  filter->SetPriorType(1);
  filter->SetOptimisation(1);
  filter->SetGlobalBeta(beta);
  filter->SetCGTolerance(1e-12);
  filter->SetLocalWeights(weights);
  RunResult result = RunFilter(filter, input);
  ASSERT_TRUE(result.Succeeded) << result.Errors;
  EXPECT_NE(result.Output.find("Starting Conjugate Gradient optimisation\n"), std::string::npos);
  EXPECT_NE(result.Output.find("Final energy membrane "), std::string::npos);

  vtkDoubleArray* data = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkDoubleArray* w = vtkDoubleArray::SafeDownCast(weights->GetPointData()->GetScalars());
  testing::internal::CaptureStdout();
  CMRFEnergyComputer computer(dims, data, w, beta);
  const vnl_vector<double> before(Values(input), input->GetNumberOfPoints());
  const vnl_vector<double> after(Values(result.Field), input->GetNumberOfPoints());
  vnl_vector<double> gradientBefore(before.size());
  vnl_vector<double> gradientAfter(after.size());
  computer.MembraneGradient(before, gradientBefore);
  computer.MembraneGradient(after, gradientAfter);
  const double energyBefore = computer.MembraneEnergy(before);
  const double energyAfter = computer.MembraneEnergy(after);
  const double splineAfter = computer.SplineEnergy(after);
  testing::internal::GetCapturedStdout();
  // The membrane energy is a convex quadratic: at its minimum the gradient vanishes. A thousandth
  // of the starting gradient is far beyond what a few descent steps reach.
  EXPECT_LT(energyAfter, energyBefore);
  EXPECT_LT(gradientAfter.two_norm(), 1e-3 * gradientBefore.two_norm());
  EXPECT_DOUBLE_EQ(filter->GetFinalSplineEnergy(), splineAfter);
}

TEST(vtkDistanceFieldMRFRegularisation, BadInputFailsWithOneMessage)
{
  const int dims[3] = { 5, 5, 5 };
  struct ErrorCase
  {
    const char* Name;
    std::function<vtkSmartPointer<vtkImageData>()> Input;
    std::function<void(Filter*)> Configure;
    const char* Message;
    bool OutputIsInput; // the output was allocated: it must be the unchanged input
  };
  auto ramp = [&] { return MakeNoisyRamp(dims, 2); };
  const ErrorCase cases[] = {
    { "float scalars",
      [&]
      {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(5, 5, 5);
        vtkNew<vtkFloatArray> scalars;
        scalars->SetNumberOfValues(125);
        scalars->Fill(1.0f);
        image->GetPointData()->SetScalars(scalars);
        return image;
      },
      [](Filter*) {}, "Something wrong with input or output", false },
    { "empty image", [] { return vtkSmartPointer<vtkImageData>::New(); }, [](Filter*) {},
      "Something wrong with input or output", false },
    { "not a number",
      [&]
      {
        auto image = ramp();
        Values(image)[17] = std::nan("");
        return image;
      },
      [](Filter*) {}, "Distance field holds a value that is not finite at voxel 17", false },
    { "weights of another grid", ramp,
      [&](Filter* filter)
      {
        const int other[3] = { 4, 4, 4 };
        filter->SetLocalWeights(MakeField(other, 1.0, [](int, int, int) { return 1.0; }));
      },
      "Local weights do not have one value per voxel of the distance field", true },
    { "sparse Cholesky", ramp,
      [](Filter* filter)
      {
        filter->SetPriorType(Filter::MembranePrior);
        filter->SetOptimisation(Filter::SparseCholesky);
      },
      "CHOLMOD not included in this build", true },
    // The uniform-gradient prior has no energy for the conjugate gradients to minimise; they must
    // not minimise another energy in its place.
    { "conjugate gradients with the uniform-gradient prior", ramp,
      [](Filter* filter)
      {
        filter->SetPriorType(Filter::UniformGradientPrior);
        filter->SetOptimisation(Filter::ConjugateGradient);
      },
      "Conjugate gradients cannot minimise the uniform gradient prior", true },
  };
  for (const ErrorCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TestSupport::ToolkitMessages messages; // the executive reports the failed request
    vtkNew<Filter> filter;
    c.Configure(filter);
    auto input = c.Input();
    RunResult result = RunFilter(filter, input);
    EXPECT_FALSE(result.Succeeded);
    // The message goes through the toolkit, not straight to standard error.
    EXPECT_TRUE(messages.Contains(c.Message)) << messages.Text();
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(result.Output.find("Starting"), std::string::npos); // no optimiser ran
    if (c.OutputIsInput)
    {
      ASSERT_EQ(result.Field->GetNumberOfPoints(), input->GetNumberOfPoints());
      EXPECT_EQ(MaxDifference(result.Field, input), 0.0);
    }
  }

  // A weight image without double scalars is refused when it is handed in.
  TestSupport::ToolkitMessages messages;
  vtkNew<Filter> filter;
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(2, 2, 2);
  filter->SetLocalWeights(image);
  EXPECT_TRUE(messages.Contains("Local weights need an image with one double per voxel"));
  EXPECT_FALSE(filter->GetUseLocalWeights());
}

TEST(vtkDistanceFieldMRFRegularisation, BandedVisitOrderIsAShuffledBandAwayFromTheFaces)
{
  // The signed distance to the plane x = 6.2 with spacing 0.5: the band |d| < 6 h = 3 holds the
  // voxels with x in (3.2, 9.2), i.e. indices 7..18 of 25, all at least 2 from the faces.
  const int dims[3] = { 25, 8, 7 };
  const double h = 0.5;
  auto input = MakeField(dims, h, [&](int x, int, int) { return x * h - 6.2; });
  std::set<std::tuple<int, int, int>> expected;
  for (int z = 2; z < dims[2] - 2; ++z)
  {
    for (int y = 2; y < dims[1] - 2; ++y)
    {
      for (int x = 7; x <= 18; ++x)
      {
        expected.insert({ x, y, z });
      }
    }
  }

  std::vector<std::vector<Filter::VoxelIndex>> orders;
  for (int run = 0; run < 2; ++run)
  {
    vtkNew<Filter> filter;
    filter->BandedICMOn();
    filter->SetMaxIterations(0);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded);
    EXPECT_NE(result.Output.find("Created swapped visit order vector for ICM with size " +
                                 std::to_string(expected.size()) + " max size was 1400\n"),
      std::string::npos);
    orders.push_back(filter->GetVisitOrder());
  }
  const auto& order = orders[0];
  std::set<std::tuple<int, int, int>> visited;
  bool scanOrder = true;
  for (std::size_t i = 0; i < order.size(); ++i)
  {
    visited.insert({ order[i].x, order[i].y, order[i].z });
    if (i > 0)
    {
      const auto previous = order[i - 1].x + 100 * (order[i - 1].y + 100 * order[i - 1].z);
      scanOrder = scanOrder && previous < order[i].x + 100 * (order[i].y + 100 * order[i].z);
    }
  }
  EXPECT_EQ(order.size(), expected.size()); // no voxel twice
  EXPECT_EQ(visited, expected);
  EXPECT_FALSE(scanOrder);
  // The fixed seed gives the same order on every run.
  ASSERT_EQ(orders[1].size(), order.size());
  EXPECT_TRUE(std::equal(order.begin(), order.end(), orders[1].begin(),
    [](const auto& a, const auto& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
}

TEST(vtkDistanceFieldMRFRegularisation, IcmWithMemoryStopsOnAnEmptyVisitList)
{
  // Every value is at least 6 h from zero, so the band is empty.
  const int dims[3] = { 8, 8, 8 };
  vtkNew<Filter> filter;
  filter->BandedICMOn();
  filter->ICMWithMemoryOn();
  filter->SetMaxIterations(100);
  RunResult result = RunFilter(filter, MakeField(dims, 1.0, [](int, int, int) { return 10.0; }));
  ASSERT_TRUE(result.Succeeded);
  EXPECT_NE(result.Output.find("Starting ICM optimisation with memory"), std::string::npos);
  EXPECT_NE(result.Output.find("Stopping since visitlist is empty\n"), std::string::npos);
  EXPECT_EQ(result.Output.find("Iteration: 1 "), std::string::npos);
}

TEST(vtkDistanceFieldMRFRegularisation, LocalWeightsFromReferenceData)
{
  // Three reference points; voxel v refers to point v mod 3.
  const int dims[3] = { 4, 3, 2 };
  const double origin[3] = { -1.0, 0.0, 2.0 };
  const double h = 0.5;
  auto input = MakeField(
    dims, h, [](int x, int, int) { return 0.1 * x; }, origin);
  vtkNew<vtkPolyData> reference;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0.0, 0.0, 2.0);
  points->InsertNextPoint(1.0, 1.0, 3.0);
  points->InsertNextPoint(-1.0, 0.5, 2.5);
  reference->SetPoints(points);
  vtkNew<vtkDoubleArray> scalars;
  for (double s : { 10.0, 20.0, 30.0 })
  {
    scalars->InsertNextValue(s);
  }
  reference->GetPointData()->SetScalars(scalars);
  auto ids = vtkSmartPointer<vtkImageData>::New();
  ids->SetDimensions(dims[0], dims[1], dims[2]);
  vtkNew<vtkIntArray> idValues;
  idValues->SetNumberOfValues(24);
  for (int v = 0; v < 24; ++v)
  {
    idValues->SetValue(v, v % 3);
  }
  ids->GetPointData()->SetScalars(idValues);

  {
    SCOPED_TRACE("distance");
    vtkNew<Filter> filter;
    filter->SetWeightMode(1);
    filter->SetLocalWeightMaxDist(1.5);
    filter->SetReferenceVolume(ids);
    filter->SetReferencePolyData(reference);
    filter->SetMaxIterations(0);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded) << result.Errors;
    EXPECT_NE(result.Output.find("Filtering volume using local weights\n"), std::string::npos);
    // The weights are a product of the execution; the LocalWeights property stays unset.
    EXPECT_FALSE(filter->GetLocalWeights());
    ASSERT_TRUE(filter->GetReferenceWeights());
    const double* w = Values(filter->GetReferenceWeights());
    for (int v = 0; v < 24; ++v)
    {
      const int x = v % 4, y = (v / 4) % 3, z = v / 12;
      double p[3];
      points->GetPoint(v % 3, p);
      const double d =
        std::sqrt(std::pow(origin[0] + h * x - p[0], 2) + std::pow(origin[1] + h * y - p[1], 2) +
                  std::pow(origin[2] + h * z - p[2], 2));
      EXPECT_NEAR(w[v], 1.0 - std::min(1.0, d / 1.5), 1e-12) << "voxel " << v;
    }
  }
  {
    SCOPED_TRACE("scalars");
    vtkNew<Filter> filter;
    filter->SetWeightMode(0);
    filter->SetReferenceVolume(ids);
    filter->SetReferencePolyData(reference);
    filter->SetMaxIterations(0);
    RunResult result = RunFilter(filter, input);
    ASSERT_TRUE(result.Succeeded) << result.Errors;
    // 24 values, eight each of 10, 20, 30: the 5 % fractile is element 1 (10), the 95 % one
    // element 22 (30); weights (s - 10) / 20.
    EXPECT_NE(
      result.Output.find("Weight statistics: 5% fractile 10 95% fractile 30\n"), std::string::npos);
    ASSERT_TRUE(filter->GetReferenceWeights());
    const double* w = Values(filter->GetReferenceWeights());
    for (int v = 0; v < 24; ++v)
    {
      EXPECT_DOUBLE_EQ(w[v], (v % 3) * 0.5) << "voxel " << v;
    }
  }

  // Unusable reference data leaves the global weight in force, with one message.
  struct ReferenceErrorCase
  {
    const char* Name;
    int Mode;
    bool BadIds;
    const char* Message;
  };
  const ReferenceErrorCase errorCases[] = {
    { "no reference scalars", 0, false, "No scalars in reference PD\n" },
    { "point id out of range", 1, true, "Something wrong with reference volume\n" },
  };
  for (const ReferenceErrorCase& c : errorCases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkPolyData> bare;
    bare->SetPoints(points);
    auto badIds = vtkSmartPointer<vtkImageData>::New();
    badIds->DeepCopy(ids);
    vtkIntArray::SafeDownCast(badIds->GetPointData()->GetScalars())->SetValue(5, 3);
    vtkNew<Filter> filter;
    filter->SetWeightMode(c.Mode);
    filter->SetReferenceVolume(c.BadIds ? badIds.GetPointer() : ids.GetPointer());
    filter->SetReferencePolyData(bare);
    filter->SetMaxIterations(0);
    RunResult result = RunFilter(filter, input);
    EXPECT_TRUE(result.Succeeded);
    EXPECT_EQ(result.Errors, c.Message);
    EXPECT_FALSE(filter->GetReferenceWeights());
    EXPECT_NE(
      result.Output.find("Filtering volume using a global weight of 0.5\n"), std::string::npos);
  }
}

TEST(vtkDistanceFieldMRFRegularisation, RegularisingANoisySphereFieldBringsItCloserToTheTruth)
{
  // A sphere of radius 10 sampled by 6000 points with radial noise of 0.3 and true outward
  // normals; the distance filter gives a field that is positive inside (opposite the normals),
  // so the true signed distance is R - |x|.
  constexpr double Radius = 10.0;
  auto cloud = TestSupport::MakeSphereCloud(6000, Radius, 0.3, 42, true);
  vtkNew<vtkOrientedPointSetDistanceFilter2> distances;
  distances->SetInputData(cloud);
  distances->SetShortestSideDivisions(16);
  distances->SetPadVoxels(5);
  distances->SetNumberOfDistances(5);
  distances->SetDistanceMode(2);
  distances->ComputeWeightsOn();
  distances->SetWeightMaxDistance(3.0);
  testing::internal::CaptureStdout();
  distances->Update();
  testing::internal::GetCapturedStdout();
  vtkImageData* field = distances->GetOutput();
  ASSERT_GT(field->GetNumberOfPoints(), 0);

  vtkNew<Filter> filter;
  filter->SetLocalWeights(distances->GetWeightImage());
  filter->SetGlobalBeta(0.1);
  filter->SetMaxIterations(200);
  filter->SetNumberOfThreads(1);
  RunResult result = RunFilter(filter, field);
  ASSERT_TRUE(result.Succeeded) << result.Errors;

  // RMS error against the truth over the band within two voxels of the sphere.
  const double h = field->GetSpacing()[0];
  auto bandRMS = [&](vtkImageData* image)
  {
    double sum = 0.0;
    int count = 0;
    for (vtkIdType v = 0; v < image->GetNumberOfPoints(); ++v)
    {
      double p[3];
      image->GetPoint(v, p);
      const double truth = Radius - std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      if (std::fabs(truth) < 2.0 * h)
      {
        const double error = Values(image)[v] - truth;
        sum += error * error;
        ++count;
      }
    }
    EXPECT_GT(count, 100);
    return std::sqrt(sum / count);
  };
  const double before = bandRMS(field);
  const double after = bandRMS(result.Field);
  std::cout << "band RMS error before " << before << " after " << after << " (spacing " << h << ")"
            << std::endl;
  EXPECT_LT(after, before);
  // The median of five projected distances already averages out part of the 0.3 noise; the
  // regularised field should stay well inside that noise level.
  EXPECT_LT(after, 0.3);
}

namespace
{
// Runs the slab-ordered ICM on input and returns the filter's output (a copy) and its text.
vtkSmartPointer<vtkImageData> RegulariseInSlabs(vtkImageData* input,
  int prior,
  int threads,
  bool banded,
  vtkImageData* weights,
  int maxIterations,
  double convergenceTolerance,
  std::string* output = nullptr,
  int* sweeps = nullptr)
{
  vtkNew<Filter> filter;
  filter->SlabOrderedICMOn();
  filter->SetPriorType(prior);
  filter->SetNumberOfThreads(threads);
  filter->SetBandedICM(banded);
  filter->SetGlobalBeta(0.5);
  filter->SetMaxIterations(maxIterations);
  filter->SetRMSThreshold(1e-11);
  filter->SetConvergenceTolerance(convergenceTolerance);
  if (weights)
  {
    filter->SetLocalWeights(weights);
  }
  RunResult result = RunFilter(filter, input);
  EXPECT_TRUE(result.Succeeded) << result.Errors;
  if (output)
  {
    *output = result.Output;
  }
  if (sweeps)
  {
    *sweeps = filter->GetSweepsRun();
  }
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->DeepCopy(result.Field);
  return copy;
}

bool SameBytes(vtkImageData* a, vtkImageData* b)
{
  const vtkIdType n = a->GetNumberOfPoints();
  return n == b->GetNumberOfPoints() &&
         std::memcmp(Values(a), Values(b), static_cast<std::size_t>(n) * sizeof(double)) == 0;
}
}

TEST(vtkDistanceFieldMRFRegularisation, SlabOrderedSweepsGiveTheSameBytesOnAnyNumberOfThreads)
{
  // An odd number of slices leaves a last slab of one slice; 40 sweeps stop well before the
  // fixed point, where a different visiting order would still show in the last bits.
  const int dims[3] = { 11, 9, 13 };
  auto input = MakeNoisyRamp(dims, 17);
  auto weights = MakeWeights(input, 0.2, 1.0, 18);
  struct SlabCase
  {
    const char* Name;
    int Prior;
    bool Banded;
  };
  const SlabCase cases[] = {
    { "spline, whole volume", 0, false },
    { "spline, band", 0, true },
    { "membrane", 1, false },
    { "uniform gradient", 2, false },
  };
  for (const SlabCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    auto one = RegulariseInSlabs(input, c.Prior, 1, c.Banded, weights, 40, 0.0);
    EXPECT_GT(MaxDifference(one, input), 0.01); // the sweeps did change the field
    for (const int threads : { 2, 3, 7 })
    {
      SCOPED_TRACE(threads);
      auto many = RegulariseInSlabs(input, c.Prior, threads, c.Banded, weights, 40, 0.0);
      EXPECT_TRUE(SameBytes(one, many));
    }
  }
}

TEST(vtkDistanceFieldMRFRegularisation, SlabOrderedSweepsReachTheFixedPointOfTheVoxelRule)
{
  // Run to an RMS change of 1e-11 the slab order reaches the same fixed point as the shuffled
  // order: the linear system does not depend on the order in which it is relaxed.
  const int dims[3] = { 10, 9, 8 };
  auto input = MakeNoisyRamp(dims, 9);
  auto weights = MakeWeights(input, 0.5, 1.0, 10);
  std::string text;
  auto slabs = RegulariseInSlabs(input, 0, 2, false, weights, 20000, 0.0, &text);
  EXPECT_NE(text.find("Starting ICM optimisation in slab order using the double Laplacian prior"),
    std::string::npos);
  EXPECT_NE(
    text.find("Stopping since RMS is less than RMS threshold of 1e-11\n"), std::string::npos);
  auto shuffled = Regularise(input, 0, 1, false, 0.5, weights);
  // As for the other variants: the contraction is at most about 0.9 per sweep, so the distance
  // to the fixed point is at most ten times the last change.
  EXPECT_LT(MaxDifference(slabs, shuffled), 1e-7);
}

TEST(vtkDistanceFieldMRFRegularisation, SlabOrderedSweepsStopWhenTheRemainingChangeIsNegligible)
{
  // A plane's signed distance with noise and full data weight converges fast: the estimated
  // change still to come near the zero level falls below a thousandth of the spacing within a
  // few dozen sweeps, and the result is then that close to the fully converged one.
  const int dims[3] = { 16, 12, 12 };
  const double h = 0.5;
  std::mt19937 generator(3);
  std::uniform_real_distribution<double> noise(-0.1, 0.1);
  auto input = MakeField(dims, h, [&](int x, int, int) { return x * h - 3.9 + noise(generator); });
  auto weights = MakeWeights(input, 1.0, 1.0, 1);
  const double tolerance = 1e-3 * h;
  std::string text;
  int sweeps = 0;
  auto stopped = RegulariseInSlabs(input, 0, 2, false, weights, 1000, tolerance, &text, &sweeps);
  EXPECT_NE(
    text.find("Stopping since the change still to come near the zero level ("), std::string::npos);
  EXPECT_LT(sweeps, 200);
  EXPECT_GT(sweeps, 10); // the contraction is measured over ten sweeps first
  auto converged = RegulariseInSlabs(input, 0, 2, false, weights, 20000, 0.0);
  // Compare near the zero level, where the test watches: within a few tolerances (the estimate
  // assumes a steady contraction).
  const double* a = Values(stopped);
  const double* b = Values(converged);
  double largest = 0.0;
  for (vtkIdType v = 0; v < stopped->GetNumberOfPoints(); ++v)
  {
    if (std::fabs(b[v]) < 2.0 * h)
    {
      largest = std::max(largest, std::fabs(a[v] - b[v]));
    }
  }
  EXPECT_LT(largest, 5.0 * tolerance);

  // Without the test the same run goes on to the RMS threshold.
  int allSweeps = 0;
  RegulariseInSlabs(input, 0, 2, false, weights, 1000, 0.0, nullptr, &allSweeps);
  EXPECT_GT(allSweeps, sweeps);
}

namespace
{
// The voxel rules of the slab-ordered ICM written out on their own, with the arithmetic in the
// order the filter promises (so that results can be compared bit for bit): the spline rule sums
// its face, edge and distance-2 neighbours in three groups over border-clamped reads, the
// membrane rule averages the six clamped face neighbours.
struct ReferenceSweeper
{
  const int* Dims;
  const double* Data;
  const double* Weights; // null: the global weight alone
  double Beta;
  int Prior;

  double At(const double* u, int x, int y, int z) const
  {
    x = std::clamp(x, 0, this->Dims[0] - 1);
    y = std::clamp(y, 0, this->Dims[1] - 1);
    z = std::clamp(z, 0, this->Dims[2] - 1);
    return u[x + this->Dims[0] * (y + this->Dims[1] * z)];
  }

  // Updates voxel (x, y, z) of u in place and returns the change.
  double Update(double* u, int x, int y, int z) const
  {
    const int v = x + this->Dims[0] * (y + this->Dims[1] * z);
    auto n = [&](int dx, int dy, int dz) { return this->At(u, x + dx, y + dy, z + dz); };
    double t = this->Weights ? this->Beta * this->Weights[v] : this->Beta;
    double prior = 0.0;
    if (this->Prior == 0)
    {
      const double faces =
        n(-1, 0, 0) + n(1, 0, 0) + n(0, -1, 0) + n(0, 1, 0) + n(0, 0, -1) + n(0, 0, 1);
      const double edges = n(-1, -1, 0) + n(1, -1, 0) + n(-1, 1, 0) + n(1, 1, 0) + n(-1, 0, -1) +
                           n(1, 0, -1) + n(-1, 0, 1) + n(1, 0, 1) + n(0, -1, -1) + n(0, 1, -1) +
                           n(0, -1, 1) + n(0, 1, 1);
      const double twos =
        n(-2, 0, 0) + n(2, 0, 0) + n(0, -2, 0) + n(0, 2, 0) + n(0, 0, -2) + n(0, 0, 2);
      prior = (-12.0 * faces + 2.0 * edges + 1.0 * twos) / -42.0;
    }
    else
    {
      prior =
        (n(-1, 0, 0) + n(1, 0, 0) + n(0, -1, 0) + n(0, 1, 0) + n(0, 0, -1) + n(0, 0, 1)) / 6.0;
      t = std::min(1.0, t);
    }
    const double updated = (1.0 - t) * prior + t * this->Data[v];
    const double change = updated - u[v];
    u[v] = updated;
    return change;
  }
};
}

TEST(vtkDistanceFieldMRFRegularisation, SlabOrderedSweepsAreSequentialSweepsBitForBit)
{
  // However the slabs are shared among threads and however their voxels are interleaved, the
  // result must be that of sweeping the even slabs and then the odd ones, one after the other,
  // each voxel with the same arithmetic: the reconstruction's files are compared byte for byte
  // across versions and thread counts. The printed sums must be those of the same order too.
  // 13 slices leave a last slab of one slice; the steep ramp makes a band of unequal length in
  // every slab.
  const int dims[3] = { 13, 9, 13 };
  std::mt19937 generator(21);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  auto input = MakeField(
    dims, 1.0, [&](int x, int, int z) { return 1.2 * x + 0.8 * z - 10.0 + noise(generator); });
  auto weights = MakeWeights(input, 0.2, 1.0, 22);
  constexpr int Sweeps = 3; // forward, backward, forward
  constexpr double Beta = 0.5;
  constexpr double ChangedThreshold = 1e-11;
  struct SweepCase
  {
    const char* Name;
    int Prior;
    bool Banded;
    bool Weighted;
  };
  const SweepCase cases[] = {
    { "spline, whole volume, local weights", 0, false, true },
    { "spline, whole volume, global weight", 0, false, false },
    { "spline, band, local weights", 0, true, true },
    { "spline, band, global weight", 0, true, false },
    { "membrane, whole volume, local weights", 1, false, true },
  };
  const int slabs = (dims[2] + Filter::SlabThickness - 1) / Filter::SlabThickness;
  for (const SweepCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The reference: the band (two from every face, strictly within six spacings of zero) and
    // the sweeps, slab by slab.
    std::vector<double> u(Values(input), Values(input) + input->GetNumberOfPoints());
    const ReferenceSweeper sweeper{ dims, Values(input), c.Weighted ? Values(weights) : nullptr,
      Beta, c.Prior };
    auto inSweep = [&](int x, int y, int z)
    {
      if (!c.Banded)
      {
        return true;
      }
      const double d = Values(input)[x + dims[0] * (y + dims[1] * z)];
      return x >= 2 && x < dims[0] - 2 && y >= 2 && y < dims[1] - 2 && z >= 2 && z < dims[2] - 2 &&
             d > -6.0 && d < 6.0;
    };
    std::string expectedLine;
    for (int sweep = 0; sweep < Sweeps; ++sweep)
    {
      const bool forward = sweep % 2 == 0;
      std::vector<double> squared(slabs, 0.0);
      std::vector<long> changed(slabs, 0);
      std::vector<long> visited(slabs, 0);
      for (const int parity : { 0, 1 })
      {
        for (int slab = parity; slab < slabs; slab += 2)
        {
          const int zBegin = slab * Filter::SlabThickness;
          const int zEnd = std::min(dims[2], zBegin + Filter::SlabThickness);
          for (int k = 0; k < zEnd - zBegin; ++k)
          {
            const int z = forward ? zBegin + k : zEnd - 1 - k;
            for (int j = 0; j < dims[1]; ++j)
            {
              const int y = forward ? j : dims[1] - 1 - j;
              for (int i = 0; i < dims[0]; ++i)
              {
                const int x = forward ? i : dims[0] - 1 - i;
                if (!inSweep(x, y, z))
                {
                  continue;
                }
                const double change = sweeper.Update(u.data(), x, y, z);
                squared[slab] += change * change;
                changed[slab] += change > ChangedThreshold ? 1 : 0;
                ++visited[slab];
              }
            }
          }
        }
      }
      double totalSquared = 0.0;
      long totalChanged = 0;
      long totalVisited = 0;
      for (int slab = 0; slab < slabs; ++slab)
      {
        totalSquared += squared[slab];
        totalChanged += changed[slab];
        totalVisited += visited[slab];
      }
      std::ostringstream line;
      line << "RMS (change) " << std::sqrt(totalSquared / static_cast<double>(totalVisited))
           << " changed: " << totalChanged << " !changed: " << totalVisited - totalChanged;
      expectedLine = line.str();
    }

    for (const int threads : { 1, 2 })
    {
      SCOPED_TRACE(threads);
      std::string text;
      auto swept = RegulariseInSlabs(input, c.Prior, threads, c.Banded,
        c.Weighted ? weights.GetPointer() : nullptr, Sweeps, 0.0, &text);
      EXPECT_EQ(std::memcmp(Values(swept), u.data(), u.size() * sizeof(double)), 0);
      EXPECT_GT(MaxDifference(swept, input), 0.01); // the sweeps did change the field
      EXPECT_NE(text.find(expectedLine), std::string::npos) << expectedLine << "\n" << text;
    }
  }
}

}
