/*
 * Cuts a large point cloud into a regular grid of tiles that can be reconstructed separately, and
 * stores that division on disk. MakeTilePlan fixes the settings, voxel size, node grid and cuts
 * from the whole cloud, so that all tiles share one lattice. WriteTilePoints then gives each tile
 * its points plus a surrounding halo and fills in the point counts, which is why it has to run
 * before WriteTilePlan if the saved plan is to hold them. ReadTilePlan loads a plan and rejects
 * one whose grid does not agree with itself. Cores are half-open node ranges between consecutive
 * cuts, and the geometry methods and the point assignment both depend on that.
 */
#include "reconstruction/TilePlan.h"

#include "common/FileNames.h"
#include "reconstruction/AdaptiveParameters.h"
#include "vtkExtensionLib/PointStatistics.h"

#include <json/json.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

namespace tessela
{

namespace
{
constexpr const char* PlanFormat = "tessela-tile-plan";
// Cubes of the seam band on either side of a shared face: the band must hold the seam's own
// cubes and room for the remesher to even out the triangles the two sides meet with.
constexpr int DefaultBandVoxels = 2;
// Nodes a tile computes beyond its core: the band's cubes on the far side of a face and one more
// layer, so that a neighbour's nodes next to the seam can be compared for the field's sign.
constexpr int DefaultMarginVoxels = DefaultBandVoxels + 2;
// How far, in voxels, the regularisation carries a change of the data into the field: beyond
// this the field of a tile's core no longer depends on what lies outside its halo (measured by
// the test of the halo, which compares a tile's field with that of a much wider halo).
constexpr double RegularisationReachVoxels = 8.0;
// The mean edge of a marching-cubes surface over a smooth level set, in voxels: what the uniform
// remeshing of a single run starts from before it divides by the cell size factor.
constexpr double RawEdgeLengthInVoxels = 0.56;
// Each voxel-size trial grows by this factor until the largest tile fits the voxel budget.
constexpr double VoxelGrowth = 1.02;

// The integer and floating fields of the settings that a tile needs, by their report names.
struct IntField
{
  const char* Name;
  int ReconstructionSettings::*Member;
};
struct DoubleField
{
  const char* Name;
  double ReconstructionSettings::*Member;
};
struct BoolField
{
  const char* Name;
  bool ReconstructionSettings::*Member;
};
using S = ReconstructionSettings;
// These three tables drive both ToJson and FromJson, so a row added here is written and from then
// on also required: a plan without that member is refused. A setting in none of the tables has its
// default value after reading.
const IntField IntFields[] = { { "InputType", &S::InputType },
  { "NormalSearchMode", &S::NormalSearchMode },
  { "NormalPointsPerNormal", &S::NormalPointsPerNormal }, { "MinCliqueSize", &S::MinCliqueSize },
  { "LargestCliqueOnly", &S::LargestCliqueOnly }, { "PadVoxels", &S::PadVoxels },
  { "DistanceMode", &S::DistanceMode }, { "SignedDistance", &S::SignedDistance },
  { "NumberOfDistances", &S::NumberOfDistances }, { "PriorType", &S::PriorType },
  { "MaxIterations", &S::MaxIterations }, { "BandedICM", &S::BandedICM },
  { "Polygoniser", &S::Polygoniser }, { "WeightMode", &S::WeightMode },
  { "MaxVolumeSize", &S::MaxVolumeSize }, { "Remesh", &S::Remesh },
  { "Optimisation", &S::Optimisation } };
const DoubleField DoubleFields[] = { { "NormalRadius", &S::NormalRadius },
  { "NormalRadiusFactor", &S::NormalRadiusFactor }, { "Max3rdEigenval", &S::Max3rdEigenval },
  { "MaxPlaneDistance", &S::MaxPlaneDistance }, { "MinCliquePercent", &S::MinCliquePercent },
  { "CliqueNeighbourDistance", &S::CliqueNeighbourDistance }, { "MinCellSize", &S::MinCellSize },
  { "SampleSpace", &S::SampleSpace }, { "kappa", &S::kappa }, { "SampleFactor", &S::SampleFactor },
  { "GlobalBeta", &S::GlobalBeta }, { "CellSizeFactor", &S::CellSizeFactor },
  { "LocalWeightMaxDist", &S::LocalWeightMaxDist }, { "IsoValue", &S::IsoValue } };
const BoolField BoolFields[] = { { "EstimateNormals", &S::EstimateNormals },
  { "ConnectedComponentAnalysis", &S::ConnectedComponentAnalysis },
  { "UseReferenceNormalsInVoting", &S::UseReferenceNormalsInVoting },
  { "ShrinkBoundingVolume", &S::ShrinkBoundingVolume }, { "UseLocalWeights", &S::UseLocalWeights },
  { "AggresiveCrop", &S::AggresiveCrop } };

// Three factors of count whose tiles come closest to cubes over a box of the given sides.
void ChooseTileCounts(int count, const double sides[3], int tiles[3])
{
  // Tries each ordered factorisation and keeps the one with the smallest ratio of longest to
  // shortest tile side; on a tie the first found stays. For 4 tiles over a 10 x 10 x 1 box, 1 x 1
  // x 4 gives 10 / 0.25 = 40 and 2 x 2 x 1 gives 5 / 1 = 5, which wins. A prime count can only be
  // cut along one axis.
  double best = std::numeric_limits<double>::max();
  for (int x = 1; x <= count; ++x)
  {
    if (count % x != 0)
    {
      continue;
    }
    for (int y = 1; y <= count / x; ++y)
    {
      if ((count / x) % y != 0)
      {
        continue;
      }
      const int z = count / x / y;
      const double widths[3] = { sides[0] / x, sides[1] / y, sides[2] / z };
      // The floor avoids a division by zero for a side of zero length.
      const double smallest = std::max(*std::min_element(widths, widths + 3), 1e-300);
      const double elongation = *std::max_element(widths, widths + 3) / smallest;
      if (elongation < best)
      {
        best = elongation;
        tiles[0] = x;
        tiles[1] = y;
        tiles[2] = z;
      }
    }
  }
}

Json::Value ToJson(const TilePlan& plan)
{
  Json::Value root;
  root["format"] = PlanFormat;
  root["version"] = plan.Version;
  root["input"] = plan.Input;
  root["stamp"] = plan.Stamp;
  root["points"] = static_cast<Json::Int64>(plan.Points);
  root["mean_spacing"] = plan.MeanSpacing;
  Json::Value settings;
  for (const IntField& field : IntFields)
  {
    settings[field.Name] = plan.Settings.*field.Member;
  }
  for (const DoubleField& field : DoubleFields)
  {
    settings[field.Name] = plan.Settings.*field.Member;
  }
  for (const BoolField& field : BoolFields)
  {
    settings[field.Name] = plan.Settings.*field.Member;
  }
  root["settings"] = settings;
  Json::Value grid;
  for (int axis = 0; axis < 3; ++axis)
  {
    grid["origin"].append(plan.Origin[axis]);
    grid["nodes"].append(plan.Nodes[axis]);
    grid["tiles"].append(plan.Tiles[axis]);
    Json::Value cuts(Json::arrayValue);
    for (const int cut : plan.Cuts[axis])
    {
      cuts.append(cut);
    }
    grid["cuts"].append(cuts);
  }
  grid["voxel_size"] = plan.VoxelSize;
  grid["halo"] = plan.Halo;
  grid["band_voxels"] = plan.BandVoxels;
  grid["margin_voxels"] = plan.MarginVoxels;
  root["grid"] = grid;
  root["edge_length"] = plan.EdgeLength;
  Json::Value tiles(Json::arrayValue);
  for (const TileRecord& record : plan.TileRecords)
  {
    Json::Value tile;
    tile["index"] = record.Index;
    tile["points"] = static_cast<Json::Int64>(record.Points);
    tile["core_points"] = static_cast<Json::Int64>(record.CorePoints);
    tiles.append(tile);
  }
  root["tile_list"] = tiles;
  return root;
}

std::string JsonText(const Json::Value& root)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  // Seventeen significant digits bring a double back unchanged, so a reader places the nodes
  // exactly where the writer did.
  builder["precision"] = 17;
  return Json::writeString(builder, root) + "\n";
}

// FNV-1a of the text, as sixteen hex digits.
std::string Fingerprint(const std::string& text)
{
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text)
  {
    // The product wraps modulo 2^64, which is defined for unsigned types and part of the hash.
    hash = (hash ^ c) * 1099511628211ull;
  }
  std::ostringstream out;
  out << std::hex << std::setw(16) << std::setfill('0') << hash;
  return out.str();
}

