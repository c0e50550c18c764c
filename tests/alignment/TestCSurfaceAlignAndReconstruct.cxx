/*
 * Checks landmark alignment, pose recovery, landmark spheres, output naming, marker selection and
 * merging by calling the class directly on small generated scans. The LandmarkAlignment fixture
 * moves three views by known motions and writes them to a temporary folder, so expected positions
 * follow from those motions. Its tests first change Entries or the landmark files where needed,
 * then call Configure, then use Aligner. The remaining tests build their own aligner, and the
 * merge test needs neither files nor SetUp. Console output is captured around the calls, either to
 * compare it or to keep it out of the test log.
 */
#include "alignment/CSurfaceAlignAndReconstruct.h"

#include "io/GeometryFiles.h"
#include "support/CollectionSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace tessela
{

using CollectionSupport::CollectionEntry;
using TestSupport::TemporaryDirectory;

namespace
{
// Coordinates of about 50 pass through the legacy writer's text form; a millionth is well above
// its rounding and far below any alignment error that matters.
constexpr double RoundingTolerance = 1e-6;

vtkSmartPointer<vtkPolyData> Read(const std::string& fileName)
{
  return ReadGeometry(fileName);
}

// Three views of the shape, each in its own frame, with their landmark files; view 0 is the
// reference. Files live in Folder; the collection object is set up with an empty input
// directory and Folder as the collection's folder, as a run from elsewhere would be.
class LandmarkAlignment : public testing::Test
{
protected:
  // Mesh v and its landmark file get the same motion, so the right alignment of scan v is known
  // exactly: undo motion v, then apply motion 0. Runs before every test of the fixture, which can
  // still edit Entries or overwrite files until it calls Configure.
  void SetUp() override
  {
    const double directions[3][3] = { { 1, 0, 0.4 }, { -0.5, 0.866, -0.4 }, { -0.5, -0.866, 0.4 } };
    const double axes[3][3] = { { 0, 0, 1 }, { 1, 2, 0.5 }, { -1, 0.3, 1 } };
    const double angles[3] = { 10.0, 75.0, -140.0 };
    const double shifts[3][3] = { { 5, -3, 2 }, { 100, 20, -40 }, { -60, 80, 15 } };
    for (int v = 0; v < 3; ++v)
    {
      this->Views.push_back(CollectionSupport::MakeShapeView(3000, directions[v], v + 1));
      this->Motions.push_back(CollectionSupport::MakeRigidMotion(axes[v], angles[v], shifts[v]));
      const std::string name = "view" + std::to_string(v);
      WriteGeometry(this->Folder.File(name + ".vtk"),
        CollectionSupport::Moved(this->Views[v], this->Motions[v]));
      CollectionSupport::WriteLandmarkFile(
        this->Folder.File(name + ".pp"), CollectionSupport::ShapeLandmarks(), this->Motions[v]);
      CollectionEntry entry;
      // Role 1 marks the reference and role 0 a scan to be aligned to it.
      entry.Reference = v == 0 ? 1 : 0;
      entry.Name = name + ".vtk";
      entry.Landmarks = name + ".pp";
      this->Entries.push_back(entry);
    }
  }

  // Sets up the object from the collection file of Entries.
  void Configure()
  {
    // Written here and not in SetUp, so that a test's changes to Entries reach the file the
    // collection is read from.
    CollectionSupport::WriteCollectionFile(this->Folder.File("collection.xml"), this->Entries);
    CMarkedMeshCollection collection;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(collection.Read(this->Folder.File("collection.xml")));
    testing::internal::GetCapturedStdout();
    this->Aligner.SetUp(collection, "", this->Folder.Path() + "/out/", this->Folder.Path() + "/");
    // The folder has to exist before the aligner, or a test itself, writes a mesh into it.
    std::filesystem::create_directory(this->Folder.Path() + "/out");
  }

  // View v where the reference puts it.
  vtkSmartPointer<vtkPolyData> TruePlace(int v)
  {
    // Views holds the scans before any motion, so motion 0 alone gives the expected place and
    // motion v need not be inverted.
    return CollectionSupport::Moved(this->Views[v], this->Motions[0]);
  }

  TemporaryDirectory Folder;
  // Unmoved scans; the moved copies exist as files in Folder.
  std::vector<vtkSmartPointer<vtkPolyData>> Views;
  std::vector<vtkSmartPointer<vtkTransform>> Motions;
  std::vector<CollectionEntry> Entries;
  CSurfaceAlignAndReconstruct Aligner;
};
}

TEST(CSurfaceAlignAndReconstructNames, OutputNameByRole)
{
  TemporaryDirectory folder;
  // The position in this list returns in the output name as 10000 plus the index, the role picks
  // the prefix, and folder and extension are dropped: dir/scanC.ply at index 3 with role 0 becomes
  // ExtractedAreasAligned_10003_scanC.vtk. Roles 7 and -1 lie outside 0 to 3 and have no output
  // name.
  const std::vector<CollectionEntry> entries = { { 0, "a.ply", "", "", {} },
    { 1, "b.vtk", "", "", {} }, { 2, "c.stl", "", "", {} }, { 0, "dir/scanC.ply", "", "", {} },
    { 3, "d/e.obj", "", "", {} }, { 7, "f.vtk", "", "", {} }, { -1, "g.vtk", "", "", {} } };
  CollectionSupport::WriteCollectionFile(folder.File("c.xml"), entries);
  CMarkedMeshCollection collection;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(collection.Read(folder.File("c.xml")));
  testing::internal::GetCapturedStdout();
  CSurfaceAlignAndReconstruct aligner;
  aligner.SetUp(collection, "", "out/");
  const std::vector<std::string> expected = { "out/ExtractedAreasAligned_10000_a.vtk",
    "out/ReferenceMesh_10001_b.vtk", "out/FixedMesh_10002_c.vtk",
    "out/ExtractedAreasAligned_10003_scanC.vtk", "out/ICPReferenceMesh_10004_e.vtk", "", "" };
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(aligner.GetOutputName(static_cast<int>(i)), expected[i]);
  }
  // The seven entries have indices 0 to 6, so 7 is the first past the end; both out-of-range
  // indices give an empty name.
  EXPECT_EQ(aligner.GetOutputName(7), "");
  EXPECT_EQ(aligner.GetOutputName(-1), "");

  testing::internal::CaptureStderr();
  // Entry 1 has role 1. The ICP reference at index 4, with role 3, does not count as the reference
  // mesh.
  EXPECT_EQ(aligner.FindReferenceMesh(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LandmarkAlignment, BringsEveryScanOntoTheReferenceExactly)
{
  this->Configure();
  // Starts at 1 because view 0 is the reference the others are fitted to.
  for (int v = 1; v < 3; ++v)
  {
    SCOPED_TRACE(v);
    testing::internal::CaptureStdout();
    std::string reason;
    const bool aligned = this->Aligner.AlignByLandmarks(0, v, &reason);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned) << reason;
    // All six landmarks of the shape are active in both files, so all of them must be paired.
    EXPECT_NE(out.find("6 overlapping landmarks\n"), std::string::npos) << out;

    vtkSmartPointer<vtkPolyData> written = Read(this->Aligner.GetOutputName(v));
    ASSERT_TRUE(written);
    vtkSmartPointer<vtkPolyData> truth = this->TruePlace(v);
    EXPECT_LT(CollectionSupport::PairedRMSDistance(written, truth), RoundingTolerance);
    // Normals turn with the scan.
    vtkDataArray* normals = written->GetPointData()->GetNormals();
    ASSERT_TRUE(normals);
    // Smallest cosine between a written normal and its true direction; it starts at 1, the value
    // for equal unit vectors. The limit of 1 - 1e-6 allows a turn of about 0.08 degrees.
    double worst = 1.0;
    for (vtkIdType p = 0; p < written->GetNumberOfPoints(); ++p)
    {
      // GetTuple3 returns a pointer into a buffer of its array. The two calls use different
      // arrays, so the second does not overwrite the first.
      worst = std::min(worst,
        vtkMath::Dot(normals->GetTuple3(p), truth->GetPointData()->GetNormals()->GetTuple3(p)));
    }
    EXPECT_GT(worst, 1.0 - RoundingTolerance);
  }
}

TEST_F(LandmarkAlignment, RefusesFitsThatDoNotFixTheMotion)
{
  // Scan 1: only two active landmarks left in common. Scan 2: three active ones in a line.
  CollectionSupport::WriteLandmarkFile(this->Folder.File("view1.pp"),
    CollectionSupport::ShapeLandmarks(), this->Motions[1], { 0, 2, 3, 5 });
  // The last list names the inactive landmarks. Scan 1 loses 0, 2, 3 and 5 of its six and keeps 1
  // and 4. Here index 3, the one point off the line, is inactive, which leaves (0, 0, 0), (1, 1,
  // 1) and (2, 2, 2): any turn about their line leaves all three in place.
  CollectionSupport::WriteLandmarkFile(this->Folder.File("view2.pp"),
    { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 5, 0, 1 } }, nullptr, { 3 });
  this->Configure();
  // Reason is what the caller gets back through the pointer, Error the complete text on standard
  // error; they are worded differently and both are compared exactly.
  struct Case
  {
    int Scan;
    std::string Reason;
    std::string Error;
  };
  const std::vector<Case> cases = {
    { 1, "only 2 common active landmarks, at least 3 needed",
      "Scan view1.vtk shares 2 active landmarks with the reference; a rigid fit needs at least "
      "3\n" },
    { 2, "its common active landmarks lie in a line",
      "The common active landmarks of scan view2.vtk and the reference lie in a line; they do "
      "not fix a rotation\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Scan);
    std::string reason;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(this->Aligner.AlignByLandmarks(0, c.Scan, &reason));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Error);
    EXPECT_EQ(reason, c.Reason);
    // A refused scan must leave no output file that could pass for an aligned one.
    EXPECT_FALSE(TestSupport::FileExists(this->Aligner.GetOutputName(c.Scan)));
  }
}

