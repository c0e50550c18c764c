#include "reconstruction/CReconstructionPipeline.h"

#include "io/GeometryFiles.h"
#include "support/ExtractionSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkXMLImageDataWriter.h>

#include <cmath>
#include <string>

namespace tessela
{

namespace
{
// Unit sphere off the lattice in a volume of 25³ voxels over [-1.5, 1.5]³ (spacing 0.125).
constexpr int FieldDimension = 25;
constexpr double FieldHalfSize = 1.5;
constexpr double SphereRadius = 1.0;
const double SphereCentre[3] = { 0.011, -0.006, 0.004 };
constexpr double Spacing = 2.0 * FieldHalfSize / (FieldDimension - 1);

struct StageRun
{
  bool Ok = false;
  std::string StandardOutput;
  std::string StandardError;
};

StageRun RunStage(CReconstructionPipeline& pipeline)
{
  StageRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.Ok = pipeline.ExtractIsoSurface();
  run.StandardOutput = testing::internal::GetCapturedStdout();
  run.StandardError = testing::internal::GetCapturedStderr();
  return run;
}

// A pipeline whose stage finds its field in directory: OutputDir = directory + "/",
// ShortInputName "scan", nothing written unless asked.
void Configure(CReconstructionPipeline& pipeline, const std::string& directory)
{
  ReconstructionSettings& s = pipeline.GetSettings();
  s.OutputDir = directory + "/";
  s.ShortInputName = "scan";
  s.InputName = "scan.ply";
  s.WriteLevel = 0;
  s.Polygoniser = 1;
  s.Remesh = 0;
}

void WriteField(vtkImageData* field, const std::string& name)
{
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(field);
  writer->SetFileName(name.c_str());
  ASSERT_EQ(writer->Write(), 1);
}

vtkSmartPointer<vtkImageData> SphereField(bool signedDistance, int dimension = FieldDimension)
{
  return TestSupport::MakeSphereDistanceField(
    dimension, FieldHalfSize, SphereRadius, signedDistance, SphereCentre);
}

// Half the samples per axis (spacing 0.25), for the cases that remesh and need no fine contour.
constexpr int CoarseDimension = (FieldDimension + 1) / 2;

// Distance from p to the nearer of the spheres of radii 1 - h and 1 + h: the two sheets of the
// unsigned field's contour at h.
double DistanceToOffsetSpheres(const double p[3], double offset)
{
  return std::min(TestSupport::DistanceToSphere(p, SphereRadius - offset, SphereCentre),
    TestSupport::DistanceToSphere(p, SphereRadius + offset, SphereCentre));
}
}

TEST(IsoSurfaceStage, IsoValueRules)
{
  struct Case
  {
    int SignedDistance;
    double IsoValue;
    double Spacing;
    double Expected;
    const char* Report;
  };
  const Case cases[] = {
    { 1, 0.0, 0.5, 0.0, "Iso-value 0 as default" },
    { 1, 0.75, 0.5, 0.75, "Iso-value 0.75 set from input parameter" },
    { 1, -0.2, 0.5, -0.2, "Iso-value -0.2 set from input parameter" },
    { 0, 0.0, 0.25, 0.25, "Estimated iso-value 0.25 from spacing 0.25" },
    { 0, 0.3, 0.25, 0.3, "Iso-value 0.3 set from input parameter" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Report);
    CReconstructionPipeline pipeline;
    pipeline.GetSettings().SignedDistance = c.SignedDistance;
    pipeline.GetSettings().IsoValue = c.IsoValue;
    std::string report;
    EXPECT_EQ(pipeline.SelectIsoValue(c.Spacing, report), c.Expected);
    EXPECT_EQ(report, c.Report);
  }
}

TEST(IsoSurfaceStage, UnsignedFieldIsContouredOneVoxelFromTheData)
{
  TestSupport::TemporaryDirectory directory;
  WriteField(SphereField(false), directory.File("scan_MRFDistanceField.vti"));
  CReconstructionPipeline pipeline;
  Configure(pipeline, directory.Path());
  pipeline.GetSettings().SignedDistance = 0;
  pipeline.GetSettings().WriteLevel = 2;

  const StageRun run = RunStage(pipeline);
  ASSERT_TRUE(run.Ok) << run.StandardError;
  EXPECT_EQ(run.StandardOutput, "Extracting isosurface from distance map\n"
                                "Estimated iso-value 0.125 from spacing 0.125\n"
                                "Marching cubes\n"
                                "\n");
  vtkPolyData* surface = pipeline.GetFullSurface();
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPolys(), 0);
  // Contour of the trilinear interpolant of |d| at h: off the true offset spheres by at most
  // h²/(8 r) for the inner sheet (r = 1 - h), twice that for margin.
  const double tolerance = 2.0 * Spacing * Spacing / (8.0 * (SphereRadius - Spacing));
  bool inner = false;
  bool outer = false;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    EXPECT_LE(DistanceToOffsetSpheres(p, Spacing), tolerance);
    const double radius = TestSupport::DistanceToSphere(p, 0.0, SphereCentre);
    inner = inner || radius < SphereRadius;
    outer = outer || radius > SphereRadius;
  }
  EXPECT_TRUE(inner && outer);
  // WriteLevel above 1 keeps the surface.
  EXPECT_TRUE(TestSupport::FileExists(directory.File("scan_Tessela.vtk")));
  vtkSmartPointer<vtkPolyData> written = ReadGeometry(directory.File("scan_Tessela.vtk"));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->GetNumberOfPolys(), surface->GetNumberOfPolys());

  // A second call in the same run does nothing.
  const StageRun again = RunStage(pipeline);
  EXPECT_TRUE(again.Ok);
  EXPECT_EQ(again.StandardOutput, "");
  EXPECT_EQ(pipeline.GetFullSurface(), surface);
}

