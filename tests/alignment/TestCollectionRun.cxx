// Whole collection runs through the real executable: three views of an asymmetric shape, each
// in its own frame, brought together by landmarks and six rounds of reconstruction and ICP.

#include "io/GeometryFiles.h"
#include "support/AlignmentSupport.h"
#include "support/CollectionSupport.h"
#include "support/TestSupport.h"

#include <vtkAppendPolyData.h>
#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

using CollectionSupport::CollectionEntry;
using TestSupport::FileExists;
using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
// Coordinates of about 100 pass through the legacy writer's text form; a millionth is well above
// its rounding and far below any alignment error that matters.
constexpr double RoundingTolerance = 1e-6;
// Points per view: a few thousand keep each run to seconds.
constexpr int DirectionsPerShape = 2000;

vtkSmartPointer<vtkPolyData> Read(const std::string& fileName)
{
  return ReadGeometry(fileName);
}

// Volume enclosed by a closed triangle surface, positive when it faces outwards.
double SignedVolume(vtkPolyData* surface)
{
  double volume = 0.0;
  vtkNew<vtkIdList> corners;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c)
  {
    surface->GetCellPoints(c, corners);
    if (corners->GetNumberOfIds() != 3)
    {
      continue;
    }
    double a[3], b[3], d[3], cross[3];
    surface->GetPoint(corners->GetId(0), a);
    surface->GetPoint(corners->GetId(1), b);
    surface->GetPoint(corners->GetId(2), d);
    vtkMath::Cross(b, d, cross);
    volume += vtkMath::Dot(a, cross) / 6.0;
  }
  return volume;
}

// Three views of the shape in data/, each moved by its own rigid motion, with its landmarks in
// its own frame; view 0 is the reference. The run starts in the folder above data/, so the
// collection's names are found next to the collection file.
class CollectionRun : public testing::Test
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directory(this->Folder.File("data"));
    const double directions[3][3] = { { 1, 0, 0.4 }, { -0.5, 0.866, -0.4 }, { -0.5, -0.866, 0.4 } };
    const double axes[3][3] = { { 0, 0, 1 }, { 1, 2, 0.5 }, { -1, 0.3, 1 } };
    const double angles[3] = { 10.0, 75.0, -140.0 };
    const double shifts[3][3] = { { 5, -3, 2 }, { 100, 20, -40 }, { -60, 80, 15 } };
    for (int v = 0; v < 3; ++v)
    {
      this->Views.push_back(
        CollectionSupport::MakeShapeView(DirectionsPerShape, directions[v], v + 1));
      this->Motions.push_back(CollectionSupport::MakeRigidMotion(axes[v], angles[v], shifts[v]));
      const std::string name = "view" + std::to_string(v);
      WriteGeometry(this->Folder.File("data/" + name + ".vtk"),
        CollectionSupport::Moved(this->Views[v], this->Motions[v]));
      CollectionSupport::WriteLandmarkFile(this->Folder.File("data/" + name + ".pp"),
        CollectionSupport::ShapeLandmarks(), this->Motions[v]);
      CollectionEntry entry;
      entry.Reference = v == 0 ? 1 : 0;
      entry.Name = name + ".vtk";
      entry.Landmarks = name + ".pp";
      this->Entries.push_back(entry);
    }
  }

  ProcessResult Run(const std::vector<std::string>& extra = {})
  {
    CollectionSupport::WriteCollectionFile(this->Folder.File("data/collection.xml"), this->Entries);
    std::vector<std::string> arguments = { "-a", "-i", "data/collection.xml", "-o", "out" };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunTessela(arguments, this->Folder.Path());
  }

  std::string Out(const std::string& name) const { return this->Folder.File("out/" + name); }

  // A dense sample of the whole shape, with its true normals, where the reference puts it.
  vtkSmartPointer<vtkPolyData> TrueShape()
  {
    // The shape seen from one side and from the other covers it all.
    const double front[3] = { 1, 0, 0 };
    const double back[3] = { -1, 0, 0 };
    vtkNew<vtkAppendPolyData> append;
    append->AddInputData(CollectionSupport::MakeShapeView(200000, front, 0));
    append->AddInputData(CollectionSupport::MakeShapeView(200000, back, 0));
    append->Update();
    return CollectionSupport::Moved(append->GetOutput(), this->Motions[0]);
  }

  // View v where the reference puts it.
  vtkSmartPointer<vtkPolyData> TruePlace(int v)
  {
    return CollectionSupport::Moved(this->Views[v], this->Motions[0]);
  }

  TemporaryDirectory Folder;
  std::vector<vtkSmartPointer<vtkPolyData>> Views;
  std::vector<vtkSmartPointer<vtkTransform>> Motions;
  std::vector<CollectionEntry> Entries;
};
}

