// Reading speed of the program's own text formats on a generated cloud of a million points:
// the column text reader (three and seven columns) and the ARANZ reader. Reported as points
// per second (items_per_second).

#include "io/vtkARANZReader.h"
#include "io/vtkPolyDataTextReader.h"

#include <vtkNew.h>
#include <vtkPolyData.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace tessela
{

namespace
{
constexpr int CloudSize = 1000000;

// Points on a unit sphere with a little noise, printed with eight significant digits the way
// the program's writers print them.
std::string WriteCloud(const std::string& extension, bool withNormalsAndValues, bool aranz)
{
  const std::string name =
    (std::filesystem::temp_directory_path() / ("tessela-bench-readers." + extension)).string();
  std::FILE* file = std::fopen(name.c_str(), "w");
  std::mt19937 random(5);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  if (aranz)
  {
    std::fprintf(file, "%%ARANZ-1.0\n[index]\nLocation Double 3 %d;\nValue Double %d;\n[ascii]\n",
      CloudSize, CloudSize);
  }
  for (int i = 0; i < CloudSize; ++i)
  {
    double p[3] = { gaussian(random), gaussian(random), gaussian(random) };
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + 1e-12;
    for (double& c : p)
    {
      c /= length;
    }
    if (aranz)
    {
      std::fprintf(file, "%.8g\n%.8g\n%.8g\n", p[0], p[1], p[2]);
    }
    else if (withNormalsAndValues)
    {
      std::fprintf(file, "%.8g %.8g %.8g %.8g %.8g %.8g %.8g\n", p[0], p[1], p[2], p[0], p[1], p[2],
        0.001 * i);
    }
    else
    {
      std::fprintf(file, "%.8g %.8g %.8g\n", p[0], p[1], p[2]);
    }
  }
  if (aranz)
  {
    for (int i = 0; i < CloudSize; ++i)
    {
      std::fprintf(file, "%.8g\n", 0.001 * i);
    }
  }
  std::fclose(file);
  return name;
}

template <typename Reader>
void ReadRepeatedly(benchmark::State& state, const std::string& name)
{
  for (auto _ : state)
  {
    vtkNew<Reader> reader;
    reader->SetFileName(name.c_str());
    reader->Update();
    if (reader->GetOutput()->GetNumberOfPoints() != CloudSize)
    {
      state.SkipWithError("the reader did not read the whole cloud");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * CloudSize);
  std::filesystem::remove(name);
}

void BM_ColumnTextReader_XYZ(benchmark::State& state)
{
  ReadRepeatedly<vtkPolyDataTextReader>(state, WriteCloud("txt", false, false));
}

void BM_ColumnTextReader_XYZNormalValue(benchmark::State& state)
{
  ReadRepeatedly<vtkPolyDataTextReader>(state, WriteCloud("txt", true, false));
}

void BM_ARANZReader_PointsAndValues(benchmark::State& state)
{
  ReadRepeatedly<vtkARANZReader>(state, WriteCloud("aranz", true, true));
}
}

BENCHMARK(BM_ColumnTextReader_XYZ)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColumnTextReader_XYZNormalValue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ARANZReader_PointsAndValues)->Unit(benchmark::kMillisecond)->Iterations(3);

}