TEST(IsoSurfaceStage, SignedFieldIsRemeshedWithNormals)
{
  TestSupport::TemporaryDirectory directory;
  WriteField(SphereField(true, CoarseDimension), directory.File("scan_MRFDistanceField.vti"));
  CReconstructionPipeline pipeline;
  Configure(pipeline, directory.Path());
  pipeline.GetSettings().Remesh = 1;
  pipeline.GetSettings().CellSizeFactor = 1.0;

  const StageRun run = RunStage(pipeline);
  ASSERT_TRUE(run.Ok) << run.StandardError;
  EXPECT_EQ(run.StandardOutput.rfind("Extracting isosurface from distance map\n"
                                     "Iso-value 0 as default\n"
                                     "Marching cubes\n",
              0),
    0u);
  // Nothing was repaired: the message line is empty.
  EXPECT_EQ(run.StandardOutput.substr(run.StandardOutput.size() - 2), "\n\n");
  vtkPolyData* surface = pipeline.GetFullSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(TestSupport::TrianglesOf(surface)));
  EXPECT_NE(surface->GetPointData()->GetNormals(), nullptr);
  // Nothing is written at WriteLevel 0.
  EXPECT_FALSE(TestSupport::FileExists(directory.File("scan_Tessela.vtk")));
}

TEST(IsoSurfaceStage, SurfaceFileOfAnEarlierRunIsKept)
{
  TestSupport::TemporaryDirectory directory;
  TestSupport::WriteTextFile(directory.File("scan_Tessela.vtk"), "left by an earlier run");
  CReconstructionPipeline pipeline;
  Configure(pipeline, directory.Path());
  const StageRun run = RunStage(pipeline);
  EXPECT_TRUE(run.Ok);
  EXPECT_EQ(run.StandardOutput, "");
  EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  EXPECT_EQ(
    TestSupport::ReadTextFile(directory.File("scan_Tessela.vtk")), "left by an earlier run");

  // Without an input name the file does not count; the field is then looked for.
  pipeline.GetSettings().InputName.clear();
  const StageRun fresh = RunStage(pipeline);
  EXPECT_FALSE(fresh.Ok);
  EXPECT_EQ(
    fresh.StandardError, "Could not read " + directory.File("scan_MRFDistanceField.vti") + "\n");
}

TEST(IsoSurfaceStage, FailuresLeaveNoSurface)
{
  TestSupport::TemporaryDirectory directory;
  const std::string fieldName = directory.File("scan_MRFDistanceField.vti");
  {
    SCOPED_TRACE("no field file");
    CReconstructionPipeline pipeline;
    Configure(pipeline, directory.Path());
    const StageRun run = RunStage(pipeline);
    EXPECT_FALSE(run.Ok);
    EXPECT_EQ(run.StandardError, "Could not read " + fieldName + "\n");
    EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  }
  {
    SCOPED_TRACE("field file that is not a field");
    TestSupport::WriteTextFile(fieldName, "<VTKFile type=\"ImageData\"> broken");
    CReconstructionPipeline pipeline;
    Configure(pipeline, directory.Path());
    const StageRun run = RunStage(pipeline);
    EXPECT_FALSE(run.Ok);
    EXPECT_NE(run.StandardError.find("Could not read " + fieldName + "\n"), std::string::npos);
    EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  }
  WriteField(SphereField(false), fieldName);
  {
    // The polygoniser follows the chosen level, which this field (at most 2.6 from the sphere
    // in its box) does not reach.
    SCOPED_TRACE("polygoniser on a level the field lacks");
    CReconstructionPipeline pipeline;
    Configure(pipeline, directory.Path());
    pipeline.GetSettings().SignedDistance = 0;
    pipeline.GetSettings().IsoValue = 10.0;
    pipeline.GetSettings().Polygoniser = 0;
    const StageRun run = RunStage(pipeline);
    EXPECT_FALSE(run.Ok);
    EXPECT_EQ(run.StandardError, "Bloomenthal fail can't find starting point\n");
    EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  }
  {
    SCOPED_TRACE("target lengths without a normals file");
    CReconstructionPipeline pipeline;
    Configure(pipeline, directory.Path());
    pipeline.GetSettings().RemeshToTargetLengths = true;
    pipeline.GetSettings().Remesh = 1;
    const StageRun run = RunStage(pipeline);
    EXPECT_FALSE(run.Ok);
    EXPECT_NE(
      run.StandardError.find("Could not read " + directory.File("scan_Orientednormals.vtk")),
      std::string::npos);
    EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  }
}