// Reading: every missing or mistyped member throws the name of the member.
struct PlanError
{
  std::string What;
};
const Json::Value& Member(const Json::Value& object, const char* name)
{
  // The object test has to come first: looking up a name in a JSON array or number is an error
  // inside the library, and ReadTilePlan catches only PlanError. The returned reference points
  // into the parsed document and is valid only as long as that is.
  if (!object.isObject() || !object.isMember(name))
  {
    throw PlanError{ std::string("it has no \"") + name + "\"" };
  }
  return object[name];
}
double Number(const Json::Value& object, const char* name)
{
  const Json::Value& value = Member(object, name);
  if (!value.isNumeric() || !std::isfinite(value.asDouble()))
  {
    throw PlanError{ std::string("\"") + name + "\" is not a finite number" };
  }
  return value.asDouble();
}
int Integer(const Json::Value& object, const char* name)
{
  const Json::Value& value = Member(object, name);
  if (!value.isInt())
  {
    throw PlanError{ std::string("\"") + name + "\" is not an integer" };
  }
  return value.asInt();
}
bool Boolean(const Json::Value& object, const char* name)
{
  const Json::Value& value = Member(object, name);
  if (!value.isBool())
  {
    throw PlanError{ std::string("\"") + name + "\" is not true or false" };
  }
  return value.asBool();
}
const Json::Value& Array(const Json::Value& object, const char* name, Json::ArrayIndex size)
{
  const Json::Value& value = Member(object, name);
  // A size of 0 accepts an array of any length; the tile list uses this and checks its length
  // afterwards.
  if (!value.isArray() || (size > 0 && value.size() != size))
  {
    throw PlanError{ std::string("\"") + name + "\" is not an array of " + std::to_string(size) +
                     " items" };
  }
  return value;
}

