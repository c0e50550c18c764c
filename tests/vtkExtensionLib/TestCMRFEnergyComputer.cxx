#include "vtkExtensionLib/CMRFEnergyComputer.h"

#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <vnl/vnl_vector.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace tessela
{

namespace
{
vtkSmartPointer<vtkDoubleArray> MakeArray(const std::vector<double>& values)
{
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetNumberOfValues(static_cast<vtkIdType>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    array->SetValue(static_cast<vtkIdType>(i), values[i]);
  }
  return array;
}

vnl_vector<double> ToVector(const std::vector<double>& values)
{
  return vnl_vector<double>(values.data(), values.size());
}

std::vector<double> RandomValues(std::size_t count, double low, double high, unsigned int seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> distribution(low, high);
  std::vector<double> values(count);
  for (double& value : values)
  {
    value = distribution(generator);
  }
  return values;
}

int Index(int x, int y, int z, const int dims[3])
{
  return x + dims[0] * (y + dims[1] * z);
}
}

TEST(CMRFEnergyComputer, ConstantFieldEqualToItsData)
{
  // L vanishes everywhere, so the membrane energy is 0 and the spline energy keeps only the data
  // term of L = 0 against D = c: beta c^2 sum(w).
  const int dims[3] = { 5, 4, 3 };
  const std::size_t n = 5 * 4 * 3;
  const double c = 2.5;
  const double beta = 0.3;
  const std::vector<double> field(n, c);
  auto data = MakeArray(field);
  const std::vector<double> weightValues = RandomValues(n, 0.0, 1.0, 7);
  auto weights = MakeArray(weightValues);
  double weightSum = 0.0;
  for (const double w : weightValues)
  {
    weightSum += w;
  }

  testing::internal::CaptureStdout();
  CMRFEnergyComputer weighted(dims, data, weights, beta);
  EXPECT_DOUBLE_EQ(weighted.MembraneEnergy(ToVector(field)), 0.0);
  EXPECT_NEAR(weighted.SplineEnergy(ToVector(field)), beta * c * c * weightSum, 1e-12);
  // The array forms agree with the vector forms.
  EXPECT_NEAR(weighted.SplineEnergy(data), beta * c * c * weightSum, 1e-12);

  // Without weights every w is 1.
  CMRFEnergyComputer global(dims, data, nullptr, beta);
  EXPECT_NEAR(global.SplineEnergy(ToVector(field)), beta * c * c * n, 1e-12);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("\rTotal energy 0      "), std::string::npos);
}

TEST(CMRFEnergyComputer, FieldEqualToDataWithFullDataWeightHasNoMembraneEnergy)
{
  // With beta w = 1 the prior term drops out and the data term is 0, whatever the shape.
  const int dims[3] = { 4, 5, 6 };
  const std::vector<double> field = RandomValues(4 * 5 * 6, -3.0, 3.0, 11);
  auto data = MakeArray(field);
  testing::internal::CaptureStdout();
  CMRFEnergyComputer computer(dims, data, nullptr, 1.0);
  EXPECT_DOUBLE_EQ(computer.MembraneEnergy(ToVector(field)), 0.0);
  testing::internal::GetCapturedStdout();
}

TEST(CMRFEnergyComputer, LinearRampMembraneEnergyByHand)
{
  // u = a x on a 3x3x3 grid with D = 0. A voxel's prior term is a^2 kx / (kx + ky + kz), where
  // k counts its neighbours along an axis (1 at an end, 2 in the middle). Summed over the 27
  // voxels the ratios give 9 (by symmetry each axis takes a third of 27), so the prior part is
  // (1 - beta) 9 a^2; dividing every voxel by 6 instead would give 6 a^2. The data term is
  // beta a^2 * 9 * (0 + 1 + 4).
  const int dims[3] = { 3, 3, 3 };
  const double a = 2.0;
  const double beta = 0.25;
  std::vector<double> field(27);
  for (int z = 0; z < 3; ++z)
  {
    for (int y = 0; y < 3; ++y)
    {
      for (int x = 0; x < 3; ++x)
      {
        field[Index(x, y, z, dims)] = a * x;
      }
    }
  }
  auto data = MakeArray(std::vector<double>(27, 0.0));
  testing::internal::CaptureStdout();
  CMRFEnergyComputer computer(dims, data, nullptr, beta);
  const double expected = (1.0 - beta) * 9.0 * a * a + beta * a * a * 9.0 * 5.0;
  EXPECT_NEAR(computer.MembraneEnergy(ToVector(field)), expected, 1e-12);
  testing::internal::GetCapturedStdout();
}

