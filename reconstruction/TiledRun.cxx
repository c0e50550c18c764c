/*
 * Carries a tiled reconstruction from the cloud to the finished surface in three steps that share
 * data only through files: planning writes the tiles' points and the plan, each tile turns its
 * points into a field, oriented core points and a remeshed interior surface, and the stitch reads
 * these back, makes their signs agree, contours the seam band and welds everything. RunTiled does
 * all three, starting this same program once per tile; the steps can also be run one by one, in
 * that order. The plan's stamp, written into each tile's surface file, ties the results to their
 * plan.
 */
#include "reconstruction/TiledRun.h"

#include "common/FileNames.h"
#include "common/ParallelFor.h"
#include "io/GeometryFiles.h"
#include "io/ProductFiles.h"
#include "reconstruction/CMultilevelDistanceField.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/SingleScanRun.h"
#include "reconstruction/SurfaceCropping.h"
#include "reconstruction/SurfaceOrientation.h"
#include "reconstruction/TilePlan.h"
#include "reconstruction/TileSurfaces.h"
#include "remesh/CQuillRemeshing.h"
#include "vtkExtensionLib/vtkImplicitVolumeMosaic.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkStringArray.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so that the
// tile processes inherit this one's environment.
extern char** environ;

namespace tessela
{

namespace
{
// Written by MarkTileSurface and looked up by ReadTileResult under the same names; changing one
// makes finished tiles on disk unreadable to the stitch.
constexpr const char* StampArrayName = "PlanStamp";
constexpr const char* TileArrayName = "TileIndex";
// First global node of the field (3), whether the tile had data (1), the outside reference of
// its normals: points outwards, field positive outside, rule (3).
constexpr const char* LayoutArrayName = "TileLayout";
// As a single run does: the crop keeps uncovered regions up to this many normal radii deep.
constexpr double MaxHoleDepthInNormalRadii = 4.0;
// A tile's peak memory: bytes per point of its cloud and per node of its field, fitted to the
// tiles of the 10 M-point scene of scripts/benchmark-tiles.sh (0.9 to 2 M points and 9 M nodes
// each, peaks of 614 to 859 MB: about 220 bytes per point and 45 per node), rounded up.
constexpr double BytesPerTilePoint = 250.0;
constexpr double BytesPerTileVoxel = 50.0;
// Rings of triangles around the borders of the tiles' surfaces that the stitch remeshes once
// more: as many as the remesher's own cells take around theirs.
constexpr int SeamPatchRings = CQuillRemeshing::SeamRings;

std::string FieldFileName(const TilePlan& plan, int tile)
{
  return plan.TileFileName(tile, "_field.vti");
}
std::string NormalsFileName(const TilePlan& plan, int tile)
{
  return plan.TileFileName(tile, "_normals.vtp");
}
std::string SurfaceFileName(const TilePlan& plan, int tile)
{
  return plan.TileFileName(tile, "_surface.vtp");
}

// The node box a tile computes its field on: its core widened by the margin, within the grid.
void FieldNodes(const TilePlan& plan, int tile, int first[3], int last[3])
{
  int core[6];
  plan.CoreNodes(tile, core);
  for (int axis = 0; axis < 3; ++axis)
  {
    // Unlike the core, this range includes its last node. A core of [50, 100) with MarginVoxels =
    // 4 in a grid of 200 nodes gives 46 to 99 + 4 = 103. The widened ranges of neighbours overlap,
    // and that overlap is what SignAgreement compares.
    first[axis] = std::max(core[2 * axis] - plan.MarginVoxels, 0);
    last[axis] = std::min(core[2 * axis + 1] - 1 + plan.MarginVoxels, plan.Nodes[axis] - 1);
  }
}

// The world box a tile owns for the field's evaluation: from its first core node to the first
// node of the next tile (open there), unbounded on the outer faces of the grid.
void OwnedBox(const TilePlan& plan, int tile, double box[6])
{
  int core[6];
  plan.CoreNodes(tile, core);
  int position[3];
  plan.TileCoordinates(tile, position);
  for (int axis = 0; axis < 3; ++axis)
  {
    // The upper bound of one tile and the lower bound of the next come from the same cut by the
    // same formula, so they are the same double and leave neither gap nor overlap. With Origin 0,
    // VoxelSize 0.5 and a core of [50, 100), the box runs from 25 to 50. The outer faces are open
    // so that a position beyond the grid still has an owner.
    box[2 * axis] =
      position[axis] == 0 ? -1e300 : plan.Origin[axis] + plan.VoxelSize * core[2 * axis];
    box[2 * axis + 1] = position[axis] + 1 == plan.Tiles[axis]
                          ? 1e300
                          : plan.Origin[axis] + plan.VoxelSize * core[2 * axis + 1];
  }
}

bool WriteCompleteImage(vtkImageData* image, const std::string& fileName)
{
  vtkNew<vtkXMLImageDataWriter> writer;
  return WriteCompleteXML(writer, image, fileName);
}

// The oriented points of normalData that lie in the tile's core.
vtkSmartPointer<vtkPolyData> CorePoints(const TilePlan& plan, int tile, vtkPolyData* normalData)
{
  double owned[6];
  OwnedBox(plan, tile, owned);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkDataArray* source = normalData ? normalData->GetPointData()->GetNormals() : nullptr;
  // Without normals the count is 0 and the result is an empty set that still carries its Normals
  // array.
  const vtkIdType count = normalData && source ? normalData->GetNumberOfPoints() : 0;
  for (vtkIdType id = 0; id < count; ++id)
  {
    double p[3];
    normalData->GetPoint(id, p);
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
      // Half-open like the box: a point exactly on a cut goes to the upper tile alone. The stitch
      // can therefore join the sets of all tiles without taking a halo point twice.
      inside = inside && p[axis] >= owned[2 * axis] && p[axis] < owned[2 * axis + 1];
    }
    if (inside)
    {
      points->InsertNextPoint(p);
      normals->InsertNextTuple(source->GetTuple(id));
    }
  }
  auto core = vtkSmartPointer<vtkPolyData>::New();
  core->SetPoints(points);
  core->GetPointData()->SetNormals(normals);
  return core;
}

// The field of a tile on the plan's grid over its field nodes: the tile's own multilevel field,
// its background filled, sampled there (the value at the nearest sample beyond its edges), then
// one more level of distances and regularisation.
vtkSmartPointer<vtkImageData> FieldOnGlobalGrid(const TilePlan& plan,
  int tile,
  const ReconstructionSettings& settings,
  vtkImageData* tileField,
  vtkPolyData* normalData)
{
  int first[3];
  int last[3];
  FieldNodes(plan, tile, first, last);
  // Filling overwrites samples, so it works on a copy and leaves the caller's field as it is.
  auto filled = vtkSmartPointer<vtkImageData>::New();
  filled->DeepCopy(tileField);
  FillFieldBackground(filled);
  vtkNew<vtkImplicitVolumeMosaic> sampler;
  const double everywhere[6] = { -1e300, 1e300, -1e300, 1e300, -1e300, 1e300 };
  sampler->AddVolume(filled, everywhere);
  auto start = vtkSmartPointer<vtkImageData>::New();
  const double h = plan.VoxelSize;
  // The image starts at the first field node in world units but counts its own samples from 0.
  // NodeIndexView later gives the same samples their global numbers from `first`, so both must
  // come from FieldNodes.
  start->SetOrigin(
    plan.Origin[0] + h * first[0], plan.Origin[1] + h * first[1], plan.Origin[2] + h * first[2]);
  start->SetSpacing(h, h, h);
  start->SetExtent(0, last[0] - first[0], 0, last[1] - first[1], 0, last[2] - first[2]);
  start->AllocateScalars(VTK_DOUBLE, 1);
  vtkDataArray* values = start->GetPointData()->GetScalars();
  int dimensions[3];
  start->GetDimensions(dimensions);
  for (int k = 0; k < dimensions[2]; ++k)
  {
    for (int j = 0; j < dimensions[1]; ++j)
    {
      for (int i = 0; i < dimensions[0]; ++i)
      {
        double x[3] = { start->GetOrigin()[0] + h * i, start->GetOrigin()[1] + h * j,
          start->GetOrigin()[2] + h * k };
        // The loops run in the order of the samples, i fastest, and the index is computed in
        // vtkIdType because the product of three dimensions can exceed an int.
        values->SetComponent(i + static_cast<vtkIdType>(dimensions[0]) *
                                   (j + static_cast<vtkIdType>(dimensions[1]) * k),
          0, sampler->EvaluateFunction(x));
      }
    }
  }
  // The sampled field is only the start. The refinement runs on the plan's grid with the tile's
  // oriented points, so that neighbouring tiles end up with samples at the very same nodes.
  CMultilevelDistanceField levels(settings);
  return levels.RefineOnGrid(start, normalData);
}

// Field data of a tile's surface file.
void MarkTileSurface(vtkPolyData* surface,
  const TilePlan& plan,
  int tile,
  const int firstNode[3],
  bool hasData,
  const OutsideReference& outside)
{
  vtkNew<vtkStringArray> stamp;
  stamp->SetName(StampArrayName);
  stamp->InsertNextValue(plan.Stamp);
  vtkNew<vtkIntArray> index;
  index->SetName(TileArrayName);
  index->InsertNextValue(tile);
  vtkNew<vtkIntArray> layout;
  layout->SetName(LayoutArrayName);
  // Seven values in a fixed order: three for the first node, then the data flag, the two direction
  // flags and the rule. ReadTileResult takes them out by position and rejects any other count, so
  // a new value has to be added in both places.
  for (const int value :
    { firstNode[0], firstNode[1], firstNode[2], hasData ? 1 : 0, outside.PointsOutwards ? 1 : 0,
      outside.FieldPositiveOutside ? 1 : 0, static_cast<int>(outside.Rule) })
  {
    layout->InsertNextValue(value);
  }
  surface->GetFieldData()->AddArray(stamp);
  surface->GetFieldData()->AddArray(index);
  surface->GetFieldData()->AddArray(layout);
}

// Whether an XML file of the toolkit ends as the writer ends it: a file cut short (a tile that
// died while writing it outside this program's own renaming, a copy that stopped) may still
// parse as far as its header goes.
bool EndsAsWritten(const std::string& fileName)
{
  // A file that cannot be opened fails at the seek and gives false. Otherwise at most the last 64
  // bytes are read: a file of 20 bytes is read whole, and an empty one has no closing tag and
  // gives false as well.
  std::ifstream in(fileName, std::ios::binary);
  if (!in.seekg(0, std::ios::end))
  {
    return false;
  }
  const std::streamoff size = in.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 64);
  std::string end(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(end.data(), tail);
  return in && end.find("</VTKFile>") != std::string::npos;
}

// A finished tile as the stitch reads it.
struct TileResult
{
  vtkSmartPointer<vtkPolyData> Surface;
  vtkSmartPointer<vtkImageData> Field; // null for a tile without data
  // Shares its sample array with Field, so FlipTile changes both at once. Field lies in world
  // units and serves the evaluation while remeshing; Nodes serves the contour and the comparison
  // of neighbours.
  vtkSmartPointer<vtkImageData> Nodes; // the field by global node index
  vtkSmartPointer<vtkPolyData> Normals;
  int FirstNode[3] = { 0, 0, 0 };
  bool HasData = false;
  OutsideReference Outside;
};

// Reads tile K's results; on failure, why in `why`.
bool ReadTileResult(const TilePlan& plan, int tile, TileResult& result, std::string& why)
{
  // The surface file comes first because it says whether the tile has data and so whether the
  // other two files must exist. On failure, result may be partly filled and is not to be used.
  const std::string surfaceName = SurfaceFileName(plan, tile);
  if (!std::filesystem::exists(surfaceName))
  {
    why = surfaceName + " is missing";
    return false;
  }
  if (!EndsAsWritten(surfaceName))
  {
    why = surfaceName + " is cut short";
    return false;
  }
  {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(surfaceName.c_str());
    reader->Update();
    // The smart pointer keeps the output alive when the reader goes at the end of the block.
    result.Surface = reader->GetOutput();
    if (reader->GetErrorCode() != 0 || !result.Surface || !result.Surface->GetPoints())
    {
      why = surfaceName + " cannot be read";
      return false;
    }
  }
  vtkFieldData* fields = result.Surface->GetFieldData();
  auto* stamp = vtkStringArray::SafeDownCast(fields->GetAbstractArray(StampArrayName));
  auto* index = vtkIntArray::SafeDownCast(fields->GetArray(TileArrayName));
  auto* layout = vtkIntArray::SafeDownCast(fields->GetArray(LayoutArrayName));
  if (!stamp || !index || !layout || stamp->GetNumberOfValues() != 1 ||
      index->GetNumberOfValues() != 1 || layout->GetNumberOfValues() != 7)
  {
    why = surfaceName + " is not a tile's surface";
    return false;
  }
  // A file left by an earlier plan at the same place can have the right name and form; only the
  // stamp tells it apart.
  if (stamp->GetValue(0) != plan.Stamp || index->GetValue(0) != tile)
  {
    why = surfaceName + " belongs to another plan or tile";
    return false;
  }
  for (int axis = 0; axis < 3; ++axis)
  {
    result.FirstNode[axis] = layout->GetValue(axis);
  }
  result.HasData = layout->GetValue(3) != 0;
  result.Outside.PointsOutwards = layout->GetValue(4) != 0;
  result.Outside.FieldPositiveOutside = layout->GetValue(5) != 0;
  result.Outside.Rule = static_cast<OrientationRule>(layout->GetValue(6));
  // Field, Nodes and Normals stay null here, so whoever uses them must test HasData first.
  if (!result.HasData)
  {
    return true;
  }
  const std::string fieldName = FieldFileName(plan, tile);
  const std::string normalsName = NormalsFileName(plan, tile);
  for (const std::string& name : { fieldName, normalsName })
  {
    if (!std::filesystem::exists(name))
    {
      why = name + " is missing";
      return false;
    }
    if (!EndsAsWritten(name))
    {
      why = name + " is cut short";
      return false;
    }
  }
  {
    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(fieldName.c_str());
    reader->Update();
    result.Field = reader->GetOutput();
    int first[3];
    int last[3];
    FieldNodes(plan, tile, first, last);
    int dimensions[3] = { 0, 0, 0 };
    if (result.Field)
    {
      result.Field->GetDimensions(dimensions);
    }
    // The size must match the plan on every axis, as SignAgreement and the contour index the
    // samples by global node without looking at the file again. The tuple count is checked as
    // well, since a header can promise more samples than the array holds.
    vtkDataArray* values = result.Field ? result.Field->GetPointData()->GetScalars() : nullptr;
    if (reader->GetErrorCode() != 0 || !values ||
        values->GetNumberOfTuples() !=
          static_cast<vtkIdType>(dimensions[0]) * dimensions[1] * dimensions[2] ||
        dimensions[0] != last[0] - first[0] + 1 || dimensions[1] != last[1] - first[1] + 1 ||
        dimensions[2] != last[2] - first[2] + 1 || first[0] != result.FirstNode[0] ||
        first[1] != result.FirstNode[1] || first[2] != result.FirstNode[2])
    {
      why = fieldName + " cannot be read or does not fit the plan";
      return false;
    }
  }
  {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(normalsName.c_str());
    reader->Update();
    result.Normals = reader->GetOutput();
    // A tile whose core kept no oriented points may have no normals array; with points, the array
    // is required because the stitch reads a normal for each.
    if (reader->GetErrorCode() != 0 || !result.Normals ||
        (result.Normals->GetNumberOfPoints() > 0 && !result.Normals->GetPointData()->GetNormals()))
    {
      why = normalsName + " cannot be read";
      return false;
    }
  }
  result.Nodes = NodeIndexView(result.Field, result.FirstNode);
  return true;
}

// Agreement of two tiles' fields on the nodes both hold near the surface: > 0 same sign,
// < 0 opposite, 0 nothing to compare.
double SignAgreement(const TileResult& a, const TileResult& b, double nearSurface)
{
  const int* ea = a.Nodes->GetExtent();
  const int* eb = b.Nodes->GetExtent();
  int low[3];
  int high[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    // The nodes both fields hold. With a cut at node 50 and a margin of 4, the fields reach to 53
    // and from 46, so eight node planes, 46 to 53, are compared.
    low[axis] = std::max(ea[2 * axis], eb[2 * axis]);
    high[axis] = std::min(ea[2 * axis + 1], eb[2 * axis + 1]);
    if (low[axis] > high[axis])
    {
      return 0.0;
    }
  }
  vtkDataArray* va = a.Nodes->GetPointData()->GetScalars();
  vtkDataArray* vb = b.Nodes->GetPointData()->GetScalars();
  auto index = [](const int* e, int i, int j, int k)
  {
    const vtkIdType nx = e[1] - e[0] + 1;
    const vtkIdType ny = e[3] - e[2] + 1;
    return (i - e[0]) + nx * ((j - e[2]) + ny * (k - e[4]));
  };
  double agreement = 0.0;
  for (int k = low[2]; k <= high[2]; ++k)
  {
    for (int j = low[1]; j <= high[1]; ++j)
    {
      for (int i = low[0]; i <= high[0]; ++i)
      {
        const double x = va->GetComponent(index(ea, i, j, k), 0);
        const double y = vb->GetComponent(index(eb, i, j, k), 0);
        // Far from the surface the field of a tile reflects little data.
        if (std::abs(x) < nearSurface || std::abs(y) < nearSurface)
        {
          // Equal signs add and opposite signs subtract, weighted by size: 0.2 and 0.3 give +0.06,
          // 0.2 and -0.3 give -0.06. A few nodes where the level sets differ slightly have small
          // products and cannot outvote the rest.
          agreement += x * y;
        }
      }
    }
  }
  return agreement;
}

// Turns a tile's results round: its field, its normals and its triangles.
void FlipTile(TileResult& result)
{
  // The samples are shared with result.Nodes, so the band contour sees the turned field too. Only
  // the data in memory changes; the tile's files stay as they were written.
  vtkDataArray* values = result.Field->GetPointData()->GetScalars();
  for (vtkIdType id = 0; id < values->GetNumberOfTuples(); ++id)
  {
    values->SetComponent(id, 0, -values->GetComponent(id, 0));
  }
  values->Modified();
  if (vtkDataArray* normals = result.Normals->GetPointData()->GetNormals())
  {
    for (vtkIdType id = 0; id < normals->GetNumberOfTuples(); ++id)
    {
      for (int c = 0; c < 3; ++c)
      {
        normals->SetComponent(id, c, -normals->GetComponent(id, c));
      }
    }
  }
  vtkCellArray* polys = result.Surface->GetPolys();
  // The field's gradient now points the other way, so the corner order of the triangles has to be
  // reversed with it, or this surface would face against the band it is welded to.
  for (vtkIdType cell = 0; cell < polys->GetNumberOfCells(); ++cell)
  {
    polys->ReverseCellAtId(cell);
  }
  // The flags describe the normals and the field just negated. Left alone, they would name the
  // wrong side as the outside if this tile's reference were used.
  result.Outside.PointsOutwards = !result.Outside.PointsOutwards;
  result.Outside.FieldPositiveOutside = !result.Outside.FieldPositiveOutside;
}

// Makes all tiles agree in sign with the first tile of each group of neighbours with data.
void AgreeOnSign(const TilePlan& plan, std::vector<TileResult>& results)
{
  const int count = plan.NumberOfTiles();
  std::vector<bool> seen(count, false);
  const double nearSurface = 2.0 * plan.VoxelSize;
  for (int root = 0; root < count; ++root)
  {
    if (seen[root] || !results[root].HasData)
    {
      continue;
    }
    // A root keeps its sign and the walk spreads from it across faces. A tile is compared only
    // with one that is already settled, so it is turned at most once.
    seen[root] = true;
    std::deque<int> queue{ root };
    while (!queue.empty())
    {
      const int tile = queue.front();
      queue.pop_front();
      int position[3];
      plan.TileCoordinates(tile, position);
      for (int axis = 0; axis < 3; ++axis)
      {
        for (const int step : { -1, 1 })
        {
          int next[3] = { position[0], position[1], position[2] };
          next[axis] += step;
          if (next[axis] < 0 || next[axis] >= plan.Tiles[axis])
          {
            continue;
          }
          const int neighbour = next[0] + plan.Tiles[0] * (next[1] + plan.Tiles[1] * next[2]);
          if (seen[neighbour] || !results[neighbour].HasData)
          {
            continue;
          }
          const double agreement = SignAgreement(results[tile], results[neighbour], nearSurface);
          // The neighbour is not marked as seen, so another tile may still reach it through a face
          // with more to compare. If none does, it becomes a root of its own later.
          if (agreement == 0.0)
          {
            continue;
          }
          if (agreement < 0.0)
          {
            std::cout << "Tile " << neighbour << " turned to agree with tile " << tile << std::endl;
            // Turned before it is queued, so that its own neighbours are compared with the field
            // in its final sign.
            FlipTile(results[neighbour]);
          }
          seen[neighbour] = true;
          queue.push_back(neighbour);
        }
      }
    }
  }
}

bool ReadTileCloud(const TilePlan& plan, int tile, vtkSmartPointer<vtkPolyData>& cloud)
{
  const std::string name = plan.PointsFileName(tile);
  vtkNew<vtkXMLPolyDataReader> reader;
  if (!std::filesystem::exists(name))
  {
    std::cerr << "The points of tile " << tile << " are missing: " << name << std::endl;
    return false;
  }
  reader->SetFileName(name.c_str());
  reader->Update();
  cloud = reader->GetOutput();
  vtkDataArray* core = cloud ? cloud->GetPointData()->GetArray(TileCoreArrayName) : nullptr;
  // The point count must equal the plan's record, which catches a point file from another plan.
  // The core marks are asked for only when there are points at all.
  if (reader->GetErrorCode() != 0 || !cloud ||
      static_cast<vtkIdType>(cloud->GetNumberOfPoints()) != plan.TileRecords[tile].Points ||
      (cloud->GetNumberOfPoints() > 0 && !core))
  {
    std::cerr << "The points of tile " << tile << " cannot be read or do not fit the plan: " << name
              << std::endl;
    return false;
  }
  return true;
}
}

