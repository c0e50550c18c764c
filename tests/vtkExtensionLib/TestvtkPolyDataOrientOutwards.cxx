#include "vtkExtensionLib/vtkPolyDataOrientOutwards.h"

#include "support/ExtractionSupport.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCleanPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessela
{

namespace
{
// A triangulated sphere wound outwards, in double coordinates, with outward point normals.
vtkSmartPointer<vtkPolyData> MakeSphere(double radius, const double center[3] = nullptr)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(radius);
  source->SetThetaResolution(24);
  source->SetPhiResolution(12);
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  auto sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->DeepCopy(source->GetOutput());
  if (center)
  {
    for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    {
      double p[3];
      sphere->GetPoint(i, p);
      vtkMath::Add(p, center, p);
      sphere->GetPoints()->SetPoint(i, p);
    }
  }
  return sphere;
}

// The part of a sphere with z above height (polar cap), wound outwards.
vtkSmartPointer<vtkPolyData> MakeCap(double radius, double height)
{
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(radius);
  vtkNew<vtkCellArray> kept;
  vtkNew<vtkIdList> cell;
  for (sphere->GetPolys()->InitTraversal(); sphere->GetPolys()->GetNextCell(cell);)
  {
    bool above = true;
    for (vtkIdType k = 0; k < cell->GetNumberOfIds(); ++k)
    {
      above = above && sphere->GetPoint(cell->GetId(k))[2] > height;
    }
    if (above)
    {
      kept->InsertNextCell(cell);
    }
  }
  sphere->SetPolys(kept);
  // Without the unused points of the rest of the sphere.
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputData(sphere);
  clean->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  clean->Update();
  sphere->DeepCopy(clean->GetOutput());
  return sphere;
}

// Reverses the winding of every polygon and negates the point normals: the same surface facing
// the other way.
vtkSmartPointer<vtkPolyData> Reversed(vtkPolyData* surface)
{
  auto reversed = vtkSmartPointer<vtkPolyData>::New();
  reversed->DeepCopy(surface);
  vtkNew<vtkCellArray> polys;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    std::vector<vtkIdType> ids(cell->begin(), cell->end());
    polys->InsertNextCell(
      static_cast<vtkIdType>(ids.size()), std::vector<vtkIdType>(ids.rbegin(), ids.rend()).data());
  }
  reversed->SetPolys(polys);
  if (vtkDataArray* normals = reversed->GetPointData()->GetNormals())
  {
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        normals->SetComponent(i, k, -normals->GetComponent(i, k));
      }
    }
  }
  return reversed;
}

vtkSmartPointer<vtkPolyData> Append(vtkPolyData* first, vtkPolyData* second)
{
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(first);
  append->AddInputData(second);
  append->Update();
  auto joined = vtkSmartPointer<vtkPolyData>::New();
  joined->DeepCopy(append->GetOutput());
  return joined;
}

vtkSmartPointer<vtkPolyData> Orient(vtkPolyData* surface, vtkPolyDataOrientOutwards* filter)
{
  filter->SetInputData(surface);
  filter->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(filter->GetOutput());
  return result;
}

// Sum over the polygons whose corners all lie within [minRadius, maxRadius] of center of six
// times their signed volume seen from center.
double SixTimesVolumeBetween(vtkPolyData* surface,
  double minRadius,
  double maxRadius,
  const double center[3] = nullptr)
{
  const double origin[3] = { 0.0, 0.0, 0.0 };
  const double* c = center ? center : origin;
  double sum = 0.0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    double corners[3][3];
    bool inside = true;
    for (int k = 0; k < 3; ++k)
    {
      surface->GetPoint(cell->GetId(k), corners[k]);
      vtkMath::Subtract(corners[k], c, corners[k]);
      const double r = vtkMath::Norm(corners[k]);
      inside = inside && r >= minRadius && r <= maxRadius;
    }
    if (inside)
    {
      sum += vtkMath::Determinant3x3(corners[0], corners[1], corners[2]);
    }
  }
  return sum;
}

// Mean dot product of the point normals with the direction away from center (the origin when
// null).
double MeanOutwardNormal(vtkPolyData* surface, const double center[3] = nullptr)
{
  const double origin[3] = { 0.0, 0.0, 0.0 };
  const double* c = center ? center : origin;
  vtkDataArray* normals = surface->GetPointData()->GetNormals();
  double total = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double n[3];
    surface->GetPoint(i, p);
    vtkMath::Subtract(p, c, p);
    normals->GetTuple(i, n);
    total += vtkMath::Dot(p, n) / vtkMath::Norm(p);
  }
  return total / surface->GetNumberOfPoints();
}
}