TEST(CMRFEnergyComputer, BoundaryVoxelsAverageOverTheNeighboursFound)
{
  // One voxel of value 1 in a zero 3x3x3 field, D equal to the field and beta 0, so only the
  // prior counts: the spike's own term is 1 (all its neighbours differ by 1) and each neighbour's
  // term is 1 / (its neighbour count). A corner has 3 neighbours, an edge voxel 4, a face centre
  // 5 and the middle voxel 6.
  struct SpikeCase
  {
    const char* Name;
    int X, Y, Z;
    double Expected;
  };
  const SpikeCase cases[] = {
    { "corner", 0, 0, 0, 1.0 + 3.0 / 4.0 },           // three edge neighbours
    { "edge", 1, 0, 0, 1.0 + 2.0 / 3.0 + 2.0 / 5.0 }, // two corners, two face centres
    { "face", 1, 1, 0, 1.0 + 4.0 / 4.0 + 1.0 / 6.0 }, // four edges, the middle
    { "middle", 1, 1, 1, 1.0 + 6.0 / 5.0 },           // six face centres
  };
  const int dims[3] = { 3, 3, 3 };
  for (const SpikeCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<double> field(27, 0.0);
    field[Index(c.X, c.Y, c.Z, dims)] = 1.0;
    auto data = MakeArray(field);
    testing::internal::CaptureStdout();
    CMRFEnergyComputer computer(dims, data, nullptr, 0.0);
    EXPECT_NEAR(computer.MembraneEnergy(ToVector(field)), c.Expected, 1e-12);
    testing::internal::GetCapturedStdout();
  }
}

TEST(CMRFEnergyComputer, GradientsMatchCentralDifferencesOfTheEnergies)
{
  // A random field, data and weights on 8x8x8: most voxels lie within two of a face, where the
  // neighbour counts differ, so a gradient that ignores them shows up here.
  const int dims[3] = { 8, 8, 8 };
  const std::size_t n = 512;
  const std::vector<double> fieldValues = RandomValues(n, -1.0, 1.0, 3);
  auto data = MakeArray(RandomValues(n, -1.0, 1.0, 4));
  auto weights = MakeArray(RandomValues(n, 0.0, 1.0, 5));
  const double beta = 0.4;

  struct GradientCase
  {
    const char* Name;
    bool Spline;
  };
  for (const GradientCase& c :
    { GradientCase{ "membrane", false }, GradientCase{ "spline", true } })
  {
    SCOPED_TRACE(c.Name);
    testing::internal::CaptureStdout();
    CMRFEnergyComputer computer(dims, data, weights, beta);
    vnl_vector<double> u = ToVector(fieldValues);
    vnl_vector<double> gradient(n, 0.0);
    if (c.Spline)
    {
      computer.SplineGradient(u, gradient);
    }
    else
    {
      computer.MembraneGradient(u, gradient);
    }
    auto energy = [&](const vnl_vector<double>& x)
    { return c.Spline ? computer.SplineEnergy(x) : computer.MembraneEnergy(x); };
    // Central differences with step 1e-5: the membrane energy is quadratic (exact up to rounding,
    // about 1e-16 * E / h = 1e-9); the spline energy is quartic, its third derivatives are O(10)
    // here, giving an error of about h^2 * 10 = 1e-9.
    constexpr double Step = 1e-5;
    std::vector<double> reference(n);
    double largest = 0.0;
    for (std::size_t v = 0; v < n; ++v)
    {
      vnl_vector<double> plus = u;
      vnl_vector<double> minus = u;
      plus[v] += Step;
      minus[v] -= Step;
      reference[v] = (energy(plus) - energy(minus)) / (2.0 * Step);
      largest = std::max(largest, std::fabs(reference[v]));
    }
    testing::internal::GetCapturedStdout();
    ASSERT_GT(largest, 0.1);
    int compared = 0;
    for (std::size_t v = 0; v < n; ++v)
    {
      // Relative error 1e-4 where the gradient is not tiny: the spline gradient's own forward
      // step of 1e-7 costs about 1e-7 * (second derivative, O(10)) = 1e-6 in absolute terms.
      if (std::fabs(reference[v]) > 0.01 * largest)
      {
        ++compared;
        EXPECT_NEAR(gradient[v], reference[v], 1e-4 * std::fabs(reference[v])) << "voxel " << v;
      }
      else
      {
        EXPECT_NEAR(gradient[v], reference[v], 1e-6 * largest) << "voxel " << v;
      }
    }
    EXPECT_GT(compared, static_cast<int>(n) / 2);
  }
}

TEST(CMRFEnergyComputer, MismatchedLengthsAreRefused)
{
  const int dims[3] = { 4, 4, 4 };
  auto data = MakeArray(std::vector<double>(64, 1.0));
  CMRFEnergyComputer computer(dims, data, nullptr, 0.5);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const vnl_vector<double> shortField(10, 1.0);
  EXPECT_TRUE(std::isnan(computer.SplineEnergy(shortField)));
  EXPECT_TRUE(std::isnan(computer.MembraneEnergy(shortField)));
  // A gradient vector of the wrong length is left as it is.
  const vnl_vector<double> field(64, 2.0);
  vnl_vector<double> gradient(10, 42.0);
  computer.MembraneGradient(field, gradient);
  computer.SplineGradient(field, gradient);
  EXPECT_EQ(gradient, vnl_vector<double>(10, 42.0));
  // Weights of the wrong size are refused as well.
  auto weights = MakeArray(std::vector<double>(5, 1.0));
  CMRFEnergyComputer badWeights(dims, data, weights, 0.5);
  EXPECT_TRUE(std::isnan(badWeights.MembraneEnergy(field)));
  const std::string errors = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(errors.find("Something weird with dimensions\n"), std::string::npos);
}