std::string TileCommand(const std::string& planName, int tile)
{
  return "tessela --plan " + planName + " --tile " + std::to_string(tile);
}

bool RunTilePlanning(const TilePlanningRequest& request)
{
  // The stitch tells which tiles face the wrong way by the signs of their fields, and an unsigned
  // field has none to compare.
  if (request.Settings.SignedDistance == 0)
  {
    std::cerr << "A tiled reconstruction needs a signed distance field (no -u)" << std::endl;
    return false;
  }
  std::cout << "Reading input data" << std::endl;
  vtkSmartPointer<vtkPolyData> data = ReadGeometry(request.InputName);
  if (!data)
  {
    std::cerr << "Could not read " << request.InputName << std::endl;
    return false;
  }
  // The plan is measured on the thinned cloud and the tiles' points are written from it, so both
  // describe the same points. This function's reference to the full input is dropped before the
  // planning begins.
  vtkSmartPointer<vtkPolyData> cloud = ThinScanCloud(data, request.MaxPoints);
  data = nullptr;
  TilePlanRequest planRequest;
  planRequest.NumberOfTiles = request.NumberOfTiles;
  planRequest.PointsPerTile = request.PointsPerTile;
  planRequest.Settings = request.Settings;
  TilePlan plan;
  if (!MakeTilePlan(cloud, planRequest, plan))
  {
    return false;
  }
  plan.Input = request.InputName;
  // Has to be set before the points are written, since the tiles' file names are formed beside the
  // plan file.
  plan.FileName = request.PlanName;
  const std::string directory = GetDirectory(request.PlanName);
  if (!directory.empty())
  {
    // A failure here is not reported on its own; writing the points into the directory then fails
    // and says so.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
  }
  // The points go first because writing them fills the tile records, which the plan file must
  // contain: RunTile checks its cloud against them and EstimateTileMegabytes reads its point
  // counts from them.
  if (!WriteTilePoints(cloud, plan))
  {
    return false;
  }
  return WriteTilePlan(plan, request.PlanName);
}

