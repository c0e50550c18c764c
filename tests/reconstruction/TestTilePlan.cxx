/*
 * Checks the plan that cuts a point cloud into a grid of tiles, from making it in memory to
 * running one tile from it. Plans start from a synthetic sphere cloud, and a test that needs files
 * writes the tile points, then the plan, and reads back what landed on disk. Expected values are
 * worked out again here from the plan's origin, voxel size, cuts and halo, so an error in the
 * planner is not repeated in the check. Bad requests and damaged plan files must fail with a
 * message on standard error. Tests share no state: those that write files each use their own
 * temporary directory.
 */
#include "reconstruction/TilePlan.h"

#include "reconstruction/TileSurfaces.h"
#include "reconstruction/TiledRun.h"
#include "support/TestSupport.h"

#include <json/json.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLPolyDataReader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
constexpr double Radius = 10.0;

// The centre differs on each axis and is off the origin, so swapped axes or a forgotten grid
// origin cannot hide behind the sphere's symmetry.
vtkSmartPointer<vtkPolyData> SphereCloud(int count = 20000)
{
  const double centre[3] = { 1.3, -0.7, 2.1 };
  return TestSupport::MakeSphereCloud(count, Radius, 0.0, 7u, false, centre);
}

// Input is only a label here, as the cloud is already in memory. A failed plan is reported but
// still returned, because gtest's ASSERT macros cannot be used in a function that returns a value.
TilePlan PlanOf(vtkPolyData* cloud, int tiles, const std::string& fileName)
{
  TilePlanRequest request;
  request.NumberOfTiles = tiles;
  TilePlan plan;
  EXPECT_TRUE(MakeTilePlan(cloud, request, plan));
  plan.Input = "cloud.ply";
  plan.FileName = fileName;
  return plan;
}

// Reads a plan file, capturing what it printed on standard error.
bool ReadWithMessage(const std::string& fileName, TilePlan& plan, std::string& message)
{
  // The result is kept in a local so that the capture ends before returning: gtest allows one
  // capture of standard error at a time, and one left open would break the next.
  testing::internal::CaptureStderr();
  const bool read = ReadTilePlan(fileName, plan);
  message = testing::internal::GetCapturedStderr();
  return read;
}
}

TEST(TilePlan, RoundTripKeepsEveryField)
{
  TemporaryDirectory directory;
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud();
  TilePlan plan = PlanOf(cloud, 8, directory.File("plan.json"));
  // The points go first, so the plan file holds the plan as it stands after that step and both
  // sides of the comparison are in the same state.
  ASSERT_TRUE(WriteTilePoints(cloud, plan));
  ASSERT_TRUE(WriteTilePlan(plan, plan.FileName));
  TilePlan read;
  ASSERT_TRUE(ReadTilePlan(plan.FileName, read));
  EXPECT_FALSE(read.Stamp.empty());
  EXPECT_EQ(read.Input, plan.Input);
  EXPECT_EQ(read.Points, plan.Points);
  // Exact comparison of doubles: the JSON text must carry enough digits (17 significant ones
  // suffice) to give back the same value.
  EXPECT_EQ(read.MeanSpacing, plan.MeanSpacing);
  EXPECT_EQ(read.VoxelSize, plan.VoxelSize);
  EXPECT_EQ(read.Halo, plan.Halo);
  EXPECT_EQ(read.EdgeLength, plan.EdgeLength);
  for (int axis = 0; axis < 3; ++axis)
  {
    EXPECT_EQ(read.Origin[axis], plan.Origin[axis]);
    EXPECT_EQ(read.Nodes[axis], plan.Nodes[axis]);
    EXPECT_EQ(read.Tiles[axis], plan.Tiles[axis]);
    EXPECT_EQ(read.Cuts[axis], plan.Cuts[axis]);
  }
  EXPECT_EQ(read.NumberOfTiles(), 8);
  // The settings a tile reconstructs with, measured on the whole cloud.
  EXPECT_EQ(read.Settings.NormalRadius, plan.Settings.NormalRadius);
  EXPECT_EQ(read.Settings.MinCellSize, plan.Settings.MinCellSize);
  EXPECT_EQ(read.Settings.LocalWeightMaxDist, plan.Settings.LocalWeightMaxDist);
  EXPECT_EQ(read.Settings.MinCliqueSize, plan.Settings.MinCliqueSize);
  EXPECT_EQ(read.Settings.InputType, plan.Settings.InputType);
  EXPECT_FALSE(read.Settings.AdaptiveParameters);
  // Fatal on a mismatch, because the loop below indexes both lists with the same t.
  ASSERT_EQ(read.TileRecords.size(), plan.TileRecords.size());
  vtkIdType corePoints = 0;
  for (std::size_t t = 0; t < plan.TileRecords.size(); ++t)
  {
    EXPECT_EQ(read.TileRecords[t].Points, plan.TileRecords[t].Points);
    EXPECT_EQ(read.TileRecords[t].CorePoints, plan.TileRecords[t].CorePoints);
    // Only core counts can be summed to the size of the cloud; a point in the halo of several
    // tiles is counted in Points for each of them.
    corePoints += read.TileRecords[t].CorePoints;
  }
  // Every point is in exactly one core.
  EXPECT_EQ(corePoints, cloud->GetNumberOfPoints());
}