// Fills plan member by member and throws PlanError at the first problem, so after a throw plan is
// half filled. ReadTilePlan therefore passes a local plan. The order matters: the tile counts are
// checked before the cuts, and both before the tile list is compared with the number of tiles.
void FromJson(const Json::Value& root, TilePlan& plan)
{
  if (!root.isObject() || !root.isMember("format") || root["format"] != PlanFormat)
  {
    throw PlanError{ "it is not a tile plan" };
  }
  plan.Version = Integer(root, "version");
  if (plan.Version != 1)
  {
    throw PlanError{ "its version " + std::to_string(plan.Version) + " is not 1" };
  }
  const Json::Value& input = Member(root, "input");
  const Json::Value& stamp = Member(root, "stamp");
  if (!input.isString() || !stamp.isString())
  {
    throw PlanError{ "\"input\" or \"stamp\" is not a string" };
  }
  plan.Input = input.asString();
  plan.Stamp = stamp.asString();
  plan.Points = static_cast<vtkIdType>(Number(root, "points"));
  plan.MeanSpacing = Number(root, "mean_spacing");
  const Json::Value& settings = Member(root, "settings");
  plan.Settings = ReconstructionSettings();
  for (const IntField& field : IntFields)
  {
    plan.Settings.*field.Member = Integer(settings, field.Name);
  }
  for (const DoubleField& field : DoubleFields)
  {
    plan.Settings.*field.Member = Number(settings, field.Name);
  }
  for (const BoolField& field : BoolFields)
  {
    plan.Settings.*field.Member = Boolean(settings, field.Name);
  }
  // The stored numbers already include any adaptive adjustment; applying the rules again to a
  // single tile's points could give each tile different settings.
  plan.Settings.AdaptiveParameters = false;
  const Json::Value& grid = Member(root, "grid");
  const Json::Value& origin = Array(grid, "origin", 3);
  const Json::Value& nodes = Array(grid, "nodes", 3);
  const Json::Value& tiles = Array(grid, "tiles", 3);
  const Json::Value& cuts = Array(grid, "cuts", 3);
  for (int axis = 0; axis < 3; ++axis)
  {
    const Json::ArrayIndex a = static_cast<Json::ArrayIndex>(axis);
    if (!origin[a].isNumeric() || !nodes[a].isInt() || !tiles[a].isInt() || !cuts[a].isArray())
    {
      throw PlanError{ "the grid's origin, nodes, tiles or cuts hold a wrong value" };
    }
    plan.Origin[axis] = origin[a].asDouble();
    plan.Nodes[axis] = nodes[a].asInt();
    plan.Tiles[axis] = tiles[a].asInt();
    // At least one tile means at least two cuts, which makes the front() and back() calls below
    // valid.
    if (plan.Tiles[axis] < 1 || plan.Nodes[axis] < 2 ||
        cuts[a].size() != static_cast<Json::ArrayIndex>(plan.Tiles[axis] + 1))
    {
      throw PlanError{ "the grid's tiles and cuts do not agree" };
    }
    plan.Cuts[axis].clear();
    for (const Json::Value& cut : cuts[a])
    {
      if (!cut.isInt())
      {
        throw PlanError{ "a cut is not an integer" };
      }
      plan.Cuts[axis].push_back(cut.asInt());
    }
    const std::vector<int>& c = plan.Cuts[axis];
    // The search finds the first neighbouring pair that does not rise, so equal cuts are refused
    // as well: 0, 5, 5, 10 would give the middle tile an empty core.
    if (c.front() != 0 || c.back() != plan.Nodes[axis] ||
        std::adjacent_find(c.begin(), c.end(), std::greater_equal<int>()) != c.end())
    {
      throw PlanError{ "the cuts do not run from 0 to the node count in rising order" };
    }
  }
  plan.VoxelSize = Number(grid, "voxel_size");
  plan.Halo = Number(grid, "halo");
  plan.BandVoxels = Integer(grid, "band_voxels");
  plan.MarginVoxels = Integer(grid, "margin_voxels");
  if (!(plan.VoxelSize > 0.0) || plan.Halo < 0.0 || plan.BandVoxels < 1 ||
      plan.MarginVoxels <= plan.BandVoxels)
  {
    throw PlanError{ "the voxel size, halo, band or margin is out of range" };
  }
  plan.EdgeLength = Number(root, "edge_length");
  const Json::Value& list = Array(root, "tile_list", 0);
  if (list.size() != static_cast<Json::ArrayIndex>(plan.NumberOfTiles()))
  {
    throw PlanError{ "its tile list does not hold one entry per tile" };
  }
  plan.TileRecords.clear();
  for (const Json::Value& entry : list)
  {
    TileRecord record;
    record.Index = Integer(entry, "index");
    record.Points = static_cast<vtkIdType>(Number(entry, "points"));
    record.CorePoints = static_cast<vtkIdType>(Number(entry, "core_points"));
    // The index must equal the position in the list, since TileRecords is addressed directly by
    // tile number.
    if (record.Index != static_cast<int>(plan.TileRecords.size()))
    {
      throw PlanError{ "its tile list is out of order" };
    }
    plan.TileRecords.push_back(record);
  }
}
}

