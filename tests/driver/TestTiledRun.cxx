/*
 * Runs the executable in tiles on a sphere and a torus cloud and compares the stitched surface
 * with the exact shapes and an untiled run. A tiled run goes in one command (--tiles with input
 * and output) or by hand: --plan with --tiles writes the plan, --tile computes one tile at a time,
 * and --stitch joins them from the files beside the plan. The fixture shares the clouds and their
 * folder between the tests, which write under names of their own. Exit status 1 means success
 * here, 0 a failed run and 2 a refused command line.
 */
#include "reconstruction/TiledRun.h"

#include "io/GeometryFiles.h"
#include "reconstruction/TileSurfaces.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
constexpr double Radius = 10.0;
constexpr double MajorRadius = 10.0;
constexpr double MinorRadius = 3.0;
// Used both to make the sphere cloud and to measure distances to it, so the two stay in step when
// the centre changes.
const double SphereCentre[3] = { 0.37, -0.21, 0.13 };

// The smallest angle of each triangle, in degrees, and the share of triangles below 20 degrees.
double ShareOfSharpTriangles(vtkPolyData* surface)
{
  vtkCellArray* polys = surface->GetPolys();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  long long sharp = 0;
  long long total = 0;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);)
  {
    double p[3][3];
    for (int c = 0; c < 3; ++c)
    {
      surface->GetPoint(ids[c], p[c]);
    }
    double smallest = 180.0;
    for (int c = 0; c < 3; ++c)
    {
      // The corner's angle lies between the edges to the other two corners, whose indices wrap
      // round: at c = 2 they are corners 0 and 1.
      const double* a = p[c];
      const double* b = p[(c + 1) % 3];
      const double* d = p[(c + 2) % 3];
      double u[3];
      double v[3];
      for (int x = 0; x < 3; ++x)
      {
        u[x] = b[x] - a[x];
        v[x] = d[x] - a[x];
      }
      const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
      const double lengths = std::sqrt(
        (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
      // Rounding can push the cosine of a nearly flat corner just past 1 or -1, where acos gives
      // NaN; the clamp keeps it in range.
      smallest = std::min(smallest, std::acos(std::clamp(dot / lengths, -1.0, 1.0)) * 180.0 / M_PI);
    }
    sharp += smallest < 20.0 ? 1 : 0;
    ++total;
  }
  // A surface without triangles counts as wholly sharp, so that an empty result fails the caller's
  // upper bound instead of passing it with 0.
  return total > 0 ? static_cast<double>(sharp) / total : 1.0;
}

std::string Bytes(const std::string& name)
{
  return TestSupport::ReadTextFile(name);
}

// A sphere and a torus cloud written once for all tests.
class TiledRun : public testing::Test
{
protected:
  // GoogleTest calls this once before the first test of the suite, so any test can also run alone.
  // The tests only read these two clouds.
  static void SetUpTestSuite()
  {
    Directory = new TemporaryDirectory();
    WriteGeometry(Directory->File("sphere.ply"),
      TestSupport::MakeSphereCloud(40000, Radius, 0.0, 3u, false, SphereCentre));
    WriteGeometry(Directory->File("torus.ply"),
      TestSupport::MakeTorusCloud(60000, MajorRadius, MinorRadius, 0.0, 5u));
  }
  static void TearDownTestSuite()
  {
    // The suite owns the folder through a plain pointer, because it must outlive the fixture
    // object that GoogleTest makes anew for each test.
    delete Directory;
    Directory = nullptr;
  }
  static std::string File(const std::string& name) { return Directory->File(name); }
  static TemporaryDirectory* Directory;
};
TemporaryDirectory* TiledRun::Directory = nullptr;
}

TEST_F(TiledRun, HandStepsInAnyOrderGiveTheOneCommandSurface)
{
  const std::string oneCommand = File("one.ply");
  const ProcessResult one =
    RunTessela({ "-i", File("sphere.ply"), "-o", oneCommand, "--tiles", "8" });
  ASSERT_EQ(one.ExitStatus, 1) << one.StandardError;

  // By hand: the tiles last to first, each on one thread; then on two threads, in order.
  for (const bool reversed : { true, false })
  {
    SCOPED_TRACE(reversed ? "tiles last to first, one thread" : "tiles in order, two threads");
    // Each pass has a plan folder of its own: the tile files lie beside the plan, and a shared
    // folder would let the second stitch find tiles of the first pass.
    const std::string plan = File(reversed ? "hand1/plan.json" : "hand2/plan.json");
    const ProcessResult planned =
      RunTessela({ "-i", File("sphere.ply"), "--plan", plan, "--tiles", "8" });
    ASSERT_EQ(planned.ExitStatus, 1) << planned.StandardError;
    for (int k = 0; k < 8; ++k)
    {
      // With reversed set, k = 0 gives tile 7 and k = 7 gives tile 0.
      const int tile = reversed ? 7 - k : k;
      const ProcessResult run = RunTessela(
        { "--plan", plan, "--tile", std::to_string(tile), "--threads", reversed ? "1" : "2" });
      ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    }
    const std::string output = File(reversed ? "hand1.ply" : "hand2.ply");
    const ProcessResult stitched = RunTessela({ "--plan", plan, "--stitch", "-o", output });
    ASSERT_EQ(stitched.ExitStatus, 1) << stitched.StandardError;
    // Equal bytes mean that neither the order of the tiles nor their thread count reaches the
    // result. EXPECT_TRUE keeps the contents of whole files out of a failure report.
    EXPECT_TRUE(Bytes(output) == Bytes(oneCommand));
  }
}

