// Whole alignment runs through the real executable: overlapping views of an asymmetric shape,
// all but the first moved by known rigid motions, must come back to their true places.

#include "io/GeometryFiles.h"
#include "support/AlignmentSupport.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkXMLImageDataReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

using namespace TestSupport;

namespace
{
// A few thousand points per view keep each run to seconds; the noise is a tenth of a millimetre,
// about a tenth of the point spacing, as a structured-light scanner gives.
constexpr int ShapePoints = 2000;
constexpr double Noise = 0.1;
// Scanner directions: four views around the object, each seeing about half of it.
constexpr double ViewDirections[4][3] = { { 1.0, 0.2, 0.4 }, { -0.2, 1.0, 0.3 },
  { -1.0, -0.1, 0.4 }, { 0.1, -1.0, -0.3 } };
constexpr double ViewCosine = 0.05;

struct Motion
{
  double Axis[3];
  double Degrees;
  double Translation[3]; // millimetres, a few per cent of the 80 mm size
};
// Scan 0 fixes the frame and is not moved.
constexpr Motion Motions[3] = {
  { { 0.3, 1.0, 0.2 }, 8.0, { 1.5, -1.0, 0.8 } },
  { { 1.0, -0.4, 0.5 }, -6.0, { -1.2, 2.0, -0.5 } },
  { { -0.2, 0.3, 1.0 }, 10.0, { 0.6, 1.2, 2.0 } },
};
// The widest start the run is made for: turns of 20 degrees and shifts of 5 % of the shape's
// diagonal (about 104 mm).
constexpr Motion WideMotions[3] = {
  { { 0.3, 1.0, 0.2 }, 20.0, { 4.0, -2.5, 1.5 } },
  { { 1.0, -0.4, 0.5 }, -20.0, { -3.0, 3.5, -1.0 } },
  { { -0.2, 0.3, 1.0 }, 20.0, { 1.0, 2.0, 4.3 } },
};

vtkSmartPointer<vtkPolyData> Read(const std::string& name)
{
  return ReadGeometry(name);
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
  {
    lines.push_back(line);
  }
  return lines;
}

// The volume a closed triangle surface encloses, positive when its triangles face outwards.
double SignedVolume(vtkPolyData* surface)
{
  double volume = 0.0;
  vtkNew<vtkIdList> cell;
  vtkCellArray* polys = surface->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(cell);)
  {
    double a[3];
    surface->GetPoint(cell->GetId(0), a);
    for (vtkIdType k = 1; k + 1 < cell->GetNumberOfIds(); ++k)
    {
      double b[3];
      double c[3];
      surface->GetPoint(cell->GetId(k), b);
      surface->GetPoint(cell->GetId(k + 1), c);
      volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                  a[2] * (b[0] * c[1] - b[1] * c[0])) /
                6.0;
    }
  }
  return volume;
}

// The cloud moved ten object sizes away, where it overlaps nothing.
vtkSmartPointer<vtkPolyData> FarAway(vtkPolyData* cloud)
{
  vtkNew<vtkTransform> move;
  move->Translate(800.0, 0.0, 0.0);
  return MoveCloud(cloud, move);
}

// The fields of one line of comma-separated values without quoted commas.
std::vector<std::string> CsvFields(const std::string& line)
{
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, ','))
  {
    fields.push_back(field);
  }
  return fields;
}

// The views of one run: their true places and the moved copies written as the scans.
struct ViewSet
{
  std::vector<vtkSmartPointer<vtkPolyData>> Truth;
  std::vector<std::string> ListedNames;
  double Spacing = 0.0; // mean point spacing of a single view
};

