#include "remesh/MinAngleEnergy.h"

#include "remesh/Manifold.h"
#include "remesh/MeshOptimisation.h"
#include "support/KernelMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessela
{

using HMesh::HalfEdgeID;
using HMesh::Manifold;
using HMesh::MinAngleEnergy;
using HMesh::Vec3d;

namespace
{
// A few products and square roots of small numbers: rounding only.
constexpr double ArithmeticTolerance = 1e-12;
constexpr double Largest = std::numeric_limits<double>::max();

// The interior edge of a two-triangle mesh.
HalfEdgeID InteriorEdge(const Manifold& mesh)
{
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (!mesh.is_boundary_edge(h))
    {
      return h;
    }
  }
  return HMesh::InvalidHalfEdgeID;
}

// The rhombus L (-2, 0), R (2, 0), T (0, 0.5), B (0, -0.5) cut along its long or short diagonal.
Manifold Rhombus(bool longDiagonal)
{
  const Vec3d l(-2, 0, 0), r(2, 0, 0), t(0, 0.5, 0), b(0, -0.5, 0);
  return longDiagonal ? TestSupport::MakeStitchedMesh({ { l, r, t }, { r, l, b } })
                      : TestSupport::MakeStitchedMesh({ { l, b, t }, { b, r, t } });
}

// Two triangles D (1, 0, t), A1 (0, k, 0), S (-1, 0, t) and D, S, A2 (0, -k, 0) around the edge
// D-S; after a flip the normals of (A1, S, A2) and (D, A1, A2) have the dot product
// (1 - t^2) / (1 + t^2), whatever k is.
Manifold Roof(double normalDot)
{
  const double t = std::sqrt((1.0 - normalDot) / (1.0 + normalDot));
  const Vec3d d(1, 0, t), s(-1, 0, t), a1(0, 0.3, 0), a2(0, -0.3, 0);
  return TestSupport::MakeStitchedMesh({ { d, a1, s }, { d, s, a2 } });
}
}

TEST(MinAngleEnergy, MeasuresTheLargestCornerOfATriangle)
{
  struct Case
  {
    const char* Name;
    Vec3d P, Q, R;
    double Measure;
  };
  const Case cases[] = {
    { "equilateral", { 0, 0, 0 }, { 1, 0, 0 }, { 0.5, std::sqrt(3.0) / 2, 0 }, 0.5 },
    { "right isosceles", { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, 0.0 },
    // Largest corner 120 degrees.
    { "obtuse", { -1, 0, 0 }, { 1, 0, 0 }, { 0, 1 / std::sqrt(3.0), 0 }, -0.5 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_NEAR(MinAngleEnergy::min_angle_measure(c.P, c.Q, c.R), c.Measure, ArithmeticTolerance);
    EXPECT_NEAR(MinAngleEnergy::min_angle_measure(c.Q, c.R, c.P), c.Measure, ArithmeticTolerance);
  }
}

TEST(MinAngleEnergy, ThinRhombusPrefersItsShortDiagonal)
{
  // Across the long diagonal the worst corner is at T with cosine -15/17; across the short one
  // it is at T or B with cosine 0.5 / sqrt(4.25).
  const double expected = -15.0 / 17.0 - 0.5 / std::sqrt(4.25);
  const MinAngleEnergy energy(0.9);

  Manifold longCut = Rhombus(true);
  const HalfEdgeID h = InteriorEdge(longCut);
  EXPECT_NEAR(energy.delta_energy(longCut, h), expected, ArithmeticTolerance);
  EXPECT_NEAR(energy.delta_energy(longCut, longCut.opp(h)), expected, ArithmeticTolerance);
  EXPECT_EQ(energy.energy(longCut, h), 0.0);
  HMesh::maximise_min_angle(longCut, 0.9f);
  const HalfEdgeID flipped = InteriorEdge(longCut);
  EXPECT_NEAR(std::abs(longCut.pos(longCut.vert(flipped)).y), 0.5, 0.0)
    << "the edge now joins T and B";
  EXPECT_TRUE(longCut.is_valid());

  Manifold shortCut = Rhombus(false);
  EXPECT_NEAR(
    energy.delta_energy(shortCut, InteriorEdge(shortCut)), -expected, ArithmeticTolerance);
  const auto before = TestSupport::FaceSignature(shortCut);
  HMesh::maximise_min_angle(shortCut, 0.9f);
  EXPECT_EQ(TestSupport::FaceSignature(shortCut), before);
}

TEST(MinAngleEnergy, RefusesFlipsThatFoldTheSurface)
{
  // A roof whose flipped triangles would stand at 90 degrees: the delta is the largest finite
  // double and the optimisation leaves the edge; without the fold test the flip would improve.
  Manifold roof = Roof(0.0);
  const HalfEdgeID h = InteriorEdge(roof);
  EXPECT_EQ(MinAngleEnergy(0.9).delta_energy(roof, h), Largest);
  EXPECT_LT(MinAngleEnergy(-1.0).delta_energy(roof, h), 0.0);
  const auto before = TestSupport::FaceSignature(roof);
  HMesh::maximise_min_angle(roof, 0.9f);
  EXPECT_EQ(TestSupport::FaceSignature(roof), before);
}

TEST(MinAngleEnergy, UsesTheThresholdWidenedFromSinglePrecision)
{
  // 0.9f widens to 0.89999997615814208984375. A normal dot product of 0.89999999 passes that
  // threshold but not 0.9 itself; 0.8999999 passes neither. The margins (1e-8) are far above
  // the rounding of the roof's coordinates (1e-16).
  struct Case
  {
    double NormalDot;
    bool Flipped;
  };
  for (const Case& c : { Case{ 0.89999999, true }, Case{ 0.8999999, false } })
  {
    SCOPED_TRACE(c.NormalDot);
    Manifold roof = Roof(c.NormalDot);
    EXPECT_EQ(MinAngleEnergy(0.9).delta_energy(roof, InteriorEdge(roof)), Largest);
    const auto before = TestSupport::FaceSignature(roof);
    HMesh::maximise_min_angle(roof, 0.9f);
    EXPECT_EQ(TestSupport::FaceSignature(roof) != before, c.Flipped);
  }
}

}