// Tile numbers run fastest along x, then y, then z. With 3 x 2 x 2 tiles, tile 10 is at (1, 1, 1),
// because 10 = 1 + 3 * (1 + 2 * 1). WriteTilePoints uses the inverse formula, so the two must
// change together.
void TilePlan::TileCoordinates(int tile, int position[3]) const
{
  position[0] = tile % this->Tiles[0];
  position[1] = (tile / this->Tiles[0]) % this->Tiles[1];
  position[2] = tile / (this->Tiles[0] * this->Tiles[1]);
}

// The ranges are half-open: the second number of each pair is the first node of the next tile, or
// the node count at the end of the grid.
void TilePlan::CoreNodes(int tile, int nodes[6]) const
{
  int position[3];
  this->TileCoordinates(tile, position);
  for (int axis = 0; axis < 3; ++axis)
  {
    nodes[2 * axis] = this->Cuts[axis][position[axis]];
    nodes[2 * axis + 1] = this->Cuts[axis][position[axis] + 1];
  }
}

void TilePlan::CoreBounds(int tile, double bounds[6]) const
{
  int nodes[6];
  this->CoreNodes(tile, nodes);
  for (int axis = 0; axis < 3; ++axis)
  {
    bounds[2 * axis] = this->Origin[axis] + this->VoxelSize * nodes[2 * axis];
    // The upper bound is the position of the last core node, hence the - 1. The bounds of
    // neighbouring tiles are therefore one voxel apart: with cuts 0, 10, 19 the first core ends at
    // node 9 and the second starts at node 10.
    bounds[2 * axis + 1] = this->Origin[axis] + this->VoxelSize * (nodes[2 * axis + 1] - 1);
  }
}