bool RunTile(const std::string& planName, int tile)
{
  TilePlan plan;
  if (!ReadTilePlan(planName, plan))
  {
    return false;
  }
  if (tile < 0 || tile >= plan.NumberOfTiles())
  {
    std::cerr << "The plan " << planName << " has tiles 0 to " << plan.NumberOfTiles() - 1
              << ", not " << tile << std::endl;
    return false;
  }
  vtkSmartPointer<vtkPolyData> cloud;
  if (!ReadTileCloud(plan, tile, cloud))
  {
    return false;
  }
  std::cout << "Tile " << tile << ": " << cloud->GetNumberOfPoints() << " points" << std::endl;
  int first[3];
  int last[3];
  FieldNodes(plan, tile, first, last);

  OutsideReference outside;
  // Begins as an empty but complete surface. It is written even for a tile without data, so that
  // the stitch can tell an empty tile from an unfinished one.
  vtkSmartPointer<vtkPolyData> surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(vtkSmartPointer<vtkPoints>::New());
  surface->SetPolys(vtkSmartPointer<vtkCellArray>::New());
  // Fewer points than the spacing and the normals need: nothing of the surface can lie here.
  const bool hasData = plan.TileRecords[tile].CorePoints > 0 && cloud->GetNumberOfPoints() >= 5;
  // A tile with halo points alone has CorePoints = 0 and skips all of this: those points belong to
  // its neighbours, which reconstruct from them.
  if (hasData)
  {
    // A copy of the plan's settings with the choices a tile must not make for itself switched off.
    // Adapting parameters to its own points would give each tile other values than its neighbours,
    // and a cell size of its own would not match the global grid. No surface is extracted by the
    // pipeline, as the contour is made below on the plan's grid.
    ReconstructionSettings settings = plan.Settings;
    settings.InputName.clear();
    settings.OutputDir = GetDirectory(planName).empty() ? "" : GetDirectory(planName) + "/";
    settings.ShortInputName = GetShortName(plan.TileFileName(tile, ""));
    settings.WriteLevel = 0;
    settings.ExtractSurface = 0;
    settings.AdaptiveParameters = false;
    settings.MinCellSize = plan.VoxelSize;
    // Noise cliques are judged within the tile, as a single run judges them within its cloud.
    settings.MinCliqueSize = static_cast<int>(std::min<double>(settings.MinCliqueSize,
      settings.MinCliquePercent * static_cast<double>(cloud->GetNumberOfPoints())));
    cloud->GetPointData()->RemoveArray(TileCoreArrayName);
    CReconstructionPipeline pipeline;
    if (!pipeline.ReconstructField(settings, cloud))
    {
      return false;
    }
    outside = MakeOutsideReference(pipeline, false);
    vtkSmartPointer<vtkImageData> field = FieldOnGlobalGrid(
      plan, tile, pipeline.GetSettings(), pipeline.GetDistanceField(), pipeline.GetNormalData());
    if (!field)
    {
      return false;
    }
    // Both this and the outside reference above read the pipeline's results, so they must come
    // before ReleaseProducts. CorePoints copies what it keeps, and the field was computed on a
    // grid of its own.
    vtkSmartPointer<vtkPolyData> coreNormals = CorePoints(plan, tile, pipeline.GetNormalData());
    pipeline.ReleaseProducts();

    CubeBox interior;
    // When the band takes up the whole tile there is nothing to contour alone. The surface then
    // stays empty, while the field and the normals are still written for the stitch.
    if (InteriorCubes(plan, tile, interior))
    {
      vtkSmartPointer<vtkImageData> nodes = NodeIndexView(field, first);
      vtkSmartPointer<vtkPolyData> raw =
        ContourCubes(nodes, interior, plan, plan.Settings.IsoValue);
      if (!raw)
      {
        return false;
      }
      // Joins the piece with itself: vertices that share a place become one and triangles without
      // area go, before the remesher sees them.
      raw = WeldExactly({ raw.GetPointer() });
      if (raw->GetNumberOfPolys() > 0)
      {
        vtkNew<vtkImplicitVolumeMosaic> function;
        const double everywhere[6] = { -1e300, 1e300, -1e300, 1e300, -1e300, 1e300 };
        function->AddVolume(field, everywhere);
        CQuillRemeshing remesher;
        vtkNew<vtkPolyData> remeshed;
        // The border must keep its raw grid vertices exactly. The stitch contours the band up to
        // the same cube faces and finds the other side of the border by equality of the
        // coordinates.
        if (!remesher.RemeshKeepingBoundary(
              function, GradientDirection::Uphill, raw, remeshed, plan.EdgeLength, 1.0))
        {
          std::cerr << "Could not remesh the surface of tile " << tile << std::endl;
          return false;
        }
        surface->ShallowCopy(remeshed);
      }
    }
    if (!WriteCompleteImage(field, FieldFileName(plan, tile)) ||
        !WriteCompletePolyData(coreNormals, NormalsFileName(plan, tile)))
    {
      return false;
    }
  }
  // Comes after the shallow copy of the remeshed surface, which would replace field data added
  // earlier.
  MarkTileSurface(surface, plan, tile, first, hasData, outside);
  // Written last: on a first run the surface file exists only once the field and the normals are
  // complete, and it is the file the stitch looks for first.
  if (!WriteCompletePolyData(surface, SurfaceFileName(plan, tile)))
  {
    return false;
  }
  std::cout << "Tile " << tile << " done: " << surface->GetNumberOfPolys() << " triangles"
            << std::endl;
  return true;
}