TEST_F(TiledRun, StitchedSurfacesAreClosedAndOnTheShape)
{
  struct Case
  {
    std::string Cloud;
    std::string Tiles;
    // Vertices minus edges plus faces of the closed surface: 2 for a sphere, 0 for a torus. A
    // stray extra piece or a handle would change it.
    int Euler;
    std::function<double(const double*)> Distance;
    double Spacing; // of the cloud, roughly
  };
  // The spacing is the root of the area per point. Sphere: 4 pi 100 / 40000 = 0.0314, root 0.177,
  // so vertices may lie 0.035 off the shape. Torus: 4 pi^2 30 / 60000 = 0.0197, root 0.140, so
  // 0.028.
  const std::vector<Case> cases = {
    { "sphere.ply", "8", 2,
      [](const double* p) { return TestSupport::DistanceToSphere(p, Radius, SphereCentre); },
      std::sqrt(4.0 * M_PI * Radius * Radius / 40000.0) },
    { "torus.ply", "12", 0,
      [](const double* p) { return TestSupport::DistanceToTorus(p, MajorRadius, MinorRadius); },
      std::sqrt(4.0 * M_PI * M_PI * MajorRadius * MinorRadius / 60000.0) },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Cloud + " in " + c.Tiles + " tiles");
    const std::string output = File("closed_" + c.Cloud);
    const ProcessResult run = RunTessela({ "-i", File(c.Cloud), "-o", output, "--tiles", c.Tiles });
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    vtkSmartPointer<vtkPolyData> surface = ReadGeometry(output);
    ASSERT_TRUE(surface);
    // Points repeated along a seam have to become one before edges are counted, or each side of
    // the seam would show as boundary.
    vtkSmartPointer<vtkPolyData> welded = WeldExactly({ surface.GetPointer() });
    const EdgeCounts edges = CountEdges(welded);
    EXPECT_EQ(edges.Boundary, 0);
    EXPECT_EQ(edges.NonManifold, 0);
    // Manifold edges stand for all edges only because the two checks above want no others. A
    // tetrahedron, for instance, gives 4 - 6 + 4 = 2.
    EXPECT_EQ(welded->GetNumberOfPoints() - edges.Manifold + welded->GetNumberOfPolys(), c.Euler);
    double largest = 0.0;
    for (vtkIdType id = 0; id < surface->GetNumberOfPoints(); ++id)
    {
      double p[3];
      surface->GetPoint(id, p);
      largest = std::max(largest, std::abs(c.Distance(p)));
    }
    // A noiseless cloud: the surface stays within a fifth of the point spacing of the shape.
    EXPECT_LT(largest, 0.2 * c.Spacing);
    // Triangle quality as a single run gives: hardly any triangle sharper than 20 degrees (a
    // single run of these clouds has none; one in a thousand allows for the seams).
    EXPECT_LT(ShareOfSharpTriangles(surface), 0.001) << ShareOfSharpTriangles(surface);
  }
}

TEST_F(TiledRun, TiledSurfaceFollowsAnUntiledRunOfTheSameVoxel)
{
  // An untiled run whose voxel budget lets it refine down to the smallest voxel, as fine as the
  // plan's grid, and the tiled run: the surfaces agree to a tenth of the plan's voxel, seams
  // included.
  const std::string untiled = File("untiled_fine.ply");
  const ProcessResult single =
    RunTessela({ "-i", File("sphere.ply"), "-o", untiled, "-s", "50000000" });
  ASSERT_EQ(single.ExitStatus, 1) << single.StandardError;
  const std::string plan = File("fine/plan.json");
  const std::string tiled = File("tiled_fine.ply");
  // With an input and an output, --plan still runs every step, and leaves the plan at a known path
  // for the voxel size to be read from it.
  const ProcessResult run =
    RunTessela({ "-i", File("sphere.ply"), "-o", tiled, "--tiles", "8", "--plan", plan });
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  const std::string text = TestSupport::ReadTextFile(plan);
  const std::size_t at = text.find("\"voxel_size\" : ");
  ASSERT_NE(at, std::string::npos);
  // The key searched for is 15 characters long, quotes and spaces included, so the number starts
  // right behind it; stod stops at the first character that is not part of it. A change in how the
  // plan is spaced or named ends the test at the check above.
  const double voxel = std::stod(text.substr(at + 15));
  vtkSmartPointer<vtkPolyData> reference = ReadGeometry(untiled);
  vtkSmartPointer<vtkPolyData> candidate = ReadGeometry(tiled);
  ASSERT_TRUE(reference && candidate);
  vtkNew<vtkImplicitPolyDataDistance> distance;
  distance->SetInput(reference);
  double largest = 0.0;
  for (vtkIdType id = 0; id < candidate->GetNumberOfPoints(); ++id)
  {
    double p[3];
    candidate->GetPoint(id, p);
    // EvaluateFunction gives a signed distance to the reference's triangles, hence the absolute
    // value. The two meshes need not share any vertices.
    largest = std::max(largest, std::abs(distance->EvaluateFunction(p)));
  }
  EXPECT_LT(largest, 0.1 * voxel) << "voxel " << voxel;
}