// Writes the views, scaled by scale (1 millimetres, 0.001 metres), into folder as view<k>.vtk,
// the second one in a sub-folder, and the list file naming them relative to folder.
ViewSet WriteViews(const std::string& folder, int viewCount, double scale, const Motion* motions)
{
  vtkSmartPointer<vtkPolyData> shape = MakeBumpyEllipsoidCloud(ShapePoints, Noise, 7, true);
  vtkNew<vtkTransform> scaling;
  scaling->Scale(scale, scale, scale);
  ViewSet views;
  std::ostringstream list;
  std::filesystem::create_directories(folder + "/sub");
  for (int k = 0; k < viewCount; ++k)
  {
    vtkSmartPointer<vtkPolyData> view =
      MoveCloud(CutView(shape, ViewDirections[k], ViewCosine, false), scaling);
    views.Truth.push_back(view);
    // The true place beside the scan, for a look at the files of a failing case.
    EXPECT_TRUE(WriteGeometry(folder + "/truth" + std::to_string(k) + ".vtk", view));
    vtkSmartPointer<vtkPolyData> scan = view;
    if (k > 0)
    {
      const Motion& m = motions[k - 1];
      const double center[3] = { 0.0, 0.0, 0.0 };
      const double translation[3] = { scale * m.Translation[0], scale * m.Translation[1],
        scale * m.Translation[2] };
      scan = MoveCloud(view, MakeRigidMotion(m.Axis, m.Degrees, center, translation));
    }
    const std::string name = (k == 1 ? "sub/view" : "view") + std::to_string(k) + ".vtk";
    EXPECT_TRUE(WriteGeometry(folder + "/" + name, scan));
    views.ListedNames.push_back(name);
    list << name << "\n";
  }
  views.Spacing = MeanNearestNeighbourDistance(views.Truth[0]);
  WriteTextFile(folder + "/list.txt", list.str());
  return views;
}