bool RunStitch(const std::string& planName, const std::string& outputName)
{
  TilePlan plan;
  if (!ReadTilePlan(planName, plan))
  {
    return false;
  }
  const int count = plan.NumberOfTiles();
  std::vector<TileResult> results(count);
  bool complete = true;
  // Goes through all tiles even after a failure, so that one run names every tile to be rerun.
  for (int tile = 0; tile < count; ++tile)
  {
    std::string why;
    if (!ReadTileResult(plan, tile, results[tile], why))
    {
      std::cerr << "Tile " << tile << " is not finished (" << why
                << "); rerun it with: " << TileCommand(planName, tile) << std::endl;
      complete = false;
    }
  }
  if (!complete)
  {
    return false;
  }
  std::cout << "Stitching " << count << " tiles" << std::endl;
  // Must come before the band is contoured: a box of the band mixes nodes of several owners, and
  // two neighbours of opposite sign would put a false level set along their common face.
  AgreeOnSign(plan, results);

  // The band, from the owners' fields, remeshed with its borders to the tiles' surfaces fixed.
  std::vector<vtkSmartPointer<vtkImageData>> nodeFields;
  for (const TileResult& result : results)
  {
    nodeFields.push_back(result.HasData ? result.Nodes : nullptr);
  }
  vtkSmartPointer<vtkPolyData> band = ContourSeamBand(plan, nodeFields, plan.Settings.IsoValue);
  vtkNew<vtkImplicitVolumeMosaic> function;
  for (int tile = 0; tile < count; ++tile)
  {
    if (results[tile].HasData)
    {
      double owned[6];
      OwnedBox(plan, tile, owned);
      // The world-unit field goes in with the box its tile owns, so the remesher evaluates each
      // place from the same tile that gave the band its node values there. The raw vertices thus
      // lie near the level set of this function.
      function->AddVolume(results[tile].Field, owned);
    }
  }
  vtkNew<vtkPolyData> remeshedBand;
  // A plan of a single tile has no shared face and so an empty band; remeshedBand then stays empty
  // and the weld passes over it.
  if (band->GetNumberOfPolys() > 0)
  {
    CQuillRemeshing remesher;
    if (!remesher.RemeshKeepingBoundary(
          function, GradientDirection::Uphill, band, remeshedBand, plan.EdgeLength, 1.0))
    {
      std::cerr << "Could not remesh the seams of the tiles" << std::endl;
      return false;
    }
  }
  std::vector<vtkPolyData*> pieces{ remeshedBand.GetPointer() };
  for (const TileResult& result : results)
  {
    pieces.push_back(result.Surface);
  }
  vtkSmartPointer<vtkPolyData> full = WeldExactly(pieces);
  // The borders between the band and the tiles were fixed on both sides: the raw vertices of the
  // grid still line them. A patch of a few rings around them is remeshed once more, with its own
  // border, which lies in remeshed surface, fixed.
  {
    // Taken from the separate pieces, not from the welded surface, where the edges along a seam
    // already have two triangles. Rims at the true end of the data are among these points too.
    const std::vector<std::array<double, 3>> borders = BorderPoints(pieces);
    vtkNew<vtkPolyData> patch;
    vtkNew<vtkPolyData> rest;
    CutAround(full, borders, SeamPatchRings, patch, rest);
    if (patch->GetNumberOfPolys() > 0)
    {
      CQuillRemeshing remesher;
      vtkNew<vtkPolyData> remeshedPatch;
      if (!remesher.RemeshKeepingBoundary(
            function, GradientDirection::Uphill, patch, remeshedPatch, plan.EdgeLength, 1.0))
      {
        std::cerr << "Could not remesh the seams of the tiles" << std::endl;
        return false;
      }
      // The rest kept its coordinates and the patch kept its border, so the two join by equality
      // once more.
      full = WeldExactly({ rest.GetPointer(), remeshedPatch.GetPointer() });
    }
  }
  if (full->GetNumberOfPolys() == 0)
  {
    std::cerr << "The stitched surface is empty: nothing was found at the iso-value" << std::endl;
    return false;
  }
  const EdgeCounts edges = CountEdges(full);
  std::cout << "Stitched surface: " << full->GetNumberOfPoints() << " points, "
            << full->GetNumberOfPolys() << " triangles, " << edges.Boundary << " boundary and "
            << edges.NonManifold << " non-manifold edges" << std::endl;

  // Crop to the data and turn outwards as a single run does, with the tiles' oriented points.
  vtkNew<vtkPolyData> covering;
  {
    std::vector<vtkPolyData*> normalPieces;
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    vtkNew<vtkDoubleArray> normals;
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    for (const TileResult& result : results)
    {
      if (!result.HasData)
      {
        continue;
      }
      // Can be null for a tile without oriented points, but the loop then runs zero times. The
      // normals were turned together with the field in AgreeOnSign, so the joined set faces one
      // way within a group of neighbours.
      vtkDataArray* source = result.Normals->GetPointData()->GetNormals();
      for (vtkIdType id = 0; id < result.Normals->GetNumberOfPoints(); ++id)
      {
        points->InsertNextPoint(result.Normals->GetPoint(id));
        normals->InsertNextTuple(source->GetTuple(id));
      }
    }
    covering->SetPoints(points);
    covering->GetPointData()->SetNormals(normals);
  }
  double box[6];
  for (int axis = 0; axis < 3; ++axis)
  {
    box[2 * axis] = plan.Origin[axis];
    // The last node, not the node count, ends the box: 101 nodes at a VoxelSize of 0.5 from Origin
    // 0 reach to 50.
    box[2 * axis + 1] = plan.Origin[axis] + plan.VoxelSize * (plan.Nodes[axis] - 1);
  }
  const ReconstructionSettings& s = plan.Settings;
  vtkSmartPointer<vtkPolyData> marked = MarkSurfaceCoverage(covering, full, s.NormalRadius, box,
    plan.VoxelSize, MaxHoleDepthInNormalRadii * s.NormalRadius);
  vtkSmartPointer<vtkPolyData> cropped = StandardCut(marked);
  // Drops the active point scalars, so that the written product does not carry them.
  cropped->GetPointData()->SetScalars(nullptr);

  OutsideReference outside;
  // The first tile with data was a root in AgreeOnSign and so was not turned; its flags still say
  // what its own run found.
  for (const TileResult& result : results)
  {
    if (result.HasData)
    {
      outside = result.Outside;
      break;
    }
  }
  // The files hold only the flags and the rule, not the points behind them, so the joined core
  // points are put in here before the reference is used.
  outside.Points = covering;
  std::cout << DescribeOrientation(outside) << std::endl;
  // Done after the crop, on the triangles that will be written.
  OrientOutwards(cropped, outside, function);
  if (cropped->GetNumberOfPolys() == 0)
  {
    std::cerr << "The stitched surface is empty after cropping to the data" << std::endl;
    return false;
  }
  return WriteSurfaceProduct(outputName, cropped);
}