// The first cut above the node closes its tile, so the tile number is one less than that cut's
// index. With cuts 0, 10, 19, node 10 finds 19 at index 2 and gives tile 1. Nodes outside the grid
// are clamped to the nearest end tile.
int TilePlan::AxisTileOfNode(int axis, int node) const
{
  const std::vector<int>& cuts = this->Cuts[axis];
  const auto above = std::upper_bound(cuts.begin(), cuts.end(), node);
  const int tile = static_cast<int>(above - cuts.begin()) - 1;
  return std::clamp(tile, 0, this->Tiles[axis] - 1);
}

// Names are built from the plan's own file name, so FileName has to be set first. Tile 7 gets
// "_tile_0007"; numbers above 9999 simply grow longer.
std::string TilePlan::TileFileName(int tile, const std::string& suffix) const
{
  char number[16];
  std::snprintf(number, sizeof(number), "%04d", tile);
  return StripExtension(this->FileName) + "_tile_" + number + suffix;
}

double TileHalo(const ReconstructionSettings& settings, double voxelSize, int marginVoxels)
{
  // A node's field reads the nearest points of the distance estimate (within the weight
  // distance), whose normals read their neighbours within the normal radius, and the
  // regularisation carries that some voxels further; a tile needs it for its margin nodes too.
  const double distances = std::max(settings.LocalWeightMaxDist, settings.CliqueNeighbourDistance);
  // With the default margin of 4 nodes the first term is 12 voxels. The two distances are added to
  // the normal radius because the reads follow one another: the farthest point used has neighbours
  // of its own.
  return voxelSize * (marginVoxels + RegularisationReachVoxels) + settings.NormalRadius + distances;
}