TEST_F(LandmarkAlignment, UnreadableInputsLeaveTheScanOut)
{
  // The root element is never closed, so the file is not well-formed XML.
  TestSupport::WriteTextFile(this->Folder.File("view1.pp"), "<PickedPoints><point x=\"1\"/>");
  // Changed before Configure so that the collection file carries the missing name. The landmark
  // file of view 2 stays valid, which leaves the mesh as the cause of the failure.
  this->Entries[2].Name = "missing.vtk";
  this->Configure();
  TestSupport::ToolkitMessages messages;
  std::string reason;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->Aligner.AlignByLandmarks(0, 1, &reason));
  testing::internal::GetCapturedStdout();
  const std::string landmarkError = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reason, "its landmark file view1.pp could not be read");
  EXPECT_NE(landmarkError.find("view1.pp"), std::string::npos) << landmarkError;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The same string is passed again, so the comparison below also shows that the earlier reason is
  // replaced, not extended.
  EXPECT_FALSE(this->Aligner.AlignByLandmarks(0, 2, &reason));
  testing::internal::GetCapturedStdout();
  const std::string meshError = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reason, "its mesh missing.vtk could not be read");
  EXPECT_NE(meshError.find("Could not read missing.vtk\n"), std::string::npos) << meshError;
  EXPECT_FALSE(TestSupport::FileExists(this->Aligner.GetOutputName(1)));
  EXPECT_FALSE(TestSupport::FileExists(this->Aligner.GetOutputName(2)));
}