double EstimateTileMegabytes(const std::string& planName)
{
  TilePlan plan;
  if (!ReadTilePlan(planName, plan))
  {
    // 0 stands for a plan that could not be read; a caller that divides by the result has to guard
    // against it, as RunTiled does.
    return 0.0;
  }
  double largest = 0.0;
  for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
  {
    int first[3];
    int last[3];
    FieldNodes(plan, tile, first, last);
    double voxels = 1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      voxels *= last[axis] - first[axis] + 1;
    }
    // One million points and a field of 200 x 200 x 200 nodes give 250e6 + 400e6 = 650e6 bytes,
    // about 620 megabytes. The largest tile counts, since any of the tiles may run beside others
    // of its size.
    const double bytes = BytesPerTilePoint * static_cast<double>(plan.TileRecords[tile].Points) +
                         BytesPerTileVoxel * voxels;
    largest = std::max(largest, bytes / 1048576.0);
  }
  return largest;
}

bool RunTiled(const TiledRunRequest& request)
{
  TilePlanningRequest planning = request.Planning;
  if (planning.PlanName.empty())
  {
    // An output "out/mesh.vtp" puts the plan at "out/mesh_tiles/plan.json" and the tiles' files
    // beside it.
    planning.PlanName = StripExtension(request.OutputName) + "_tiles/plan.json";
  }
  if (!RunTilePlanning(planning))
  {
    return false;
  }
  TilePlan plan;
  // Read back from the file, so that this process works with exactly what the tile processes will
  // read.
  if (!ReadTilePlan(planning.PlanName, plan))
  {
    return false;
  }
  // Tiles run as processes of their own: each has its whole memory and the toolkit's global
  // state (the random generator of the regularisation among them) to itself, exactly as when
  // run by hand or by a batch system.
  const int threads = GetNumberOfThreads();
  int atOnce = threads;
  // A limit of 0 or less means none, and the thread count alone decides.
  if (request.MaxMemoryMegabytes > 0.0)
  {
    const double perTile = std::max(EstimateTileMegabytes(planning.PlanName), 1.0);
    // With 4000 megabytes, 620 per tile and 8 threads, 6 tiles run at once. One tile runs even if
    // it alone exceeds the limit, as otherwise nothing would ever start. The lower bound of 1 on
    // the estimate keeps the division away from zero.
    atOnce = std::max(1, std::min(threads, static_cast<int>(request.MaxMemoryMegabytes / perTile)));
  }
  atOnce = std::min(atOnce, plan.NumberOfTiles());
  // Shares the threads out, rounded down: 16 threads and 5 tiles at once give 3 threads each, and
  // a tile gets at least one.
  const int threadsPerTile = std::max(1, threads / atOnce);
  std::cout << "Reconstructing " << plan.NumberOfTiles() << " tiles, " << atOnce << " at once"
            << std::endl;
  char executable[4096];
  // The path of the running program on Linux, so that the tiles run the same executable whatever
  // name or directory it was started from. readlink adds no terminating zero, hence the byte held
  // back for it.
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
  if (length <= 0)
  {
    std::cerr << "Could not find this program to run the tiles" << std::endl;
    return false;
  }
  executable[length] = '\0';
  std::map<pid_t, int> running;
  std::vector<int> failed;
  int next = 0;
  // The children write to the same output; what is still buffered here would otherwise appear
  // after their lines.
  std::cout.flush();
  while (next < plan.NumberOfTiles() || !running.empty())
  {
    while (next < plan.NumberOfTiles() && static_cast<int>(running.size()) < atOnce)
    {
      const std::string tile = std::to_string(next);
      const std::string threadCount = std::to_string(threadsPerTile);
      // argv points into these strings, so they have to live until posix_spawn returns. Each
      // argument is passed on its own without a shell, so a space in the plan's name does not
      // split it.
      std::vector<std::string> arguments{ executable, "--plan", planning.PlanName, "--tile", tile,
        "--threads", threadCount };
      std::vector<char*> argv;
      for (std::string& argument : arguments)
      {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      pid_t child = 0;
      if (posix_spawn(&child, executable, nullptr, nullptr, argv.data(), environ) != 0)
      {
        std::cerr << "Could not start tile " << next << std::endl;
        // A tile that could not be started counts as failed and the loop moves on, so next still
        // reaches the end.
        failed.push_back(next);
      }
      else
      {
        running[child] = next;
      }
      ++next;
    }
    // Reached when every start of this round failed. Waiting without a child would be an error, so
    // the outer loop decides whether tiles are left.
    if (running.empty())
    {
      continue;
    }
    int status = 0;
    const pid_t done = waitpid(-1, &status, 0);
    if (done < 0)
    {
      break;
    }
    const auto found = running.find(done);
    // Waiting for any child can also return one that this loop did not start.
    if (found == running.end())
    {
      continue;
    }
    // The program's own convention: exit status 1 is success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
    {
      // A tile ended by a signal, for example for lack of memory, has no exit status and counts as
      // failed as well.
      failed.push_back(found->second);
    }
    running.erase(found);
  }
  for (const int tile : failed)
  {
    std::cerr << "Tile " << tile
              << " failed; rerun it with: " << TileCommand(planning.PlanName, tile) << std::endl;
  }
  // The other tiles have still run to their end and their files remain, so only the failed ones
  // need a rerun before the stitch.
  if (!failed.empty())
  {
    return false;
  }
  return RunStitch(planning.PlanName, request.OutputName);
}

}