// Runs the alignment and checks every promise of the run against the truth.
void CheckAlignmentRun(int viewCount, double scale, const Motion* motions = Motions)
{
  TemporaryDirectory folder;
  const ViewSet views = WriteViews(folder.Path(), viewCount, scale, motions);
  const ProcessResult run = RunTessela({ "-a", "-i", "list.txt", "-o", "out" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError << run.StandardOutput;
  const std::string out = folder.Path() + "/out/";

  // Every scan back at its true place; scan 0 not moved at all.
  for (int k = 0; k < viewCount; ++k)
  {
    SCOPED_TRACE("scan " + std::to_string(k));
    const std::string alignedName = out + views.ListedNames[k] + "_ICPAlign.vtk";
    ASSERT_TRUE(FileExists(alignedName));
    vtkSmartPointer<vtkPolyData> aligned = Read(alignedName);
    ASSERT_TRUE(aligned);
    ASSERT_EQ(aligned->GetNumberOfPoints(), views.Truth[k]->GetNumberOfPoints());
    const double rms = CorrespondingRMS(aligned, views.Truth[k]);
    if (k == 0)
    {
      // Only the legacy writer's text precision separates the written scan 0 from its input.
      EXPECT_LT(rms, 1e-5 * scale * 40.0);
    }
    else
    {
      // Every scan is aligned to the others alone in the end, so none is held off its place by
      // its own share of the surface: what is left is a fraction of the spacing.
      EXPECT_LT(rms, 0.5 * views.Spacing) << "spacing " << views.Spacing;
      // The reached accuracy, for the record of the run.
      std::cout << "scan " << k << " lies " << rms / scale << " mm RMS from its true place (was "
                << CorrespondingRMS(
                     Read(folder.Path() + "/" + views.ListedNames[k]), views.Truth[k]) /
                     scale
                << " mm; point spacing " << views.Spacing / scale << " mm)" << std::endl;
    }
  }

  // One mean squared centroid move per aligning round: the four field rounds, then every sweep
  // of aligning the scans to each other until they settle.
  const std::vector<std::string> rmsLines = Lines(ReadTextFile(out + "RMSchange.csv"));
  ASSERT_GE(rmsLines.size(), 5u);
  ASSERT_LE(rmsLines.size(), 34u);
  for (const std::string& line : rmsLines)
  {
    const double value = std::stod(line);
    EXPECT_TRUE(std::isfinite(value) && value >= 0.0) << line;
  }

  // The fit table: printed at the end and written, a row per scan. Every view overlaps its
  // neighbours, and the motion is what the run did to the scan.
  EXPECT_NE(run.StandardOutput.find("Fit of every scan to the others\n"), std::string::npos);
  const std::vector<std::string> fitLines = Lines(ReadTextFile(out + "ScanFit.csv"));
  ASSERT_EQ(fitLines.size(), static_cast<std::size_t>(viewCount + 1));
  EXPECT_EQ(fitLines[0],
    "scan,points,points_paired,overlap,residual,residual_spacings,motion,last_move,converged,kept");
  for (int k = 0; k < viewCount; ++k)
  {
    SCOPED_TRACE("fit of scan " + std::to_string(k));
    const std::vector<std::string> fields = CsvFields(fitLines[k + 1]);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0], views.ListedNames[k]);
    EXPECT_EQ(std::stoll(fields[1]), views.Truth[k]->GetNumberOfPoints());
    EXPECT_GT(std::stod(fields[3]), 0.2);
    EXPECT_LE(std::stod(fields[3]), 1.0);
    EXPECT_NEAR(std::stod(fields[4]) / std::stod(fields[5]), views.Spacing,
      0.5 * views.Spacing); // the merged cloud's spacing, near a single view's
    const double motion = CorrespondingRMS(Read(folder.Path() + "/" + views.ListedNames[k]),
      Read(out + views.ListedNames[k] + "_ICPAlign.vtk"));
    EXPECT_NEAR(std::stod(fields[6]), motion, 1e-3 * scale + 1e-3 * motion);
    EXPECT_EQ(fields[9], "1");
    EXPECT_EQ(fields[8], "1"); // settled
    if (k == 0)
    {
      EXPECT_EQ(fields[6], "0"); // the first scan fixes the frame and never moves
      EXPECT_EQ(fields[8], "1");
    }
    std::cout << fitLines[k + 1] << std::endl;
  }

  for (int r = 0; r < 5; ++r)
  {
    const std::string it = std::to_string(r);
    EXPECT_TRUE(FileExists(out + "ImplicitParameters_it_" + it + ".txt")) << it;
    EXPECT_TRUE(FileExists(out + "Surface_NormalData_it_" + it + ".vtk")) << it;
    EXPECT_TRUE(FileExists(out + "Surface_it_" + it + ".vtk")) << it;
  }
  EXPECT_NE(ReadTextFile(out + "ImplicitParameters_it_4.txt").find("MaxVolumeSize 1000000\n"),
    std::string::npos);
  EXPECT_NE(
    ReadTextFile(out + "ImplicitParameters_it_2.txt").find("GlobalBeta 0.4\n"), std::string::npos);

  vtkSmartPointer<vtkPolyData> merged = Read(out + "MultiMerged.vtk");
  ASSERT_TRUE(merged);
  vtkIdType total = 0;
  for (const auto& view : views.Truth)
  {
    total += view->GetNumberOfPoints();
  }
  EXPECT_EQ(merged->GetNumberOfPoints(), total);

  // The final field and the box of its bounds.
  vtkNew<vtkXMLImageDataReader> fieldReader;
  fieldReader->SetFileName((out + "MultiMerged_SDF.vti").c_str());
  fieldReader->Update();
  vtkImageData* field = fieldReader->GetOutput();
  ASSERT_GT(field->GetNumberOfPoints(), 0);
  vtkSmartPointer<vtkPolyData> box = Read(out + "MultiMerged_SDF_Bounds.vtk");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetNumberOfPolys(), 6);
  double fieldBounds[6];
  double boxBounds[6];
  field->GetBounds(fieldBounds);
  box->GetBounds(boxBounds);
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(boxBounds[i], fieldBounds[i], 1e-4 * scale * 40.0) << i;
  }

  // The final surface: closed, manifold and near the true shape. Radial offsets bound the
  // distance from above. With the scans within half a spacing of their places the blur where
  // they overlap stays a fraction of that: a quarter spacing RMS, half a spacing for 95 % of the
  // vertices.
  vtkSmartPointer<vtkPolyData> surface = Read(out + "MultiMergedSurface.vtk");
  ASSERT_TRUE(surface);
  ASSERT_GT(surface->GetNumberOfPolys(), 100);
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOn();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  EXPECT_EQ(edges->GetOutput()->GetNumberOfCells(), 0);
  // It faces outwards: the volume it encloses is positive, and near the shape's (the ellipsoid's
  // 84,400 mm^3 and the few per cent the bump and the ridge add; a fifth allows for the blur).
  for (const std::string name : { "MultiMergedSurface.vtk", "Surface_it_4.vtk" })
  {
    SCOPED_TRACE(name);
    vtkSmartPointer<vtkPolyData> written = Read(out + name);
    ASSERT_TRUE(written);
    const double ellipsoid = 4.0 / 3.0 * 3.14159265358979 * 40.0 * 28.0 * 18.0;
    EXPECT_NEAR(SignedVolume(written) / (scale * scale * scale), 1.05 * ellipsoid, 0.2 * ellipsoid);
  }
  std::vector<double> offsets;
  double sumSquared = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    for (double& c : p)
    {
      c /= scale;
    }
    offsets.push_back(std::abs(BumpyEllipsoid::RadialOffset(p)));
    sumSquared += offsets.back() * offsets.back();
  }
  std::sort(offsets.begin(), offsets.end());
  const double spacingMillimetres = views.Spacing / scale;
  std::cout << "final surface: " << std::sqrt(sumSquared / offsets.size())
            << " mm RMS radial offset, 95 % within " << offsets[offsets.size() * 95 / 100] << " mm"
            << std::endl;
  EXPECT_LT(std::sqrt(sumSquared / offsets.size()), 0.25 * spacingMillimetres);
  EXPECT_LT(offsets[offsets.size() * 95 / 100], 0.5 * spacingMillimetres);
}