namespace
{
using Colour = std::array<unsigned char, 3>;
constexpr Colour NoTexture = { 0, 255, 0 };
// The colours of the three views' textures.
constexpr Colour ViewColours[3] = { { 200, 10, 10 }, { 10, 200, 10 }, { 10, 10, 200 } };
// A point counts as seen by a view when its true normal faces the view by a cosine above
// SeenCosine, and as unseen when it faces away by more than CoverageMargin; points in between,
// near the edge of a view, are left out of the checks, since a reconstructed point there may
// fall either side. On the seen side the edge band is wider: there the view sees the surface at
// a grazing angle, so its points lie far apart (their density goes with the cosine), and a
// surface point can lie farther from every scanned point than the colour lookup's tolerance (the
// surface's own vertex spacing) and rightly get no colour.
constexpr double CoverageMargin = 0.25;
constexpr double SeenCosine = 0.4;

Colour ColourAt(vtkPolyData* data, vtkIdType i)
{
  auto colours = vtkUnsignedCharArray::SafeDownCast(data->GetPointData()->GetScalars());
  Colour c = { 0, 0, 0 };
  if (colours && colours->GetNumberOfComponents() == 3)
  {
    colours->GetTypedTuple(i, c.data());
  }
  return c;
}
}

TEST_F(CollectionRun, LandmarksSixRoundsAndTexturesOnThreeViews)
{
  // Each view comes with its textured export, one colour per view.
  const double directions[3][3] = { { 1, 0, 0.4 }, { -0.5, 0.866, -0.4 }, { -0.5, -0.866, 0.4 } };
  for (int v = 0; v < 3; ++v)
  {
    const std::string name = "view" + std::to_string(v) + "_textured.obj";
    CollectionSupport::WriteTexturedExport(
      this->Folder.File("data/" + name), directions[v], this->Motions[v], ViewColours[v].data());
    this->Entries[v].OrgName = name;
  }
  // A fourth scan whose landmark file is unreadable takes no part, and says so.
  WriteGeometry(this->Folder.File("data/view3.vtk"), this->Views[1]);
  TestSupport::WriteTextFile(this->Folder.File("data/view3.pp"), "<PickedPoints><point x=");
  this->Entries.push_back({ 0, "view3.vtk", "view3.pp", "", {} });
  const ProcessResult run = this->Run({ "-e" });
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError << run.StandardOutput;
  EXPECT_NE(run.StandardError.find("Left out of the reconstruction: view3.vtk (its landmark file "
                                   "view3.pp could not be read)\n"),
    std::string::npos)
    << run.StandardError;
  EXPECT_FALSE(FileExists(this->Out("ExtractedAreasAligned_10003_view3.vtk")));
  EXPECT_FALSE(FileExists(this->Out("ExtractedAreasAligned_10003_view3_ICPAlign.vtk")));

  // The landmark fit alone, from noise-free landmarks, is exact.
  const std::vector<std::string> prepared = { "ReferenceMesh_10000_view0",
    "ExtractedAreasAligned_10001_view1", "ExtractedAreasAligned_10002_view2" };
  for (int v = 0; v < 3; ++v)
  {
    SCOPED_TRACE(v);
    vtkSmartPointer<vtkPolyData> afterLandmarks = Read(this->Out(prepared[v] + ".vtk"));
    ASSERT_TRUE(afterLandmarks);
    EXPECT_LT(
      CollectionSupport::PairedRMSDistance(afterLandmarks, this->TruePlace(v)), RoundingTolerance);
    EXPECT_TRUE(FileExists(this->Out(
      "LandmarksAsSpheres_" + std::to_string(10000 + v) + "_view" + std::to_string(v) + ".vtk")));
  }

  // Six rounds: a settings report and a merged cloud each, and one RMS line for each of the
  // five that align.
  for (int k = 0; k < 6; ++k)
  {
    SCOPED_TRACE(k);
    EXPECT_TRUE(FileExists(this->Out("ImplicitParameters_it_" + std::to_string(k) + ".txt")));
    EXPECT_TRUE(FileExists(this->Out("Surface_NormalData_it_" + std::to_string(k) + ".vtk")));
    EXPECT_TRUE(FileExists(this->Out("Surface_it_" + std::to_string(k) + ".vtk")));
  }
  std::istringstream rms(TestSupport::ReadTextFile(this->Out("RMSchange.csv")));
  std::vector<double> moves;
  for (std::string line; std::getline(rms, line);)
  {
    moves.push_back(std::stod(line));
  }
  // Five field rounds, then the sweeps of aligning the scans to each other.
  EXPECT_GE(moves.size(), 6u);
  EXPECT_LE(moves.size(), 35u);
  EXPECT_NE(
    run.StandardOutput.find("**** Iteration 5 MaxVox 30000000 beta 0.9\n"), std::string::npos);

  // The fit table: a row for each of the three scans that took part (view3 was left out before
  // the rounds), in collection order; all overlap their neighbours and are kept, and the
  // reference has not moved.
  EXPECT_NE(run.StandardOutput.find("Fit of every scan to the others\n"), std::string::npos);
  std::istringstream fitFile(TestSupport::ReadTextFile(this->Out("ScanFit.csv")));
  std::vector<std::string> fitLines;
  for (std::string line; std::getline(fitFile, line);)
  {
    fitLines.push_back(line);
  }
  ASSERT_EQ(fitLines.size(), 4u);
  EXPECT_EQ(fitLines[0],
    "scan,points,points_paired,overlap,residual,residual_spacings,motion,last_move,converged,kept");
  for (int v = 0; v < 3; ++v)
  {
    SCOPED_TRACE("fit row " + std::to_string(v));
    const std::string& row = fitLines[static_cast<std::size_t>(v + 1)];
    EXPECT_EQ(row.rfind("view" + std::to_string(v) + ".vtk,", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.size() - 2), ",1") << row;
    if (v == 0)
    {
      EXPECT_NE(row.find(",0,0,1,1"), std::string::npos) << row; // motion, last move 0
    }
  }

  // Every aligned scan lies within one point spacing (RMS) of its true place; the reference
  // never moves.
  for (int v = 0; v < 3; ++v)
  {
    SCOPED_TRACE(v);
    vtkSmartPointer<vtkPolyData> aligned = Read(this->Out(prepared[v] + "_ICPAlign.vtk"));
    ASSERT_TRUE(aligned);
    const double error = CollectionSupport::PairedRMSDistance(aligned, this->TruePlace(v));
    const double spacing = TestSupport::MeanNearestNeighbourDistance(this->Views[v]);
    std::cout << "view " << v << " RMS error " << error << " spacing " << spacing << std::endl;
    // The rounds end by aligning every scan to the others alone: half a spacing at most.
    EXPECT_LT(error, v == 0 ? RoundingTolerance : 0.5 * spacing);
  }
  for (const char* name : { "MultiMerged.vtk", "MultiMerged_SDF.vti", "MultiMerged_SDF_Bounds.vtk",
         "MultiMergedSurface.vtk" })
  {
    EXPECT_TRUE(FileExists(this->Out(name))) << name;
  }
  // The merged surface is closed, faces outwards (positive enclosed volume) and lies on the
  // shape: its vertices' signed distances along the true normals.
  vtkSmartPointer<vtkPolyData> surface = Read(this->Out("MultiMergedSurface.vtk"));
  ASSERT_TRUE(surface);
  EXPECT_GT(surface->GetNumberOfPolys(), 0);
  EXPECT_GT(SignedVolume(surface), 0.0);
  const vtkSmartPointer<vtkPolyData> shape = this->TrueShape();
  vtkNew<vtkPointLocator> shapeLocator;
  shapeLocator->SetDataSet(shape);
  shapeLocator->BuildLocator();
  double offsetSum = 0.0;
  double squareSum = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3], n[3];
    surface->GetPoint(i, p);
    const vtkIdType nearest = shapeLocator->FindClosestPoint(p);
    shape->GetPoint(nearest, q);
    shape->GetPointData()->GetNormals()->GetTuple(nearest, n);
    const double offset = (p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2];
    offsetSum += offset;
    squareSum += offset * offset;
  }
  const double meanOffset = offsetSum / surface->GetNumberOfPoints();
  const double rmsOffset = std::sqrt(squareSum / surface->GetNumberOfPoints());
  const double spacing = TestSupport::MeanNearestNeighbourDistance(this->Views[0]);
  std::cout << "merged surface: mean offset " << meanOffset << " RMS " << rmsOffset
            << " point spacing " << spacing << std::endl;
  // A quarter of a point spacing: the field averages the distances to the tangent planes of 25
  // neighbours, which on a curved surface lie outside it, so the surface sits a little outside
  // the data (about a tenth of the spacing here); the views' residual misalignment adds to
  // the spread.
  EXPECT_LT(std::abs(meanOffset), 0.25 * spacing);

  // No creep over the rounds: every round's surface lies as far from the shape as the first
  // one, built from the landmark fit alone, give or take a twentieth of a spacing; what remains
  // is the field's own outward bias on a curved surface (described above), not the alignment.
  std::vector<double> roundOffsets;
  for (int k = 0; k < 6; ++k)
  {
    vtkSmartPointer<vtkPolyData> round =
      Read(this->Out("Surface_it_" + std::to_string(k) + ".vtk"));
    ASSERT_TRUE(round);
    double sum = 0.0;
    for (vtkIdType i = 0; i < round->GetNumberOfPoints(); ++i)
    {
      double p[3], q[3], n[3];
      round->GetPoint(i, p);
      const vtkIdType nearest = shapeLocator->FindClosestPoint(p);
      shape->GetPoint(nearest, q);
      shape->GetPointData()->GetNormals()->GetTuple(nearest, n);
      sum += (p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2];
    }
    roundOffsets.push_back(sum / round->GetNumberOfPoints());
    std::cout << "round " << k << " surface: mean offset " << roundOffsets.back() / spacing
              << " spacings" << std::endl;
  }
  for (int k = 1; k < 6; ++k)
  {
    EXPECT_LT(std::abs(roundOffsets[static_cast<std::size_t>(k)] - roundOffsets[0]), 0.05 * spacing)
      << "round " << k;
    EXPECT_LT(std::abs(roundOffsets[static_cast<std::size_t>(k)]), 0.125 * spacing)
      << "round " << k;
  }
  EXPECT_LT(rmsOffset, 0.5 * spacing);

  // Colours: from the reference alone, and combined from every view that saw a point.

  vtkSmartPointer<vtkPolyData> merged = Read(this->Out("MultiMergedSurface.vtk"));
  vtkSmartPointer<vtkPolyData> fromReference = Read(this->Out("MultiMergedSurface_Retextured.vtk"));
  vtkSmartPointer<vtkPolyData> combined =
    Read(this->Out("MultiMergedSurface_CombinedRetexture.vtk"));
  ASSERT_TRUE(merged && fromReference && combined);
  ASSERT_EQ(combined->GetNumberOfPoints(), merged->GetNumberOfPoints());
  for (int v = 0; v < 3; ++v)
  {
    SCOPED_TRACE(v);
    const std::string number = std::to_string(10000 + v) + "_view" + std::to_string(v);
    EXPECT_TRUE(FileExists(this->Out("MultiMergedSurface_Retexture_" + number + ".vtk")));
    std::istringstream matrix(
      TestSupport::ReadTextFile(this->Out("Transformation_" + number + ".txt")));
    int rows = 0;
    for (std::string line; std::getline(matrix, line); ++rows)
    {
      std::istringstream values(line);
      int count = 0;
      for (double value; values >> value;)
      {
        ++count;
      }
      EXPECT_EQ(count, 4) << line;
    }
    EXPECT_EQ(rows, 4);
  }

  // The true normal at each merged point (in the reference frame) tells which views saw it.
  vtkSmartPointer<vtkPolyData> wholeTruth = shape;
  vtkNew<vtkPointLocator> locator;
  locator->SetDataSet(wholeTruth);
  locator->BuildLocator();
  vtkDataArray* normals = wholeTruth->GetPointData()->GetNormals();
  double views[3][3];
  for (int v = 0; v < 3; ++v)
  {
    double d[3] = { directions[v][0], directions[v][1], directions[v][2] };
    vtkMath::Normalize(d);
    // Directions of view v in the reference frame.
    this->Motions[0]->TransformVector(d, views[v]);
  }

  // Expected combination by the set of views that see a point: the channel-wise maximum over the
  // views that brighten it, in collection order.
  const std::map<int, Colour> expectedBySet = { { 1, ViewColours[0] }, { 2, ViewColours[1] },
    { 4, ViewColours[2] }, { 3, { 200, 200, 10 } }, { 6, { 10, 200, 10 } }, { 5, { 200, 10, 10 } },
    { 7, { 200, 200, 10 } } };
  int checked = 0;
  int wrong = 0;
  int referenceChecked = 0;
  int referenceWrong = 0;
  for (vtkIdType i = 0; i < merged->GetNumberOfPoints(); ++i)
  {
    double p[3];
    merged->GetPoint(i, p);
    const double* n = normals->GetTuple3(locator->FindClosestPoint(p));
    int seenBy = 0;
    bool clear = true;
    for (int v = 0; v < 3; ++v)
    {
      const double facing = vtkMath::Dot(n, views[v]);
      seenBy |= facing > SeenCosine ? 1 << v : 0;
      clear = clear && (facing > SeenCosine || facing < -CoverageMargin);
    }
    if (!clear || seenBy == 0)
    {
      continue;
    }
    ++checked;
    if (ColourAt(combined, i) != expectedBySet.at(seenBy))
    {
      ++wrong;
      const Colour got = ColourAt(combined, i);
      ADD_FAILURE() << "point " << i << " seen by " << seenBy << " has (" << int(got[0]) << ", "
                    << int(got[1]) << ", " << int(got[2]) << ")";
    }
    ++referenceChecked;
    const Colour fromReferenceExpected = (seenBy & 1) ? ViewColours[0] : NoTexture;
    referenceWrong += ColourAt(fromReference, i) != fromReferenceExpected ? 1 : 0;
  }
  std::cout << checked << " points checked, " << wrong << " combined and " << referenceWrong
            << " reference colours wrong" << std::endl;
  // A good part of the surface lies clear of the views' edges (a quarter of it here; the rest
  // is unseen by all three views or near an edge).
  EXPECT_GT(checked, merged->GetNumberOfPoints() / 5);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(referenceWrong, 0);
}