TEST(TilePlan, TileFilesHoldCoreAndHaloInInputOrder)
{
  TemporaryDirectory directory;
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud();
  TilePlan plan = PlanOf(cloud, 8, directory.File("plan.json"));
  ASSERT_TRUE(WriteTilePoints(cloud, plan));
  for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
  {
    SCOPED_TRACE("tile " + std::to_string(tile));
    // The points within the halo of the core's box, found here independently, in input order.
    int core[6];
    // Two node indices per axis, the first included and the second excluded: x runs over core[0]
    // <= i < core[1].
    plan.CoreNodes(tile, core);
    std::vector<std::array<double, 3>> expected;
    std::vector<int> expectedCore;
    for (vtkIdType id = 0; id < cloud->GetNumberOfPoints(); ++id)
    {
      double p[3];
      cloud->GetPoint(id, p);
      bool near = true;
      bool inCore = true;
      for (int axis = 0; axis < 3; ++axis)
      {
        // Both boxes are half open, so a point exactly on a cut belongs to the upper tile alone.
        // For example, with origin -10, voxel size 0.5 and core nodes 0 to 20, the core spans -10
        // to 0, and a point at 0 goes to the next tile.
        const double low = plan.Origin[axis] + plan.VoxelSize * core[2 * axis];
        const double high = plan.Origin[axis] + plan.VoxelSize * core[2 * axis + 1];
        near = near && p[axis] >= low - plan.Halo && p[axis] < high + plan.Halo;
        inCore = inCore && p[axis] >= low && p[axis] < high;
      }
      if (near)
      {
        expected.push_back({ p[0], p[1], p[2] });
        expectedCore.push_back(inCore ? 1 : 0);
      }
    }
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(plan.PointsFileName(tile).c_str());
    reader->Update();
    vtkPolyData* points = reader->GetOutput();
    ASSERT_EQ(points->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
    vtkDataArray* flags = points->GetPointData()->GetArray(TileCoreArrayName);
    ASSERT_NE(flags, nullptr);
    for (vtkIdType id = 0; id < points->GetNumberOfPoints(); ++id)
    {
      double p[3];
      points->GetPoint(id, p);
      // Points are matched by position in the file, so a reordered or rounded copy fails. The
      // checks are fatal to stop at the first mismatch instead of reporting thousands.
      ASSERT_EQ(p[0], expected[id][0]);
      ASSERT_EQ(p[1], expected[id][1]);
      ASSERT_EQ(p[2], expected[id][2]);
      ASSERT_EQ(flags->GetComponent(id, 0), expectedCore[id]);
    }
  }
}

TEST(TilePlan, CoresPartitionTheGridOnEveryTileCount)
{
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud(20000);
  // 7 is prime, so its tiles can only be slabs along a single axis, which puts the most strain on
  // the minimum core width.
  for (const int tiles : { 1, 2, 7, 8, 12, 27 })
  {
    SCOPED_TRACE(std::to_string(tiles) + " tiles");
    const TilePlan plan = PlanOf(cloud, tiles, "plan.json");
    ASSERT_EQ(plan.NumberOfTiles(), tiles);
    // One counter per node. The cast comes first so that the whole product is computed in
    // std::size_t rather than int.
    std::vector<int> owners(
      static_cast<std::size_t>(plan.Nodes[0]) * plan.Nodes[1] * plan.Nodes[2], 0);
    for (int tile = 0; tile < tiles; ++tile)
    {
      int core[6];
      plan.CoreNodes(tile, core);
      for (int axis = 0; axis < 3; ++axis)
      {
        // No core narrower than its two seam bands.
        EXPECT_GE(core[2 * axis + 1] - core[2 * axis], 2 * plan.BandVoxels + 2);
      }
      for (int k = core[4]; k < core[5]; ++k)
      {
        for (int j = core[2]; j < core[3]; ++j)
        {
          for (int i = core[0]; i < core[1]; ++i)
          {
            // x runs fastest: on a grid of 4 x 3 nodes per layer, node (1, 2, 1) has index 1 + 4 *
            // (2 + 3 * 1) = 21.
            ++owners[i + plan.Nodes[0] * (j + static_cast<std::size_t>(plan.Nodes[1]) * k)];
          }
        }
      }
    }
    // A 0 would be a gap between cores and a 2 an overlap; a total alone could let one cancel the
    // other.
    EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), static_cast<long>(owners.size()));
    // The grid holds the cloud with its margin.
    double bounds[6];
    cloud->GetBounds(bounds);
    for (int axis = 0; axis < 3; ++axis)
    {
      EXPECT_LE(plan.Origin[axis] + plan.MarginVoxels * plan.VoxelSize, bounds[2 * axis]);
      // The last node has index Nodes - 1. With 101 nodes, voxel size 0.5 and a margin of 4, the
      // cloud must end by 96 * 0.5 = 48 from the origin, though the grid runs on to 50.
      EXPECT_GE(plan.Origin[axis] + (plan.Nodes[axis] - 1 - plan.MarginVoxels) * plan.VoxelSize,
        bounds[2 * axis + 1]);
    }
  }
}