// Starts from a fresh TilePlan, so whatever plan held before, FileName included, is lost once the
// first checks pass. The tile records get their indices here, but their point counts come from
// WriteTilePoints. A false return after that leaves plan partly filled.
bool MakeTilePlan(vtkPolyData* cloud, const TilePlanRequest& request, TilePlan& plan)
{
  const vtkIdType count = cloud && cloud->GetPoints() ? cloud->GetNumberOfPoints() : 0;
  if (count < 5)
  {
    std::cerr << "The cloud has fewer than 5 points: nothing to tile" << std::endl;
    return false;
  }
  if (!AllCoordinatesFinite(cloud->GetPoints()))
  {
    std::cerr << "The cloud has non-finite point coordinates" << std::endl;
    return false;
  }
  plan = TilePlan();
  plan.Points = count;
  plan.Settings = request.Settings;
  plan.BandVoxels = DefaultBandVoxels;
  plan.MarginVoxels = DefaultMarginVoxels;
  ReconstructionSettings& s = plan.Settings;

  // Spacing and the spacing-dependent settings, from the whole cloud.
  std::cout << "Measuring the point spacing of " << count << " points" << std::endl;
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(cloud->GetPoints(), distances);
  if (distances.empty())
  {
    std::cerr << "All points of the cloud coincide; the point spacing is undefined" << std::endl;
    return false;
  }
  double average = 0.0;
  double sdev = 0.0;
  MeanAndSdev(distances, average, sdev);
  // Assigning an empty vector releases one double per point, which clear() would keep allocated.
  distances = std::vector<double>();
  plan.MeanSpacing = average;
  if (s.AdaptiveParameters)
  {
    ApplyAdaptiveParameterRules(s, average, sdev, count);
  }
  // Switched off whether or not the rules ran, so that later stages take these values as final.
  s.AdaptiveParameters = false;

  int tileCount = request.NumberOfTiles;
  if (tileCount <= 0)
  {
    const vtkIdType perTile = std::max<vtkIdType>(request.PointsPerTile, 1);
    // Rounds up, so that 1001 points at 500 per tile give 3 tiles; an empty remainder adds none.
    tileCount = static_cast<int>(std::max<vtkIdType>((count + perTile - 1) / perTile, 1));
  }
  double bounds[6];
  cloud->GetPoints()->GetBounds(bounds);
  double sides[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    // A flat cloud has a side of zero; the mean spacing stands in for it, so the widths and the
    // core volume stay positive.
    sides[axis] = std::max(bounds[2 * axis + 1] - bounds[2 * axis], average);
  }
  ChooseTileCounts(tileCount, sides, plan.Tiles);

  // The voxel: as fine as the data allows (the minimum cell size), as coarse as the largest
  // tile's field (core and margin) within the voxel budget needs.
  const int pad = std::max(s.PadVoxels, plan.MarginVoxels);
  double voxel = std::max(s.MinCellSize, average);
  {
    double coreVolume = 1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      coreVolume *= sides[axis] / plan.Tiles[axis];
    }
    // A lower limit for the search: even without padding and margins, a finer voxel would put more
    // than MaxVolumeSize voxels into a core. Starting here saves many trials of the loop below.
    voxel = std::max(voxel, std::cbrt(coreVolume / std::max(s.MaxVolumeSize, 1)));
  }
  for (;;)
  {
    double voxels = 1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      // Counts the nodes of the largest tile, margins included. A side of 10 at voxel 1 with a pad
      // of 4 has 10 + 8 + 1 = 19 nodes; cut in two, the larger tile has 10, and 18 with a margin
      // of 4 on both sides. Doubles keep the product from overflowing for very fine voxels.
      const double nodes = std::ceil(sides[axis] / voxel) + 2.0 * pad + 1.0;
      voxels *= std::ceil(nodes / plan.Tiles[axis]) + 2.0 * plan.MarginVoxels;
    }
    if (voxels <= s.MaxVolumeSize)
    {
      break;
    }
    voxel *= VoxelGrowth;
  }
  plan.VoxelSize = voxel;
  for (int axis = 0; axis < 3; ++axis)
  {
    // This must be the same node formula as in the trial loop, or the chosen voxel would no longer
    // guarantee the budget. The origin lies pad voxels below the cloud, which leaves at least as
    // many beyond its upper side.
    plan.Nodes[axis] = static_cast<int>(std::ceil(sides[axis] / voxel)) + 2 * pad + 1;
    plan.Origin[axis] = bounds[2 * axis] - pad * voxel;
    const int tiles = plan.Tiles[axis];
    // A core narrower than the bands on its two sides would leave a tile nothing of its own.
    if (plan.Nodes[axis] < tiles * (2 * plan.BandVoxels + 2))
    {
      std::cerr << "The cloud cannot be cut into " << tileCount << " tiles: along axis " << axis
                << " its " << plan.Nodes[axis] << " voxels give a tile fewer than "
                << 2 * plan.BandVoxels + 2 << std::endl;
      return false;
    }
    plan.Cuts[axis].clear();
    for (int t = 0; t <= tiles; ++t)
    {
      // Rounds the even division to the nearest node, so core widths differ by at most one: 19
      // nodes in 3 tiles give cuts 0, 6, 13, 19 and cores of 6, 7 and 6 nodes. The product is
      // formed in 64 bits because nodes times tiles can exceed an int.
      plan.Cuts[axis].push_back(
        static_cast<int>((static_cast<long long>(plan.Nodes[axis]) * t + tiles / 2) / tiles));
    }
    plan.Cuts[axis].back() = plan.Nodes[axis];
  }
  plan.Halo = TileHalo(s, voxel, plan.MarginVoxels);
  // A larger cell size factor gives shorter edges: voxel 0.5 with factor 2 aims at 0.56 * 0.5 / 2
  // = 0.14. A factor that is not positive counts as 1.
  plan.EdgeLength = RawEdgeLengthInVoxels * voxel / (s.CellSizeFactor > 0 ? s.CellSizeFactor : 1.0);
  plan.TileRecords.resize(plan.NumberOfTiles());
  for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
  {
    plan.TileRecords[tile].Index = tile;
  }
  std::cout << "Tiles: " << plan.Tiles[0] << " x " << plan.Tiles[1] << " x " << plan.Tiles[2]
            << ", voxel " << voxel << ", grid " << plan.Nodes[0] << " x " << plan.Nodes[1] << " x "
            << plan.Nodes[2] << ", halo " << plan.Halo << std::endl;
  return true;
}