TEST_F(TiledRun, StitchNamesMissingAndDamagedTiles)
{
  const std::string plan = File("broken/plan.json");
  ASSERT_EQ(RunTessela({ "-i", File("sphere.ply"), "--plan", plan, "--tiles", "8" }).ExitStatus, 1);
  for (int tile = 0; tile < 8; ++tile)
  {
    // All eight tiles have to be finished first, so that each case below has exactly one broken
    // tile to report.
    ASSERT_EQ(RunTessela({ "--plan", plan, "--tile", std::to_string(tile) }).ExitStatus, 1);
  }
  struct Case
  {
    std::string Name;
    int Tile;
    std::string File;
    bool Remove; // else truncate to half
  };
  // The tile number has four digits in file names: this prefix with "3_surface.vtp" gives
  // plan_tile_0003_surface.vtp. One digit is enough for tiles 0 to 7.
  const std::string base = File("broken/plan_tile_000");
  const std::vector<Case> cases = {
    { "surface missing", 3, base + "3_surface.vtp", true },
    { "field damaged", 5, base + "5_field.vti", false },
    { "surface damaged", 6, base + "6_surface.vtp", false },
    { "normals missing", 1, base + "1_normals.vtp", true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The whole file is set aside and moved back at the end of the case; otherwise the next case
    // would find two broken tiles and the single-line check would fail.
    const std::string saved = c.File + ".saved";
    std::filesystem::copy_file(c.File, saved, std::filesystem::copy_options::overwrite_existing);
    if (c.Remove)
    {
      std::filesystem::remove(c.File);
    }
    else
    {
      std::filesystem::resize_file(c.File, std::filesystem::file_size(c.File) / 2);
    }
    const std::string output = File("broken.ply");
    // All cases share this output name, so a file left by an earlier one must not be taken for
    // this stitch's. Removing a file that is not there is no error.
    std::filesystem::remove(output);
    const ProcessResult run = RunTessela({ "--plan", plan, "--stitch", "-o", output });
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(output));
    const std::string expected = "Tile " + std::to_string(c.Tile) + " is not finished (";
    EXPECT_NE(run.StandardError.find(expected), std::string::npos) << run.StandardError;
    EXPECT_NE(run.StandardError.find(c.File), std::string::npos) << run.StandardError;
    EXPECT_NE(run.StandardError.find(
                "rerun it with: tessela --plan " + plan + " --tile " + std::to_string(c.Tile)),
      std::string::npos)
      << run.StandardError;
    // The one tile, one line.
    EXPECT_EQ(std::count(run.StandardError.begin(), run.StandardError.end(), '\n'), 1);
    // The rename also replaces the truncated file where the case did not remove it.
    std::filesystem::rename(saved, c.File);
  }
  // Once the tiles are whole again, the stitch succeeds.
  EXPECT_EQ(RunTessela({ "--plan", plan, "--stitch", "-o", File("mended.ply") }).ExitStatus, 1);
}

TEST_F(TiledRun, CommandLineRefusesIncompleteTiledSteps)
{
  struct Case
  {
    std::vector<std::string> Arguments;
    std::string Expected;
  };
  // The input files named here are never created: the options alone must lead to status 2. A lone
  // --tile is treated as an ordinary run and so misses its input first.
  const std::vector<Case> cases = {
    { { "-i", "a.ply", "-o", "b.ply", "--tiles", "0" }, "the number of tiles must be 'auto'" },
    { { "-i", "a.ply", "-o", "b.ply", "--tiles", "many" }, "the number of tiles must be 'auto'" },
    { { "--tile", "3" }, "Required argument missing: iname" },
    { { "-i", "a.ply", "-o", "b.ply", "--tile", "3" }, "--tile and --stitch need --plan" },
    { { "--plan", "p.json", "--tile", "-1" }, "the tile must be 0 or more" },
    { { "--plan", "p.json", "--stitch" }, "Required argument missing: output" },
    { { "-i", "a.ply", "-o", "b.ply", "--plan", "p.json" }, "--plan needs --tiles" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Expected);
    const ProcessResult run = RunTessela(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_NE(run.StandardError.find(c.Expected), std::string::npos) << run.StandardError;
  }
  // A plan that is not there: one line, a failed run.
  const ProcessResult missing = RunTessela({ "--plan", File("none.json"), "--tile", "0" });
  EXPECT_EQ(missing.ExitStatus, 0);
  // The whole error output is compared, so one more line would fail the test.
  EXPECT_EQ(missing.StandardError, "Could not open the tile plan " + File("none.json") + "\n");
}

}