// Writes a list naming the given files, one a line.
void WriteList(const std::string& fileName, const std::vector<std::string>& names)
{
  std::string text;
  for (const std::string& name : names)
  {
    text += name + "\n";
  }
  WriteTextFile(fileName, text);
}
}

TEST(MultiMergeRun, FourViewsReturnToTheirTruePlaces)
{
  CheckAlignmentRun(4, 1.0);
}

TEST(MultiMergeRun, ViewsTurnedByTwentyDegreesReturn)
{
  CheckAlignmentRun(4, 1.0, WideMotions);
}

TEST(MultiMergeRun, ViewsInMetresAlignLikeViewsInMillimetres)
{
  CheckAlignmentRun(4, 0.001);
}

// A scan that overlaps nothing is named, left out of the final field, and the others still merge.
TEST(MultiMergeRun, AScanThatFitsNowhereIsLeftOut)
{
  TemporaryDirectory folder;
  vtkSmartPointer<vtkPolyData> shape = MakeBumpyEllipsoidCloud(ShapePoints, Noise, 7, true);
  std::vector<std::string> names;
  vtkIdType kept = 0;
  for (int k = 0; k < 3; ++k)
  {
    vtkSmartPointer<vtkPolyData> view = CutView(shape, ViewDirections[k], ViewCosine, false);
    names.push_back("view" + std::to_string(k) + ".vtk");
    ASSERT_TRUE(WriteGeometry(folder.File(names.back()), view));
    kept += view->GetNumberOfPoints();
  }
  ASSERT_TRUE(WriteGeometry(
    folder.File("far.vtk"), FarAway(CutView(shape, ViewDirections[3], ViewCosine, false))));
  names.insert(names.begin() + 2, "far.vtk");
  WriteList(folder.File("list.txt"), names);
  const ProcessResult run = RunTessela({ "-a", "-i", "list.txt", "-o", "out" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_NE(run.StandardError.find("Scan far.vtk left out of the final surface: no usable overlap "
                                   "with the other scans (0 % of its points within 2 spacings of "
                                   "them)\n"),
    std::string::npos)
    << run.StandardError;
  // The final merged cloud holds the three views and not the far one.
  vtkSmartPointer<vtkPolyData> merged = Read(folder.File("out/MultiMerged.vtk"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->GetNumberOfPoints(), kept);
  const std::vector<std::string> fitLines = Lines(ReadTextFile(folder.File("out/ScanFit.csv")));
  ASSERT_EQ(fitLines.size(), 5u);
  for (int row = 1; row <= 4; ++row)
  {
    const std::vector<std::string> fields = CsvFields(fitLines[static_cast<std::size_t>(row)]);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[9], fields[0] == "far.vtk" ? "0" : "1")
      << fitLines[static_cast<std::size_t>(row)];
  }
  EXPECT_TRUE(FileExists(folder.File("out/MultiMergedSurface.vtk")));
}

TEST(MultiMergeRun, BadInputFailsWithOneMessage)
{
  struct Case
  {
    const char* Name;
    std::vector<std::string> Listed; // empty: no list file
    std::vector<std::string> Extra;  // further arguments
    const char* Blocked;             // an output name taken by a directory, or null
    std::string Error;
  };
  const Case cases[] = {
    { "missing list", {}, {}, nullptr, "Could not open list.txt for reading" },
    { "one scan", { "view0.vtk" }, {}, nullptr, "Less than 2 filenames read" },
    { "unreadable scan", { "view0.vtk", "missing.vtk" }, {}, nullptr,
      "Could not read missing.vtk" },
    { "empty scan", { "view0.vtk", "empty.vtk" }, {}, nullptr, "Could not read empty.vtk" },
    { "scan listed twice", { "view0.vtk", "view1.vtk", "./view0.vtk" }, {}, nullptr,
      "Scans view0.vtk and ./view0.vtk would both be written to out//view0.vtk_ICPAlign.vtk" },
    { "output is a file", { "view0.vtk", "view1.vtk" }, {}, "",
      "Could not create the output directory out" },
    { "ignored options", {}, { "-b", "0.5", "-E", "2", "-F" }, nullptr,
      "Alignment mode ignores the options -b -E -F" },
    { "unwritable change file", { "view0.vtk", "view1.vtk" }, {}, "RMSchange.csv",
      "Could not write out//RMSchange.csv" },
    { "unwritable report", { "view0.vtk", "view1.vtk" }, {}, "ImplicitParameters_it_0.txt",
      "Could not write to out//ImplicitParameters_it_0.txt" },
    { "unwritable normal data", { "view0.vtk", "view1.vtk" }, {}, "Surface_NormalData_it_0.vtk",
      "Could not write out//Surface_NormalData_it_0.vtk" },
    { "unwritable fit table", { "view0.vtk", "view1.vtk" }, {}, "ScanFit.csv",
      "Could not write out//ScanFit.csv" },
    { "no scan fits the first", { "view0.vtk", "far.vtk" }, {}, nullptr,
      "No scan but the first fits the others; no merged surface was made" },
  };
  vtkSmartPointer<vtkPolyData> shape = MakeBumpyEllipsoidCloud(1500, Noise, 3, true);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory folder;
    for (int k = 0; k < 2; ++k)
    {
      ASSERT_TRUE(WriteGeometry(folder.File("view" + std::to_string(k) + ".vtk"),
        CutView(shape, ViewDirections[k], ViewCosine, false)));
    }
    vtkNew<vtkPolyData> empty;
    ASSERT_TRUE(WriteGeometry(folder.File("empty.vtk"), empty));
    ASSERT_TRUE(WriteGeometry(
      folder.File("far.vtk"), FarAway(CutView(shape, ViewDirections[1], ViewCosine, false))));
    if (!c.Listed.empty())
    {
      WriteList(folder.File("list.txt"), c.Listed);
    }
    if (c.Blocked && std::string(c.Blocked).empty())
    {
      WriteTextFile(folder.File("out"), "not a folder");
    }
    else if (c.Blocked)
    {
      std::filesystem::create_directories(folder.File("out") + "/" + c.Blocked);
    }
    std::vector<std::string> arguments = { "-a", "-i", "list.txt", "-o", "out" };
    arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
    const ProcessResult run = RunTessela(arguments, folder.Path());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.StandardError.find(c.Error + "\n"), std::string::npos) << run.StandardError;
    EXPECT_FALSE(FileExists(folder.File("out/MultiMergedSurface.vtk")));
    if (c.Blocked && *c.Blocked)
    {
      // The folder in the way is the user's and stays.
      EXPECT_TRUE(std::filesystem::is_directory(folder.File("out") + "/" + c.Blocked));
    }
  }
}

