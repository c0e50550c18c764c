/*
 * Checks the verdict and the message of CheckSurfaceConsistency on small surfaces. MakeMesh builds
 * most of them from polygon id lists, and each test compares the returned flag and the text left
 * in the message. Surfaces whose edges have one or two polygons pass, edges with three or more are
 * counted, and inputs with too few points fail with their own text.
 */
#include "vtkExtensionLib/SurfaceConsistency.h"

#include "support/ExtractionSupport.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <vector>

namespace tessela
{

namespace
{
// Ids in polygons must lie in 0 to numberOfPoints - 1; an empty list gives a mesh of points alone.
vtkSmartPointer<vtkPolyData> MakeMesh(int numberOfPoints,
  const std::vector<std::vector<vtkIdType>>& polygons)
{
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  for (int i = 0; i < numberOfPoints; ++i)
  {
    // Points on a twisted curve so that no polygon is degenerate.
    points->InsertNextPoint(i, i * i * 0.5, (i % 3) * 0.7);
  }
  vtkNew<vtkCellArray> cells;
  for (const auto& polygon : polygons)
  {
    cells->InsertNextCell(static_cast<vtkIdType>(polygon.size()), polygon.data());
  }
  // The mesh takes its own references, so points and cells outlive the local vtkNew handles.
  mesh->SetPoints(points);
  mesh->SetPolys(cells);
  return mesh;
}
}

TEST(CheckSurfaceConsistency, AcceptsManifoldSurfacesAndLeavesTheMessage)
{
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Surface;
  };
  // The sheet shares edge 0-2 between two triangles and has four edges with one; each of the
  // tetrahedron's six edges has two.
  const Case cases[] = {
    { "lone triangle", MakeMesh(3, { { 0, 1, 2 } }) },
    { "open sheet with boundary edges", MakeMesh(4, { { 0, 1, 2 }, { 0, 2, 3 } }) },
    { "closed tetrahedron", MakeMesh(4, { { 0, 1, 2 }, { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 0 } }) },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // A marker text shows that success writes nothing, not even an empty string.
    std::string message = "untouched";
    EXPECT_TRUE(CheckSurfaceConsistency(c.Surface, message));
    EXPECT_EQ(message, "untouched");
  }
}

TEST(CheckSurfaceConsistency, CountsNonManifoldEdges)
{
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Surface;
    const char* Message;
  };
  // The count is of edges, not triangles: in the last case 0-1 and 4-5 have three triangles each
  // and every other edge one, which gives 2.
  const Case cases[] = {
    { "two closed cubes touching along an edge", TestSupport::MakeTwoCubesTouchingAlongEdge(),
      "Surface contains 1 non-manifold edges!" },
    { "three triangles on one edge", MakeMesh(5, { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 } }),
      "Surface contains 1 non-manifold edges!" },
    { "two fans of three on two edges",
      MakeMesh(7, { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 }, { 4, 5, 6 }, { 5, 4, 2 }, { 4, 5, 3 } }),
      "Surface contains 2 non-manifold edges!" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::string message;
    EXPECT_FALSE(CheckSurfaceConsistency(c.Surface, message));
    EXPECT_EQ(message, c.Message);
  }
}

TEST(CheckSurfaceConsistency, RejectsSurfacesWithFewerThanThreePoints)
{
  std::string message;
  EXPECT_FALSE(CheckSurfaceConsistency(MakeMesh(2, {}), message));
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");
  // Cleared so that the next call must write the text itself.
  message.clear();
  EXPECT_FALSE(CheckSurfaceConsistency(vtkSmartPointer<vtkPolyData>::New(), message));
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");
  message.clear();
  EXPECT_FALSE(CheckSurfaceConsistency(nullptr, message));
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");
}

}
