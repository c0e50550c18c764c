// Arbitrary bytes as a textured OBJ export: the input up to a line "--mtl--" is the OBJ file, the
// rest its material library (the whole input when there is no such line), both in a folder that
// also holds a small valid texture "t.png". The export is read and a few points are coloured
// from it, which runs the importer, the texture loading and every lookup path.

#include "FuzzSupport.h"
#include "io/CCustomMultiTextureOBJImporter.h"
#include "retexture/CMultiOBJRetexture.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tessela
{

namespace
{
std::string MakeFolder()
{
  const std::filesystem::path base =
    std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  const std::filesystem::path folder = base / ("tessela-fuzz-obj-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  vtkNew<vtkImageData> image;
  image->SetDimensions(3, 2, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto* texels = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int i = 0; i < 18; ++i)
  {
    texels[i] = static_cast<unsigned char>(40 * i);
  }
  vtkNew<vtkPNGWriter> writer;
  writer->SetInputData(image);
  writer->SetFileName((folder / "t.png").string().c_str());
  writer->Write();
  return folder.string() + "/";
}

void WriteFile(const std::string& name, std::string_view bytes)
{
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  static const std::string folder = MakeFolder();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view separator = "\n--mtl--\n";
  const std::size_t split = input.find(separator);
  const std::string_view obj = input.substr(0, split);
  const std::string_view mtl =
    split == std::string_view::npos ? input : input.substr(split + separator.size());
  const std::string objName = folder + "in.obj";
  const std::string mtlName = folder + "in.mtl";
  WriteFile(objName, obj);
  WriteFile(mtlName, mtl);

  // Points around and on the unit square, where the seeds put their triangles.
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 27; ++i)
  {
    points->InsertNextPoint(0.5 * (i % 3) - 0.1, 0.5 * ((i / 3) % 3) + 0.1, 0.25 * (i / 9) - 0.25);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  CMultiOBJRetexture retexture;
  retexture.Retexture(objName, surface);
  const CCustomMultiTextureOBJImporter& imported = retexture.GetImporter();
  for (int g = -1; g <= imported.GetNumberOfGroups(); ++g)
  {
    imported.GetGroup(g);
    imported.GetGroupTexture(g);
    imported.GetGroupMaterialName(g);
  }

  CCustomMultiTextureOBJImporter library;
  library.ReadMTL(mtlName);
  for (int m = -1; m <= library.GetNumberOfMaterials(); ++m)
  {
    library.GetTexture(m);
  }
  return 0;
}

}