// Writes to a temporary name and renames it at the end, so a failed write does not leave a cut-off
// plan under the final name. The stamp is set in a copy: the caller's plan keeps the one it had.
bool WriteTilePlan(const TilePlan& plan, const std::string& fileName)
{
  TilePlan stamped = plan;
  stamped.Stamp.clear();
  // The fingerprint is taken with the stamp field cleared, since a text cannot contain its own
  // hash. Plans with equal content thus get equal stamps, whatever stamp they carried before.
  stamped.Stamp = Fingerprint(JsonText(ToJson(stamped)));
  const std::string text = JsonText(ToJson(stamped));
  const std::string temporary = fileName + ".partial";
  {
    // The inner block closes the stream before the rename, and the flush brings a write error out
    // while it can still be reported.
    std::ofstream out(temporary, std::ios::out | std::ios::trunc);
    if (!out || !(out << text).flush())
    {
      std::remove(temporary.c_str());
      std::cerr << "Could not write the tile plan " << fileName << std::endl;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0)
  {
    std::remove(temporary.c_str());
    std::cerr << "Could not write the tile plan " << fileName << std::endl;
    return false;
  }
  return true;
}

// Parses and checks into a local plan and assigns it only on success, so on failure the caller's
// plan is unchanged.
bool ReadTilePlan(const std::string& fileName, TilePlan& plan)
{
  std::ifstream in(fileName);
  if (!in)
  {
    std::cerr << "Could not open the tile plan " << fileName << std::endl;
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors))
  {
    // The parser's first line says where the text breaks off.
    const std::string first = errors.substr(0, errors.find('\n'));
    std::cerr << "The tile plan " << fileName << " is not valid JSON: " << first << std::endl;
    return false;
  }
  try
  {
    TilePlan read;
    FromJson(root, read);
    // The file name is not part of the JSON; taking it from the path just opened lets the tile
    // files be found next to a plan that was moved or renamed.
    read.FileName = fileName;
    plan = read;
  }
  catch (const PlanError& error)
  {
    std::cerr << "The tile plan " << fileName << " cannot be used: " << error.What << std::endl;
    return false;
  }
  return true;
}

