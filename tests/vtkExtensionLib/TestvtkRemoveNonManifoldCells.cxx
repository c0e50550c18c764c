/*
 * Exercises a filter that drops the triangles on edges shared by more than two triangles and keeps
 * the points and the order of the rest. Most tests build a small surface, run the filter and
 * compare its output with the input. The removal count printed to standard output is captured
 * through Google Test, while toolkit errors travel through VTK's global output window, which
 * CapturedToolkitOutput swaps for the length of a scope. Captures have to be in place before
 * Update, because the filter does its work there and not when its input is set.
 */
#include "vtkExtensionLib/vtkRemoveNonManifoldCells.h"

#include "support/ExtractionSupport.h"
#include "vtkExtensionLib/SurfaceConsistency.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStringOutputWindow.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace tessela
{

namespace
{
// Routes toolkit errors into a string for the duration of a test.
class CapturedToolkitOutput
{
public:
  CapturedToolkitOutput()
  {
    this->Previous = vtkOutputWindow::GetInstance();
    // GetInstance hands out a borrowed pointer, and SetInstance drops the global reference to the
    // old window. This extra reference keeps the old window alive until the destructor can put it
    // back.
    this->Previous->Register(nullptr);
    vtkOutputWindow::SetInstance(this->Window);
  }
  ~CapturedToolkitOutput()
  {
    // Restoring comes first, so the global pointer has let go of Window before that member is
    // destroyed. The reference taken in the constructor is then given back.
    vtkOutputWindow::SetInstance(this->Previous);
    this->Previous->UnRegister(nullptr);
  }
  std::string Text() { return this->Window->GetOutput(); }

private:
  vtkNew<vtkStringOutputWindow> Window;
  vtkOutputWindow* Previous = nullptr;
};

// Compares up to rotation by trying the three cyclic shifts of b, so the starting corner may
// differ but the winding may not. For a = (1, 2, 3), b = (3, 1, 2) matches at shift 1, while b =
// (3, 2, 1) matches at none.
bool SameTriangle(const std::array<long long, 3>& a, const std::array<long long, 3>& b)
{
  for (int shift = 0; shift < 3; ++shift)
  {
    if (a[0] == b[shift] && a[1] == b[(shift + 1) % 3] && a[2] == b[(shift + 2) % 3])
    {
      return true;
    }
  }
  return false;
}
}

TEST(vtkRemoveNonManifoldCells, RemovesTheFourTrianglesOnATouchingEdge)
{
  const auto cubes = TestSupport::MakeTwoCubesTouchingAlongEdge();
  const auto before = TestSupport::TrianglesOf(cubes);
  vtkNew<vtkRemoveNonManifoldCells> filter;
  filter->SetInputData(cubes);
  testing::internal::CaptureStdout();
  filter->Update();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Found and removed 4 triangles with non-manifold edges\n");

  vtkPolyData* output = filter->GetOutput();
  // Every point stays, in order, including the shared edge's two points that no triangle uses
  // any more.
  ASSERT_EQ(output->GetNumberOfPoints(), cubes->GetNumberOfPoints());
  for (vtkIdType i = 0; i < cubes->GetNumberOfPoints(); ++i)
  {
    double a[3];
    double b[3];
    cubes->GetPoint(i, a);
    output->GetPoint(i, b);
    EXPECT_TRUE(std::equal(a, a + 3, b));
  }
  const auto after = TestSupport::TrianglesOf(output);
  ASSERT_EQ(after.size(), before.size() - 4);
  // The kept triangles are the input's others, in input order and orientation, and none of them
  // touches the shared edge (points at (1, 1, 0) and (1, 1, 1)).
  size_t next = 0;
  // next advances only on a match, so it reaches the end only if the output is a subsequence of
  // the input; a flipped or invented triangle leaves it short. The size test guards after[next]
  // once everything has been matched.
  for (const auto& t : before)
  {
    if (next < after.size() && SameTriangle(after[next], t))
    {
      ++next;
    }
  }
  EXPECT_EQ(next, after.size());
  for (const auto& t : after)
  {
    int onSharedEdge = 0;
    for (long long id : t)
    {
      double p[3];
      output->GetPoint(id, p);
      // Two hits in one triangle would mean it still contains the shared edge; a single hit is
      // allowed.
      onSharedEdge += (p[0] == 1.0 && p[1] == 1.0) ? 1 : 0;
    }
    EXPECT_LT(onSharedEdge, 2);
  }
  // Two open surfaces remain, which pass the check.
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(after), 0);
  // Taking triangles away opens holes, so edges with just one triangle must appear.
  EXPECT_GT(TestSupport::CountBoundaryEdges(after), 0);
  std::string message;
  EXPECT_TRUE(CheckSurfaceConsistency(output, message));
}