TEST(CMRFEnergyComputer, OffsetListsFollowTheDimensions)
{
  CMRFEnergyComputer computer;
  const int dims[3] = { 7, 5, 3 };
  computer.SetDimensions(dims);
  const std::vector<int> expected = { -1, 1, -7, 7, -35, 35 };
  EXPECT_EQ(computer.GetLinearOffsets(), expected);
  ASSERT_EQ(computer.GetNeighbourOffsets().size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
  {
    const auto& offset = computer.GetNeighbourOffsets()[i];
    EXPECT_EQ(offset.dx + 7 * (offset.dy + 5 * offset.dz), expected[i]);
  }
}

TEST(CMRFEnergyComputer, EnergiesAreSequentialSumsOnAnyNumberOfThreads)
{
  // The energies are summed in linear voxel order whatever the number of threads, so they equal,
  // bit for bit, a plain loop over the voxels; the regularisation prints them and keeps the final
  // spline energy, so they must not change with the thread count. More voxels than one block of
  // terms, with slices that do not fill a block evenly.
  const int dims[3] = { 70, 61, 70 };
  const std::size_t n = 70 * 61 * 70;
  const double beta = 0.4;
  const std::vector<double> field = RandomValues(n, -3.0, 3.0, 31);
  const std::vector<double> dataValues = RandomValues(n, -3.0, 3.0, 32);
  const std::vector<double> weightValues = RandomValues(n, 0.0, 1.0, 33);
  auto data = MakeArray(dataValues);
  auto weights = MakeArray(weightValues);
  auto fieldArray = MakeArray(field);

  // m_v(f): the face neighbours inside the volume in the order -x, +x, -y, +y, -z, +z.
  auto neighbourMean = [&](const std::vector<double>& f, int x, int y, int z)
  {
    const int position[3] = { x, y, z };
    const int offsets[6][3] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 },
      { 0, 0, 1 } };
    double sum = 0.0;
    int count = 0;
    for (const auto& offset : offsets)
    {
      int neighbour[3];
      bool inside = true;
      for (int axis = 0; axis < 3; ++axis)
      {
        neighbour[axis] = position[axis] + offset[axis];
        inside = inside && neighbour[axis] >= 0 && neighbour[axis] < dims[axis];
      }
      if (inside)
      {
        const double difference =
          f[Index(neighbour[0], neighbour[1], neighbour[2], dims)] - f[Index(x, y, z, dims)];
        sum += difference * difference;
        ++count;
      }
    }
    return sum / count;
  };
  std::vector<double> roughness(n);
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        roughness[Index(x, y, z, dims)] = neighbourMean(field, x, y, z);
      }
    }
  }
  double membrane = 0.0;
  double spline = 0.0;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        const int v = Index(x, y, z, dims);
        const double t = beta * weightValues[v];
        const double residual = field[v] - dataValues[v];
        membrane += (1.0 - t) * roughness[v] + t * residual * residual;
        const double roughnessResidual = roughness[v] - dataValues[v];
        spline +=
          (1.0 - t) * neighbourMean(roughness, x, y, z) + t * roughnessResidual * roughnessResidual;
      }
    }
  }

  for (const int threads : { 1, 2, 3 })
  {
    SCOPED_TRACE(threads);
    SetNumberOfThreads(threads);
    CMRFEnergyComputer computer(dims, data, weights, beta);
    testing::internal::CaptureStdout();
    EXPECT_EQ(computer.MembraneEnergy(fieldArray), membrane);
    const std::string separateText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(computer.SplineEnergy(fieldArray), spline);
    EXPECT_EQ(computer.MembraneEnergy(ToVector(field)), membrane);
    EXPECT_EQ(computer.SplineEnergy(ToVector(field)), spline);
    // Both from one pass: the same values and the same text as the membrane energy alone.
    double together[2] = { 0.0, 0.0 };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(computer.MembraneAndSplineEnergy(fieldArray, together[0], together[1]));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), separateText);
    EXPECT_EQ(together[0], membrane);
    EXPECT_EQ(together[1], spline);
  }
  SetNumberOfThreads(0);

  // A field of the wrong length is refused by the combined form too.
  CMRFEnergyComputer computer(dims, data, weights, beta);
  auto shortField = MakeArray(RandomValues(n - 1, -1.0, 1.0, 34));
  double together[2] = { 0.0, 0.0 };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(computer.MembraneAndSplineEnergy(shortField, together[0], together[1]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Something weird with dimensions\n");
  EXPECT_TRUE(std::isnan(together[0]) && std::isnan(together[1]));
}

}