TEST(TilePlan, TooManyTilesForTheGridAreRefused)
{
  // The same sphere with 20000 points can be cut into 7. A quarter of the points are about twice
  // as far apart, which leaves a coarser grid with too few nodes for 7 slabs.
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud(5000);
  // The request is built by hand because PlanOf expects planning to succeed.
  TilePlanRequest request;
  request.NumberOfTiles = 7;
  TilePlan plan;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(MakeTilePlan(cloud, request, plan));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("The cloud cannot be cut into 7 tiles: along axis "), std::string::npos)
    << message;
}

TEST(TilePlan, BadPlanFilesGiveOneClearLine)
{
  TemporaryDirectory directory;
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud(3000);
  TilePlan plan = PlanOf(cloud, 8, directory.File("good.json"));
  ASSERT_TRUE(WriteTilePlan(plan, plan.FileName));
  const std::string good = TestSupport::ReadTextFile(plan.FileName);
  Json::Value root;
  {
    std::ifstream in(plan.FileName);
    in >> root;
  }
  // Each variant changes a fresh copy of the good plan, so it has one defect and the changes do
  // not add up from case to case.
  auto variant = [&](const std::function<void(Json::Value&)>& change)
  {
    Json::Value copy = root;
    change(copy);
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, copy);
  };
  struct Case
  {
    std::string Name;
    std::string Text; // empty: no file at all
    std::string Expected;
  };
  // Each Expected text is a fragment of the message; the file name is checked separately. Setting
  // the second cut to 0 makes the list start 0, 0, which no longer rises, and three entries are
  // too few for 8 tiles.
  const std::vector<Case> cases = {
    { "missing file", "", "Could not open the tile plan " },
    { "not JSON", "{ \"format\": ", " is not valid JSON: " },
    { "another format", "{ \"format\": \"other\" }", " cannot be used: it is not a tile plan" },
    { "truncated", good.substr(0, good.size() / 2), " is not valid JSON: " },
    { "no grid", variant([](Json::Value& v) { v.removeMember("grid"); }),
      " cannot be used: it has no \"grid\"" },
    { "text voxel size", variant([](Json::Value& v) { v["grid"]["voxel_size"] = "big"; }),
      " cannot be used: \"voxel_size\" is not a finite number" },
    { "cuts out of order", variant([](Json::Value& v) { v["grid"]["cuts"][0][1] = 0; }),
      " cannot be used: the cuts do not run from 0 to the node count in rising order" },
    { "tile list short", variant([](Json::Value& v) { v["tile_list"].resize(3); }),
      " cannot be used: its tile list does not hold one entry per tile" },
    { "version 2", variant([](Json::Value& v) { v["version"] = 2; }),
      " cannot be used: its version 2 is not 1" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string name = directory.File("bad.json");
    // All cases share one file name, so the file of the case before must go, or a case without
    // text would read it. The result is ignored because there may be nothing to remove.
    std::remove(name.c_str());
    if (!c.Text.empty())
    {
      TestSupport::WriteTextFile(name, c.Text);
    }
    TilePlan read;
    std::string message;
    EXPECT_FALSE(ReadWithMessage(name, read, message));
    EXPECT_NE(message.find(name), std::string::npos) << message;
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    // JSON parser errors often span several lines, so the reader has to fold them into one.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

TEST(TilePlan, HaloCoversTheReachOfTheField)
{
  // A tile's field over its core and margin, from the plan's halo and from a halo three times
  // as wide: what lies beyond the halo must not change the field near the surface.
  vtkSmartPointer<vtkPolyData> cloud = SphereCloud(30000);
  std::vector<vtkSmartPointer<vtkImageData>> fields;
  double voxel = 0.0;
  for (const double widening : { 1.0, 3.0 })
  {
    TemporaryDirectory directory;
    TilePlan plan = PlanOf(cloud, 8, directory.File("plan.json"));
    // Widened after planning, so that grid, cuts and settings stay the same and only the points
    // handed to the tile differ. It must happen before the points and the plan are written, since
    // RunTile gets nothing but the plan's file name.
    plan.Halo *= widening;
    voxel = plan.VoxelSize;
    ASSERT_TRUE(WriteTilePoints(cloud, plan));
    ASSERT_TRUE(WriteTilePlan(plan, plan.FileName));
    ASSERT_TRUE(RunTile(plan.FileName, 0));
    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(plan.TileFileName(0, "_field.vti").c_str());
    reader->Update();
    // The smart pointer keeps the image alive after the reader and the temporary directory are
    // gone at the end of the pass.
    fields.emplace_back(reader->GetOutput());
  }
  vtkDataArray* narrow = fields[0]->GetPointData()->GetScalars();
  vtkDataArray* wide = fields[1]->GetPointData()->GetScalars();
  // Equal sizes are needed to compare by id: both fields cover the same nodes, so one id is the
  // same place in each.
  ASSERT_EQ(narrow->GetNumberOfTuples(), wide->GetNumberOfTuples());
  double largest = 0.0;
  vtkIdType compared = 0;
  for (vtkIdType id = 0; id < narrow->GetNumberOfTuples(); ++id)
  {
    const double a = narrow->GetComponent(id, 0);
    const double b = wide->GetComponent(id, 0);
    // Within two voxels of the surface: the values that place the surface.
    if (std::abs(a) < 2.0 * voxel)
    {
      // Nodes are chosen by the narrow field alone, so one where the wide field is far from the
      // surface still counts with its full difference.
      largest = std::max(largest, std::abs(a - b));
      ++compared;
    }
  }
  // Guards against an empty comparison: with no node near the surface, largest would stay 0 and
  // the last check would pass without testing anything.
  EXPECT_GT(compared, 1000);
  // A twentieth of a voxel: well below the tenth the tiled surface may differ by from an untiled
  // run.
  EXPECT_LT(largest, 0.05 * voxel);
}

}