TEST(vtkRemoveNonManifoldCells, RemovesEveryTriangleOnAnEdgeUsedThreeTimes)
{
  // Three triangles on the edge (0, 1), each seeing two others there, and a fourth triangle that
  // touches the fan only at point 2.
  vtkNew<vtkPoints> points;
  const double coordinates[6][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0.5, 1, 0 }, { 0.5, -1, 0 },
    { 0.5, 0, 1 }, { 0.5, 2, 0 } };
  for (const auto& p : coordinates)
  {
    points->InsertNextPoint(p);
  }
  vtkNew<vtkCellArray> polys;
  // The first three triangles all use edge 0-1, so that edge is used three times. The last has
  // edges 2-5, 5-4 and 4-2, which no other triangle uses, so it must stay.
  const vtkIdType triangles[4][3] = { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 }, { 2, 5, 4 } };
  for (const auto& t : triangles)
  {
    polys->InsertNextCell(3, t);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(polys);

  vtkNew<vtkRemoveNonManifoldCells> filter;
  filter->SetInputData(surface);
  testing::internal::CaptureStdout();
  filter->Update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Found and removed 3 triangles with non-manifold edges\n");
  const TestSupport::TriangleList expected = { { 2, 5, 4 } };
  // The ids can be compared directly because points are not compacted: all six remain although
  // only 2, 4 and 5 are still used.
  EXPECT_EQ(TestSupport::TrianglesOf(filter->GetOutput()), expected);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 6);
  // The input keeps its cells.
  EXPECT_EQ(surface->GetNumberOfPolys(), 4);
}

TEST(vtkRemoveNonManifoldCells, KeepsManifoldSurfacesWhole)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(0, 1, 0);
  points->InsertNextPoint(0, 0, 1);
  points->InsertNextPoint(5, 5, 5); // used by no triangle
  vtkNew<vtkCellArray> polys;
  // Each of the six edges belongs to exactly two triangles, for instance 0-1 to the first and
  // second, so nothing qualifies for removal.
  const vtkIdType tetrahedron[4][3] = { { 0, 1, 2 }, { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 0 } };
  for (const auto& t : tetrahedron)
  {
    polys->InsertNextCell(3, t);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(polys);

  vtkNew<vtkRemoveNonManifoldCells> filter;
  filter->SetInputData(surface);
  testing::internal::CaptureStdout();
  filter->Update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Found and removed 0 triangles with non-manifold edges\n");
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 5);
  EXPECT_EQ(TestSupport::TrianglesOf(filter->GetOutput()), TestSupport::TrianglesOf(surface));
}

TEST(vtkRemoveNonManifoldCells, EmptyInputGivesEmptyOutput)
{
  vtkNew<vtkPolyData> empty;
  vtkNew<vtkRemoveNonManifoldCells> filter;
  filter->SetInputData(empty);
  CapturedToolkitOutput errors;
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfCells(), 0);
  EXPECT_EQ(errors.Text(), "");
}

TEST(vtkRemoveNonManifoldCells, RejectsNonTriangleCells)
{
  struct Case
  {
    const char* Name;
    bool Quad; // else a vertex cell before the triangles
  };
  for (const Case& c : { Case{ "quad", true }, Case{ "vertex cell", false } })
  {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, since both branches alter the surface and a leftover quad would
    // spoil the vertex case.
    auto surface = TestSupport::MakeTwoCubesTouchingAlongEdge();
    if (c.Quad)
    {
      const vtkIdType quad[4] = { 0, 1, 2, 3 };
      // Appended after the triangles, so the bad cell is the last polygon.
      surface->GetPolys()->InsertNextCell(4, quad);
    }
    else
    {
      vtkNew<vtkCellArray> vertices;
      const vtkIdType vertex = 0;
      vertices->InsertNextCell(1, &vertex);
      // vtkPolyData numbers vertex cells ahead of polygons, so this one becomes cell 0 and the
      // triangles move up by one.
      surface->SetVerts(vertices);
    }
    vtkNew<vtkRemoveNonManifoldCells> filter;
    filter->SetInputData(surface);
    CapturedToolkitOutput errors;
    testing::internal::CaptureStdout();
    filter->Update();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(errors.Text().find("Only handles triangles"), std::string::npos) << errors.Text();
    // A refused input gives neither the count line nor a partial result, although this surface
    // does have triangles to remove.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(filter->GetOutput()->GetNumberOfCells(), 0);
  }
}

TEST(vtkRemoveNonManifoldCells, PrintSelfNamesTheClass)
{
  vtkNew<vtkRemoveNonManifoldCells> filter;
  std::ostringstream text;
  filter->Print(text);
  // Print's header takes its name from GetClassName, so both checks depend on the class declaring
  // its type to VTK.
  EXPECT_NE(text.str().find("vtkRemoveNonManifoldCells"), std::string::npos);
  EXPECT_STREQ(filter->GetClassName(), "vtkRemoveNonManifoldCells");
}

}