TEST(IsoSurfaceStage, TargetLengthsComeFromTheNormalsFile)
{
  TestSupport::TemporaryDirectory directory;
  WriteField(SphereField(true, CoarseDimension), directory.File("scan_MRFDistanceField.vti"));
  // Oriented points on the sphere asking for edges of 0.25 (one voxel).
  auto normals = TestSupport::MakeSphereCloud(400, SphereRadius, 0.0, 11, true, SphereCentre);
  constexpr double TargetLength = 0.25;
  vtkNew<vtkDoubleArray> lengths;
  lengths->SetNumberOfTuples(normals->GetNumberOfPoints());
  lengths->Fill(TargetLength);
  normals->GetPointData()->SetScalars(lengths);
  ASSERT_TRUE(WriteLegacyPolyData(directory.File("scan_Orientednormals.vtk"), normals));

  CReconstructionPipeline pipeline;
  Configure(pipeline, directory.Path());
  pipeline.GetSettings().Remesh = 1;
  pipeline.GetSettings().RemeshToTargetLengths = true;
  const StageRun run = RunStage(pipeline);
  ASSERT_TRUE(run.Ok) << run.StandardError;
  ASSERT_NE(pipeline.GetNormalData(), nullptr);
  EXPECT_EQ(pipeline.GetNormalData()->GetNumberOfPoints(), normals->GetNumberOfPoints());
  vtkPolyData* surface = pipeline.GetFullSurface();
  ASSERT_NE(surface, nullptr);
  // Adaptive remeshing keeps edges between 0.8 and 4/3 of the target.
  double total = 0.0;
  int count = 0;
  for (const auto& t : TestSupport::TrianglesOf(surface))
  {
    for (int e = 0; e < 3; ++e)
    {
      double a[3];
      double b[3];
      surface->GetPoint(t[e], a);
      surface->GetPoint(t[(e + 1) % 3], b);
      total += std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
      ++count;
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_GE(total / count, 0.8 * TargetLength);
  EXPECT_LE(total / count, 4.0 / 3.0 * TargetLength);
}

TEST(IsoSurfaceStage, RemeshedVerticesStayOnTheChosenLevel)
{
  // The remesher projects its vertices onto the level that was contoured, not onto the data.
  struct Case
  {
    const char* Name;
    bool SignedField;
    double IsoValue;
    int Remesh;
  };
  const Case cases[] = {
    { "signed field at 0.1, remeshed", true, 0.1, 1 },
    { "signed field at -0.1, remeshed", true, -0.1, 1 },
    { "unsigned field at one voxel, projected", false, 0.0, 2 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TestSupport::TemporaryDirectory directory;
    WriteField(SphereField(c.SignedField), directory.File("scan_MRFDistanceField.vti"));
    CReconstructionPipeline pipeline;
    Configure(pipeline, directory.Path());
    pipeline.GetSettings().SignedDistance = c.SignedField ? 1 : 0;
    pipeline.GetSettings().IsoValue = c.IsoValue;
    pipeline.GetSettings().Remesh = c.Remesh;
    const StageRun run = RunStage(pipeline);
    ASSERT_TRUE(run.Ok) << run.StandardError;
    vtkPolyData* surface = pipeline.GetFullSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_GT(surface->GetNumberOfPolys(), 0);
    // The sheets of the level: radius 1 + v for a signed field, 1 - h and 1 + h for the unsigned
    // one contoured at the spacing h.
    const double offset = c.SignedField ? c.IsoValue : Spacing;
    // A tenth of a voxel: the projection stops within a few hundredths of the interpolated
    // level, and the trilinear interpolant of the sampled distance bows by at most h²/(8 r).
    const double tolerance = 0.1 * Spacing;
    double meanRadius = 0.0;
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      const double* p = surface->GetPoint(i);
      meanRadius += TestSupport::DistanceToSphere(p, 0.0, SphereCentre);
      const double distance =
        c.SignedField ? TestSupport::DistanceToSphere(p, SphereRadius + offset, SphereCentre)
                      : DistanceToOffsetSpheres(p, offset);
      ASSERT_LE(distance, tolerance) << "vertex " << i;
    }
    if (c.SignedField)
    {
      EXPECT_NEAR(meanRadius / surface->GetNumberOfPoints(), SphereRadius + offset, 0.01);
    }
  }
}

}
