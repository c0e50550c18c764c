#include "alignment/ScanRefinement.h"

#include "support/AlignmentSupport.h"
#include "support/TestSupport.h"

#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace tessela
{

using namespace TestSupport;

namespace
{
constexpr double ViewDirections[4][3] = { { 1.0, 0.2, 0.4 }, { -0.2, 1.0, 0.3 },
  { -1.0, -0.1, 0.4 }, { 0.1, -1.0, -0.3 } };

struct Motion
{
  double Axis[3];
  double Degrees;
  double Translation[3];
};

struct Views
{
  std::vector<vtkSmartPointer<vtkPolyData>> Truth;
  std::vector<vtkSmartPointer<vtkPolyData>> Scans;
  double Spacing = 0.0;
};

// Four overlapping views of the bumpy ellipsoid from shapePoints points, all but the first moved.
Views MakeViews(int shapePoints, double noise, const Motion* motions)
{
  vtkSmartPointer<vtkPolyData> shape = MakeBumpyEllipsoidCloud(shapePoints, noise, 7, true);
  Views views;
  for (int k = 0; k < 4; ++k)
  {
    views.Truth.push_back(CutView(shape, ViewDirections[k], 0.05, true));
    vtkSmartPointer<vtkPolyData> scan = views.Truth.back();
    if (k > 0 && motions)
    {
      const Motion& m = motions[k - 1];
      const double centre[3] = { 0.0, 0.0, 0.0 };
      scan = MoveCloud(scan, MakeRigidMotion(m.Axis, m.Degrees, centre, m.Translation));
    }
    else
    {
      scan = MoveCloud(scan, vtkSmartPointer<vtkTransform>::New());
    }
    views.Scans.push_back(scan);
  }
  views.Spacing = MeanNearestNeighbourDistance(views.Truth[0]);
  return views;
}
}

// Views already in place stay there: no bias of the local surfaces pushes them apart.
TEST(ScanRefinement, ViewsInPlaceStay)
{
  Views views = MakeViews(20000, 0.05, nullptr);
  const RefinementResult result =
    RefineScansAgainstEachOther(views.Scans, { true, false, false, false }, views.Spacing);
  EXPECT_TRUE(result.Settled);
  for (int k = 1; k < 4; ++k)
  {
    const double error = CorrespondingRMS(views.Scans[k], views.Truth[k]);
    std::cout << "scan " << k << " " << error / views.Spacing << " spacings from its place"
              << std::endl;
    EXPECT_LT(error, 0.1 * views.Spacing) << k;
  }
}

// Views turned by up to ten degrees and shifted by a few millimetres come back to within a
// fraction of the spacing, sparse or dense; the fixed first view never moves.
TEST(ScanRefinement, MovedViewsReturn)
{
  const Motion motions[3] = {
    { { 0.3, 1.0, 0.2 }, 8.0, { 1.5, -1.0, 0.8 } },
    { { 1.0, -0.4, 0.5 }, -6.0, { -1.2, 2.0, -0.5 } },
    { { -0.2, 0.3, 1.0 }, 10.0, { 0.6, 1.2, 2.0 } },
  };
  for (int points : { 2000, 8000 })
  {
    SCOPED_TRACE(std::to_string(points) + " points");
    Views views = MakeViews(points, 0.1, motions);
    const RefinementResult result =
      RefineScansAgainstEachOther(views.Scans, { true, false, false, false }, views.Spacing);
    EXPECT_TRUE(result.Settled);
    ASSERT_FALSE(result.Sweeps.empty());
    EXPECT_EQ(result.Sweeps.back().Moves[0], 0.0);
    EXPECT_EQ(CorrespondingRMS(views.Scans[0], views.Truth[0]), 0.0);
    for (int k = 1; k < 4; ++k)
    {
      const double error = CorrespondingRMS(views.Scans[k], views.Truth[k]);
      std::cout << points << " points: scan " << k << " " << error / views.Spacing
                << " spacings from its place" << std::endl;
      EXPECT_LT(error, 0.3 * views.Spacing) << k;
    }
  }
}

// A scan that overlaps no other has nothing to be aligned to and keeps its place.
TEST(ScanRefinement, AScanWithoutOverlapStays)
{
  Views views = MakeViews(2000, 0.1, nullptr);
  vtkNew<vtkTransform> away;
  away->Translate(500.0, 0.0, 0.0);
  views.Scans[2] = MoveCloud(views.Scans[2], away);
  vtkSmartPointer<vtkPolyData> before = MoveCloud(views.Scans[2], vtkNew<vtkTransform>());
  const RefinementResult result =
    RefineScansAgainstEachOther(views.Scans, { true, false, false, false }, views.Spacing);
  EXPECT_TRUE(result.Settled);
  EXPECT_EQ(CorrespondingRMS(views.Scans[2], before), 0.0);
}

}
