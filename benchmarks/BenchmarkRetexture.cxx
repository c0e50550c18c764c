// Colour transfer from a scanner-sized textured export: a 500,000-triangle OBJ (a wavy height
// field 10 x 10 units, 501 x 501 vertices carrying vertex colours, far from the origin as scanner
// coordinates are) with two materials, each with its own 1024 x 1024 PNG texture, coloured onto
// a 200,000-point surface sampled from the same height field with scanner-like noise. The
// tolerance is the surface's median point spacing, as the collection run sets it.
//
// BM_ImportExport reads the OBJ, MTL and textures only; BM_RetextureSurface is the whole
// Retexture call (import, one cell locator per group, one lookup per point).

#include "io/CCustomMultiTextureOBJImporter.h"
#include "retexture/CMultiOBJRetexture.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace tessela
{

namespace
{
constexpr int VerticesPerSide = 501; // 500 x 500 squares of two triangles: 500,000 triangles
constexpr double SideLength = 10.0;
constexpr int SurfacePoints = 200000;
constexpr int TextureSize = 1024;
constexpr double NoiseSigma = 0.002; // a tenth of the export's vertex spacing
const double Offset[3] = { 1250.0, -830.0, 412.0 };

double Height(double x, double y)
{
  return 0.3 * std::sin(1.3 * x) * std::cos(0.9 * y);
}

void WriteTexture(const std::string& fileName, int seed)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(TextureSize, TextureSize, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto* texels = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int i = 0; i < TextureSize * TextureSize; ++i)
  {
    texels[3 * i] = static_cast<unsigned char>(i % 251 + seed);
    texels[3 * i + 1] = static_cast<unsigned char>((i / TextureSize) % 199);
    texels[3 * i + 2] = static_cast<unsigned char>(37 * seed);
  }
  vtkNew<vtkPNGWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  writer->Write();
}

struct Export
{
  std::string ObjName;
  vtkSmartPointer<vtkPolyData> Surface;
  double Tolerance = 0.0;
};

// Written once per process into the temporary folder.
const Export& GetExport()
{
  static const Export made = []
  {
    Export e;
    const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "tessela-bench-retexture";
    std::filesystem::create_directories(folder);
    WriteTexture((folder / "left.png").string(), 1);
    WriteTexture((folder / "right.png").string(), 2);
    {
      std::FILE* mtl = std::fopen((folder / "scan.mtl").string().c_str(), "w");
      std::fprintf(mtl, "newmtl left\nKd 1 1 1\nmap_Kd left.png\n");
      std::fprintf(mtl, "newmtl right\nKd 1 1 1\nmap_Kd right.png\n");
      std::fclose(mtl);
    }

    e.ObjName = (folder / "scan.obj").string();
    std::FILE* obj = std::fopen(e.ObjName.c_str(), "w");
    if (!obj)
    {
      throw std::runtime_error("cannot write " + e.ObjName);
    }
    std::fprintf(obj, "# generated textured export\nmtllib scan.mtl\n");
    const double step = SideLength / (VerticesPerSide - 1);
    for (int j = 0; j < VerticesPerSide; ++j)
    {
      for (int i = 0; i < VerticesPerSide; ++i)
      {
        const double x = i * step;
        const double y = j * step;
        std::fprintf(obj, "v %.9g %.9g %.9g 0.5 0.5 0.5\n", x + Offset[0], y + Offset[1],
          Height(x, y) + Offset[2]);
      }
    }
    // Each half of the field maps onto its own texture.
    const int half = (VerticesPerSide - 1) / 2;
    for (int j = 0; j < VerticesPerSide; ++j)
    {
      for (int i = 0; i < VerticesPerSide; ++i)
      {
        const int local = i <= half ? i : i - half;
        std::fprintf(
          obj, "vt %.7g %.7g\n", static_cast<double>(local) / half, j / (VerticesPerSide - 1.0));
      }
    }
    // Faces of a texture seam column use the coordinates of their own half: the left half's
    // coordinates of column `half` are u = 1, the right half's are in a second list.
    for (int j = 0; j < VerticesPerSide; ++j)
    {
      std::fprintf(obj, "vt 0 %.7g\n", j / (VerticesPerSide - 1.0));
    }
    const int seamBase = VerticesPerSide * VerticesPerSide;
    auto vertex = [](int i, int j) { return j * VerticesPerSide + i + 1; };
    auto coordinate = [&](int i, int j, bool right)
    { return right && i == half ? seamBase + j + 1 : vertex(i, j); };
    for (int side = 0; side < 2; ++side)
    {
      std::fprintf(obj, "usemtl %s\n", side == 0 ? "left" : "right");
      const int first = side == 0 ? 0 : half;
      const int last = side == 0 ? half : VerticesPerSide - 1;
      for (int j = 0; j + 1 < VerticesPerSide; ++j)
      {
        for (int i = first; i < last; ++i)
        {
          const bool right = side == 1;
          std::fprintf(obj, "f %d/%d %d/%d %d/%d\n", vertex(i, j), coordinate(i, j, right),
            vertex(i + 1, j), coordinate(i + 1, j, right), vertex(i + 1, j + 1),
            coordinate(i + 1, j + 1, right));
          std::fprintf(obj, "f %d/%d %d/%d %d/%d\n", vertex(i, j), coordinate(i, j, right),
            vertex(i + 1, j + 1), coordinate(i + 1, j + 1, right), vertex(i, j + 1),
            coordinate(i, j + 1, right));
        }
      }
    }
    std::fclose(obj);

    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(0.0, SideLength);
    std::normal_distribution<double> noise(0.0, NoiseSigma);
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(SurfacePoints);
    for (int n = 0; n < SurfacePoints; ++n)
    {
      const double x = uniform(random);
      const double y = uniform(random);
      points->SetPoint(n, x + Offset[0], y + Offset[1], Height(x, y) + noise(random) + Offset[2]);
    }
    e.Surface = vtkSmartPointer<vtkPolyData>::New();
    e.Surface->SetPoints(points);
    double min, max, mean, sdev, fractile5, fractile95;
    ComputeNearestNeighbourStatistics(
      e.Surface, min, max, mean, sdev, e.Tolerance, fractile5, fractile95);
    return e;
  }();
  return made;
}

void BM_ImportExport(benchmark::State& state)
{
  const Export& e = GetExport();
  int groups = 0;
  for (auto _ : state)
  {
    CCustomMultiTextureOBJImporter importer;
    if (!importer.ReadOBJ(e.ObjName))
    {
      state.SkipWithError(importer.GetErrorText().c_str());
      return;
    }
    groups = importer.GetNumberOfGroups();
  }
  state.counters["groups"] = groups;
}
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RetextureSurface(benchmark::State& state)
{
  const Export& e = GetExport();
  vtkNew<vtkPolyData> surface;
  surface->DeepCopy(e.Surface);
  double textured = 0;
  for (auto _ : state)
  {
    CMultiOBJRetexture retexture;
    retexture.SetDistanceTolerance(e.Tolerance);
    if (!retexture.Retexture(e.ObjName, surface))
    {
      state.SkipWithError("retexturing failed");
      return;
    }
  }
  // Share of points that found a texel (not green): all but those beyond the tolerance.
  auto* colours = vtkUnsignedCharArray::SafeDownCast(surface->GetPointData()->GetScalars());
  for (vtkIdType i = 0; colours && i < colours->GetNumberOfTuples(); ++i)
  {
    const bool green = colours->GetValue(3 * i) == 0 && colours->GetValue(3 * i + 1) == 255 &&
                       colours->GetValue(3 * i + 2) == 0;
    textured += green ? 0 : 1;
  }
  state.counters["tolerance"] = e.Tolerance;
  state.counters["textured_share"] = textured / SurfacePoints;
  state.SetItemsProcessed(state.iterations() * SurfacePoints);
}
BENCHMARK(BM_RetextureSurface)->Unit(benchmark::kMillisecond)->Iterations(2);
}

}