TEST(CollectionRunErrors, FailClearly)
{
  struct Case
  {
    const char* Name;
    std::vector<CollectionEntry> Entries;
    std::string Output;
    std::string Error;
  };
  const std::vector<Case> cases = {
    { "no reference", { { 0, "a.vtk", "a.pp", "", {} }, { 2, "b.vtk", "", "", {} } }, "out",
      "No reference mesh found\n" },
    { "role outside 0 to 3", { { 1, "a.vtk", "a.pp", "", {} }, { 4, "b.vtk", "", "", {} } }, "out",
      "Mesh 1 (b.vtk) of data/collection.xml has the reference value 4; the values are 0 "
      "(align), 1 (reference), 2 (fixed) and 3 (ICP reference)\n" },
    { "scan without normals", { { 1, "a.vtk", "a.pp", "", {} }, { 0, "bare.vtk", "a.pp", "", {} } },
      "out",
      "No normals\nThe alignment stopped in iteration 0: a scan has no point normals to merge; "
      "no final surface was written\n" },
    { "output folder is a file", { { 1, "a.vtk", "a.pp", "", {} } }, "blocker",
      "Could not write blocker/LandmarksAsSpheres_10000_a.vtk\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory folder;
    std::filesystem::create_directory(folder.File("data"));
    const double view[3] = { 1, 0, 0 };
    vtkSmartPointer<vtkPolyData> scan = CollectionSupport::MakeShapeView(400, view, 1);
    WriteGeometry(folder.File("data/a.vtk"), scan);
    WriteGeometry(folder.File("data/b.vtk"), scan);
    vtkNew<vtkPolyData> bare;
    bare->SetPoints(scan->GetPoints());
    WriteGeometry(folder.File("data/bare.vtk"), bare);
    CollectionSupport::WriteLandmarkFile(
      folder.File("data/a.pp"), CollectionSupport::ShapeLandmarks(), nullptr);
    TestSupport::WriteTextFile(folder.File("blocker"), "not a folder");
    CollectionSupport::WriteCollectionFile(folder.File("data/collection.xml"), c.Entries);
    const ProcessResult run =
      RunTessela({ "-a", "-i", "data/collection.xml", "-o", c.Output }, folder.Path());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.StandardError, c.Error);
    EXPECT_FALSE(FileExists(folder.File("out/MultiMergedSurface.vtk")));
    EXPECT_EQ(TestSupport::ReadTextFile(folder.File("blocker")), "not a folder");
  }
}

}