TEST(vtkPolyDataOrientOutwards, ClosedPiecesEnclosePositiveVolume)
{
  const double far[3] = { 1.0e6, -2.0e6, 5.0e5 };
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Surface;
    const double* Center;
    vtkIdType Reversed;
  };
  const Case cases[] = {
    { "outward sphere", MakeSphere(1.0), nullptr, 0 },
    { "inward sphere", Reversed(MakeSphere(1.0)), nullptr, 1 },
    // Seen from the origin the volume of a sphere this far away is the difference of numbers
    // near 1e19; the filter measures from the piece itself.
    { "inward sphere far from the origin", Reversed(MakeSphere(1.0, far)), far, 1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkPolyDataOrientOutwards> filter;
    auto result = Orient(c.Surface, filter);
    EXPECT_EQ(filter->GetNumberOfPieces(), 1);
    EXPECT_EQ(filter->GetNumberOfClosedPieces(), 1);
    EXPECT_EQ(filter->GetNumberOfReversedPieces(), c.Reversed);
    // Six times the volume of the 24 x 12 triangulated unit sphere is a little under 8 pi.
    EXPECT_NEAR(SixTimesVolumeBetween(result, 0.0, 2.0, c.Center), 8.0 * vtkMath::Pi(), 1.5);
    EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(TestSupport::TrianglesOf(result)));
    EXPECT_GT(MeanOutwardNormal(result, c.Center), 0.99);
  }
}

TEST(vtkPolyDataOrientOutwards, InnerWallOfAShellFacesItsCavity)
{
  // A hollow ball between radii 1 and 2, and a separate ball beside it: the outer wall and the
  // separate ball enclose positive volume, the inner wall negative (it faces the cavity),
  // however they were wound.
  const double beside[3] = { 5.0, 0.0, 0.0 };
  for (const bool innerReversed : { false, true })
  {
    for (const bool outerReversed : { false, true })
    {
      SCOPED_TRACE(std::string("inner ") + (innerReversed ? "reversed" : "outward") + ", outer " +
                   (outerReversed ? "reversed" : "outward"));
      vtkSmartPointer<vtkPolyData> inner =
        innerReversed ? Reversed(MakeSphere(1.0)) : MakeSphere(1.0);
      vtkSmartPointer<vtkPolyData> outer =
        outerReversed ? Reversed(MakeSphere(2.0)) : MakeSphere(2.0);
      auto shell = Append(Append(inner, outer), Reversed(MakeSphere(1.0, beside)));
      vtkNew<vtkPolyDataOrientOutwards> filter;
      auto result = Orient(shell, filter);
      EXPECT_EQ(filter->GetNumberOfPieces(), 3);
      EXPECT_EQ(filter->GetNumberOfClosedPieces(), 3);
      EXPECT_EQ(filter->GetNumberOfReversedPieces(), 1 + !innerReversed + outerReversed);
      EXPECT_LT(SixTimesVolumeBetween(result, 0.0, 1.5), 0.0);
      EXPECT_GT(SixTimesVolumeBetween(result, 1.5, 2.5), 0.0);
      EXPECT_GT(SixTimesVolumeBetween(result, 0.0, 1.5, beside), 0.0);
    }
  }
}

TEST(vtkPolyDataOrientOutwards, OpenPiecesFaceTheReferenceOrTheFunction)
{
  // A cap of the unit sphere above z = 0.5; the truly outward side is away from the origin.
  vtkSmartPointer<vtkPolyData> outward = MakeCap(1.0, 0.5);
  // Reference: points just above the cap with outward normals.
  vtkNew<vtkPolyData> reference;
  {
    vtkNew<vtkPoints> points;
    vtkNew<vtkDoubleArray> normals;
    normals->SetNumberOfComponents(3);
    for (vtkIdType i = 0; i < outward->GetNumberOfPoints(); i += 3)
    {
      double p[3];
      outward->GetPoint(i, p);
      vtkMath::Normalize(p);
      normals->InsertNextTuple(p);
      vtkMath::MultiplyScalar(p, 1.01);
      points->InsertNextPoint(p);
    }
    reference->SetPoints(points);
    reference->GetPointData()->SetNormals(normals);
  }
  vtkNew<TestSupport::SphereDistanceFunction> distance; // positive outside
  distance->Sign = -1.0;
  vtkNew<vtkPolyData> farReference;
  {
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0.0, 0.0, -50.0);
    vtkNew<vtkDoubleArray> normals;
    normals->SetNumberOfComponents(3);
    normals->InsertNextTuple3(0.0, 0.0, -1.0);
    farReference->SetPoints(points);
    farReference->GetPointData()->SetNormals(normals);
  }

  struct Case
  {
    const char* Name;
    vtkPolyData* Reference;
    bool ReferenceOutwards;
    vtkImplicitFunction* Function;
    bool FunctionOutwards;
    double ExpectedFacing; // sign of the mean normal against the outward direction
  };
  const Case cases[] = {
    { "outward reference", reference, true, nullptr, true, 1.0 },
    { "the same normals marked inward", reference, false, nullptr, true, -1.0 },
    // The reference wins over the function where it is near.
    { "reference before function", reference, true, distance, false, 1.0 },
    { "no reference near: the function", farReference, true, distance, true, 1.0 },
    { "function falling outwards", nullptr, true, distance, false, -1.0 },
  };
  for (const Case& c : cases)
  {
    for (const bool startReversed : { false, true })
    {
      SCOPED_TRACE(std::string(c.Name) + (startReversed ? ", reversed cap" : ", outward cap"));
      vtkNew<vtkPolyDataOrientOutwards> filter;
      filter->SetReferencePolyData(c.Reference);
      filter->SetReferenceNormalsPointOutwards(c.ReferenceOutwards);
      filter->SetOutsideFunction(c.Function);
      filter->SetFunctionPositiveOutside(c.FunctionOutwards);
      filter->SetSearchRadius(0.5);
      auto result = Orient(startReversed ? Reversed(outward) : outward, filter);
      EXPECT_EQ(filter->GetNumberOfPieces(), 1);
      EXPECT_EQ(filter->GetNumberOfClosedPieces(), 0);
      EXPECT_EQ(
        filter->GetNumberOfReversedPieces(), (c.ExpectedFacing > 0.0) == startReversed ? 1 : 0);
      // Seen from the origin, an outward cap encloses positive volume.
      EXPECT_GT(c.ExpectedFacing * SixTimesVolumeBetween(result, 0.0, 2.0), 0.0);
      // Point normals follow the winding.
      EXPECT_GT(c.ExpectedFacing * MeanOutwardNormal(result), 0.9);
    }
  }

  // Nothing to decide by: the winding stays.
  vtkNew<vtkPolyDataOrientOutwards> undecided;
  auto kept = Orient(Reversed(outward), undecided);
  EXPECT_EQ(undecided->GetNumberOfReversedPieces(), 0);
  EXPECT_LT(SixTimesVolumeBetween(kept, 0.0, 2.0), 0.0);
}