TEST(MultiMergeRun, OutputsNeverReplaceAScan)
{
  // A scan kept in the output folder under the name of an intermediate file of the run.
  TemporaryDirectory folder;
  vtkSmartPointer<vtkPolyData> shape = MakeBumpyEllipsoidCloud(1500, Noise, 3, true);
  std::filesystem::create_directories(folder.File("out"));
  ASSERT_TRUE(WriteGeometry(
    folder.File("out/Surface_it_2.vtk"), CutView(shape, ViewDirections[0], ViewCosine, false)));
  ASSERT_TRUE(
    WriteGeometry(folder.File("view1.vtk"), CutView(shape, ViewDirections[1], ViewCosine, false)));
  const std::string before = ReadTextFile(folder.File("out/Surface_it_2.vtk"));
  WriteList(folder.File("list.txt"), { "out/Surface_it_2.vtk", "view1.vtk" });
  const ProcessResult run = RunTessela({ "-a", "-i", "list.txt", "-o", "out" }, folder.Path());
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_NE(run.StandardError.find(
              "Output out//Surface_it_2.vtk would overwrite the scan out/Surface_it_2.vtk\n"),
    std::string::npos)
    << run.StandardError;
  EXPECT_EQ(ReadTextFile(folder.File("out/Surface_it_2.vtk")), before);
}

}