TEST_F(LandmarkAlignment, ScanPoseTransformUndoesTheAlignment)
{
  this->Configure();
  // An aligned copy of scan 1 as the rounds would leave it: the scan in the reference frame.
  const std::string alignedName =
    this->Folder.Path() + "/out/ExtractedAreasAligned_10001_view1_ICPAlign.vtk";
  // Needs the out folder that Configure creates. No alignment is run in this test: the pose has to
  // come from the stored copy and the original scan.
  WriteGeometry(alignedName, this->TruePlace(1));
  testing::internal::CaptureStdout();
  vtkSmartPointer<vtkLandmarkTransform> pose = this->Aligner.GetScanPoseTransform(1);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pose);
  // The pose takes the reference frame back to view 1's own: motion 1 after motion 0 undone.
  vtkNew<vtkTransform> expected;
  // Makes each Concatenate act after the ones before it, so a point first has motion 0 undone and
  // then gets motion 1. The default order would apply them the other way round.
  expected->PostMultiply();
  expected->Concatenate(this->Motions[0]->GetLinearInverse());
  expected->Concatenate(this->Motions[1]);
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      EXPECT_NEAR(pose->GetMatrix()->GetElement(r, c), expected->GetMatrix()->GetElement(r, c),
        RoundingTolerance);
    }
  }

  // A stored copy with other points cannot be paired by index.
  vtkSmartPointer<vtkPolyData> shorter = this->TruePlace(1);
  vtkNew<vtkPoints> fewer;
  fewer->DeepCopy(shorter->GetPoints());
  // Drops the last point; the deep copy above leaves the points of the source mesh as they were.
  fewer->SetNumberOfPoints(shorter->GetNumberOfPoints() - 1);
  vtkNew<vtkPolyData> truncated;
  truncated->SetPoints(fewer);
  // Replaces the aligned copy under the same name, so the next call finds one point fewer than
  // scan 1 has and must return null.
  WriteGeometry(alignedName, truncated);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(this->Aligner.GetScanPoseTransform(1));
  testing::internal::GetCapturedStdout();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("its pose cannot be recovered"), std::string::npos) << error;
}