bool WriteCompleteXML(vtkXMLWriter* writer, vtkDataObject* data, const std::string& fileName)
{
  const std::string temporary = fileName + ".partial";
  writer->SetInputData(data);
  writer->SetFileName(temporary.c_str());
  writer->SetDataModeToAppended();
  writer->EncodeAppendedDataOff();
  writer->SetCompressorTypeToNone();
  // The order of the conditions matters: the rename runs only after a write without errors, and
  // any failure ends in removing the temporary file.
  if (writer->Write() != 1 || writer->GetErrorCode() != 0 ||
      std::rename(temporary.c_str(), fileName.c_str()) != 0)
  {
    std::remove(temporary.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

bool WriteCompletePolyData(vtkPolyData* data, const std::string& fileName)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  return WriteCompleteXML(writer, data, fileName);
}

// Works in two passes: the first collects the point ids of each tile, the second writes one file
// per tile. A point goes to every tile whose core, widened by the halo, holds it, so the tiles'
// point counts add up to more than the cloud where halos overlap. The cloud must be the one the
// plan was made from.
bool WriteTilePoints(vtkPolyData* cloud, TilePlan& plan)
{
  const int tileCount = plan.NumberOfTiles();
  std::vector<std::vector<vtkIdType>> members(tileCount);
  std::vector<std::vector<unsigned char>> core(tileCount);
  const double h = plan.VoxelSize;
  vtkPoints* points = cloud->GetPoints();
  const vtkIdType count = cloud->GetNumberOfPoints();
  for (vtkIdType id = 0; id < count; ++id)
  {
    double p[3];
    points->GetPoint(id, p);
    // Per axis: the tiles whose widened slab holds the coordinate, and the one whose core does.
    int first[3];
    int last[3];
    int own[3];
    for (int axis = 0; axis < 3; ++axis)
    {
      const std::vector<int>& cuts = plan.Cuts[axis];
      const double x = p[axis] - plan.Origin[axis];
      // Start values for an empty range: a coordinate that no slab holds leaves first above last,
      // and the loops below skip the point.
      first[axis] = plan.Tiles[axis];
      last[axis] = -1;
      own[axis] = -1;
      for (int t = 0; t < plan.Tiles[axis]; ++t)
      {
        const double low = h * cuts[t];
        const double high = h * cuts[t + 1];
        // The slabs are intervals in rising order, so the tiles that hold x are consecutive and
        // first and last describe them fully. With h = 1, cuts 0, 50, 100 and a halo of 12, x = 45
        // lies in [-12, 62) and in [38, 112): both tiles get the point, but only tile 0 as core.
        if (x >= low - plan.Halo && x < high + plan.Halo)
        {
          first[axis] = std::min(first[axis], t);
          last[axis] = std::max(last[axis], t);
        }
        // Half-open, with both ends computed by the same product as in the neighbouring tile, so a
        // point on a shared face is core in one tile only. Points between the last node of a core
        // and the first of the next belong to the lower tile.
        if (x >= low && x < high)
        {
          own[axis] = t;
        }
      }
    }
    for (int k = first[2]; k <= last[2]; ++k)
    {
      for (int j = first[1]; j <= last[1]; ++j)
      {
        for (int i = first[0]; i <= last[0]; ++i)
        {
          const int tile = i + plan.Tiles[0] * (j + plan.Tiles[1] * k);
          members[tile].push_back(id);
          // Pushed together with the id, so entry m of both lists describes the same point.
          core[tile].push_back(i == own[0] && j == own[1] && k == own[2] ? 1 : 0);
        }
      }
    }
  }

  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  for (int tile = 0; tile < tileCount; ++tile)
  {
    const std::vector<vtkIdType>& ids = members[tile];
    const vtkIdType n = static_cast<vtkIdType>(ids.size());
    vtkNew<vtkPoints> tilePoints;
    tilePoints->SetDataTypeToDouble();
    tilePoints->SetNumberOfPoints(n);
    vtkNew<vtkUnsignedCharArray> coreFlags;
    coreFlags->SetName(TileCoreArrayName);
    coreFlags->SetNumberOfValues(n);
    vtkNew<vtkDoubleArray> tileNormals;
    tileNormals->SetName("Normals");
    tileNormals->SetNumberOfComponents(3);
    if (normals)
    {
      tileNormals->SetNumberOfTuples(n);
    }
    vtkNew<vtkCellArray> vertices;
    vertices->AllocateExact(n, n);
    vtkIdType corePoints = 0;
    for (vtkIdType m = 0; m < n; ++m)
    {
      tilePoints->SetPoint(m, points->GetPoint(ids[m]));
      coreFlags->SetValue(m, core[tile][m]);
      corePoints += core[tile][m];
      if (normals)
      {
        tileNormals->SetTuple(m, normals->GetTuple(ids[m]));
      }
      // One vertex cell per point, which lets filters and viewers that work on cells see the
      // points.
      vertices->InsertNextCell(1, &m);
    }
    vtkNew<vtkPolyData> data;
    data->SetPoints(tilePoints);
    data->SetVerts(vertices);
    data->GetPointData()->AddArray(coreFlags);
    if (normals)
    {
      data->GetPointData()->SetNormals(tileNormals);
    }
    // Frees this tile's lists before writing, so memory shrinks as the loop goes on.
    members[tile] = std::vector<vtkIdType>();
    core[tile] = std::vector<unsigned char>();
    if (!WriteCompletePolyData(data, plan.PointsFileName(tile)))
    {
      return false;
    }
    // Recorded only after the file is written, so counts in the plan stand for complete files.
    plan.TileRecords[tile].Index = tile;
    plan.TileRecords[tile].Points = n;
    plan.TileRecords[tile].CorePoints = corePoints;
  }
  return true;
}

}