TEST(vtkPolyDataOrientOutwards, OnlyReversedPiecesChange)
{
  // Two spheres, one wound inwards, with cell normals and a vertex cell in front: the vertex
  // passes, the outward sphere keeps its cells and normals, the other one has both reversed.
  vtkSmartPointer<vtkPolyData> spheres;
  {
    const double beside[3] = { 3.0, 0.0, 0.0 };
    spheres = Append(MakeSphere(1.0), Reversed(MakeSphere(1.0, beside)));
    vtkNew<vtkPolyDataNormals> normals;
    normals->SetInputData(spheres);
    normals->ComputeCellNormalsOn();
    normals->ComputePointNormalsOn();
    normals->SplittingOff();
    normals->ConsistencyOff();
    normals->AutoOrientNormalsOff();
    normals->Update();
    spheres->DeepCopy(normals->GetOutput());
  }
  vtkNew<vtkCellArray> vertices;
  const vtkIdType first = 0;
  vertices->InsertNextCell(1, &first);
  spheres->SetVerts(vertices);
  // The vertex cell comes first in the cell numbering: its cell normal too.
  {
    vtkDataArray* polygonNormals = spheres->GetCellData()->GetNormals();
    vtkNew<vtkDoubleArray> cellNormals;
    cellNormals->SetName("Normals");
    cellNormals->SetNumberOfComponents(3);
    cellNormals->InsertNextTuple3(0.0, 0.0, 1.0);
    for (vtkIdType i = 0; i < polygonNormals->GetNumberOfTuples(); ++i)
    {
      cellNormals->InsertNextTuple(polygonNormals->GetTuple(i));
    }
    spheres->GetCellData()->SetNormals(cellNormals);
  }
  const vtkIdType polygonCount = spheres->GetNumberOfPolys();

  vtkNew<vtkPolyDataOrientOutwards> filter;
  auto result = Orient(spheres, filter);
  ASSERT_EQ(filter->GetNumberOfReversedPieces(), 1);
  EXPECT_EQ(result->GetNumberOfVerts(), 1);
  ASSERT_EQ(result->GetNumberOfPolys(), polygonCount);
  ASSERT_EQ(result->GetNumberOfPoints(), spheres->GetNumberOfPoints());
  vtkDataArray* before = spheres->GetCellData()->GetNormals();
  vtkDataArray* after = result->GetCellData()->GetNormals();
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->GetTuple(0)[2], 1.0);
  for (vtkIdType cell = 1; cell < result->GetNumberOfCells(); ++cell)
  {
    // The cell normal of each triangle points away from its own sphere's centre afterwards.
    vtkNew<vtkIdList> ids;
    result->GetCellPoints(cell, ids);
    double p[3];
    result->GetPoint(ids->GetId(0), p);
    if (p[0] > 1.5)
    {
      p[0] -= 3.0;
    }
    double n[3];
    after->GetTuple(cell, n);
    ASSERT_GT(vtkMath::Dot(n, p), 0.0) << "cell " << cell;
    double original[3];
    before->GetTuple(cell, original);
    const bool secondSphere = result->GetPoint(ids->GetId(0))[0] > 1.5;
    ASSERT_DOUBLE_EQ(n[0], secondSphere ? -original[0] : original[0]);
  }
  EXPECT_GT(MeanOutwardNormal(Orient(MakeSphere(1.0), filter)), 0.99);
}

}