TEST_F(LandmarkAlignment, LandmarksAsSpheres)
{
  CollectionSupport::WriteLandmarkFile(
    this->Folder.File("view0.pp"), CollectionSupport::ShapeLandmarks(), this->Motions[0], { 4 });
  // View 1 now names no landmark file, so the call for it below must return false and add nothing
  // to the expected output line.
  this->Entries[1].Landmarks.clear();
  this->Configure();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(this->Aligner.VisualiseLandmarks(0));
  EXPECT_FALSE(this->Aligner.VisualiseLandmarks(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Visualising landmarks: view0\n");
  vtkSmartPointer<vtkPolyData> spheres =
    Read(this->Folder.Path() + "/out/LandmarksAsSpheres_10000_view0.vtk");
  ASSERT_TRUE(spheres);
  // Cells belong to one region when they are linked through shared points. Separate spheres share
  // none, so the number of regions is the number of spheres: six landmarks less the inactive one.
  vtkNew<vtkPolyDataConnectivityFilter> pieces;
  pieces->SetInputData(spheres);
  pieces->SetExtractionModeToAllRegions();
  pieces->Update();
  // One sphere per active landmark.
  EXPECT_EQ(pieces->GetNumberOfExtractedRegions(), 5);
}

TEST(CSurfaceAlignAndReconstructMeshes, MarkerValuesSelectPoints)
{
  TemporaryDirectory folder;
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> markers;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  // Nine points at x = 0 to 8 with markers 0, 1, 2, 0, 1, 2 and so on, so each marker value
  // belongs to three points and x tells which points were selected.
  for (int i = 0; i < 9; ++i)
  {
    const vtkIdType id = points->InsertNextPoint(i, 0, 0);
    markers->InsertNextValue(i % 3);
    normals->InsertNextTuple3(0, 0, 1);
    vertices->InsertNextCell(1, &id);
  }
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(points);
  mesh->SetVerts(vertices);
  mesh->GetPointData()->SetScalars(markers);
  mesh->GetPointData()->SetNormals(normals);
  WriteGeometry(folder.File("marked.vtk"), mesh);
  // Three entries share one mesh and differ in the marker values they ask for: 2, then 0, then 1
  // and 2.
  CollectionSupport::WriteCollectionFile(
    folder.File("c.xml"), { { 1, "marked.vtk", "", "", { 2 } }, { 0, "marked.vtk", "", "", { 0 } },
                            { 0, "marked.vtk", "", "", { 1, 2 } } });
  CMarkedMeshCollection collection;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(collection.Read(folder.File("c.xml")));
  testing::internal::GetCapturedStdout();
  CSurfaceAlignAndReconstruct aligner;
  aligner.SetUp(collection, folder.Path() + "/", folder.Path() + "/");

  // Marker 2 sits at x = 2, 5 and 8, which is 3p + 2 for p = 0, 1, 2. With true as the second
  // argument the markers are gone from the result while the normals stay; with false, as for entry
  // 2 below, the markers stay.
  vtkSmartPointer<vtkPolyData> twos = aligner.ReadMesh(0, true);
  ASSERT_TRUE(twos);
  ASSERT_EQ(twos->GetNumberOfPoints(), 3);
  for (vtkIdType p = 0; p < 3; ++p)
  {
    EXPECT_EQ(twos->GetPoint(p)[0], 3.0 * p + 2.0);
  }
  EXPECT_FALSE(twos->GetPointData()->GetScalars());
  EXPECT_TRUE(twos->GetPointData()->GetNormals());

  vtkSmartPointer<vtkPolyData> kept = aligner.ReadMesh(2, false);
  ASSERT_TRUE(kept);
  // Values 1 and 2 select three points each.
  EXPECT_EQ(kept->GetNumberOfPoints(), 6);
  EXPECT_TRUE(kept->GetPointData()->GetScalars());

  testing::internal::CaptureStdout();
  // Asking for value 0 alone means no selection: all nine points come back, not just the three
  // marked 0.
  vtkSmartPointer<vtkPolyData> raw = aligner.ReadMesh(1, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "No scalars found or only scalar value 0 requested: Copying mesh raw\n");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->GetNumberOfPoints(), 9);
}

TEST(CSurfaceAlignAndReconstructMeshes, MergeScansKeepsOrderNormalsAndScanIndex)
{
  const double up[3] = { 0, 0, 1 };
  vtkSmartPointer<vtkPolyData> first = CollectionSupport::MakeShapeView(200, up);
  vtkSmartPointer<vtkPolyData> second = CollectionSupport::MakeShapeView(300, up);
  CSurfaceAlignAndReconstruct aligner;
  vtkNew<vtkPolyData> merged;
  // The null entry adds no points but keeps its place in the numbering, so the points of the third
  // entry carry index 2, not 1.
  ASSERT_TRUE(aligner.MergeScans({ first, nullptr, second }, merged));
  // Points 0 to n1 - 1 of the merged cloud come from the first scan, and point n1 is the first one
  // of the other.
  const vtkIdType n1 = first->GetNumberOfPoints();
  ASSERT_EQ(merged->GetNumberOfPoints(), n1 + second->GetNumberOfPoints());
  EXPECT_EQ(merged->GetNumberOfVerts(), merged->GetNumberOfPoints());
  vtkDataArray* index = merged->GetPointData()->GetScalars();
  ASSERT_TRUE(index);
  ASSERT_TRUE(merged->GetPointData()->GetNormals());
  EXPECT_EQ(index->GetComponent(0, 0), 0.0);
  EXPECT_EQ(index->GetComponent(n1, 0), 2.0);
  EXPECT_EQ(merged->GetPoint(n1)[2], second->GetPoint(0)[2]);

  // A scan without normals stops the merge and leaves the output as it was.
  vtkNew<vtkPolyData> bare;
  // Takes over the points alone; normals are point data of the mesh and do not come along.
  bare->SetPoints(first->GetPoints());
  testing::internal::CaptureStderr();
  // The scan without normals comes second, after one that is accepted, and merged still holds the
  // earlier result, so an unchanged point count shows that a failed merge does not leave half its
  // input in the output.
  EXPECT_FALSE(aligner.MergeScans({ first, bare }, merged));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No normals\n");
  EXPECT_EQ(merged->GetNumberOfPoints(), n1 + second->GetNumberOfPoints());
}

}
