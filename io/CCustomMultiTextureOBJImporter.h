#ifndef TESSELA_CCUSTOMMULTITEXTUREOBJIMPORTER_H
#define TESSELA_CCUSTOMMULTITEXTUREOBJIMPORTER_H

// CCustomMultiTextureOBJImporter reads the textured export of a scanner: a Wavefront OBJ file,
// the material library (MTL) it names and the diffuse texture image of every material. It reads
// only what the colour transfer needs: vertex positions, texture coordinates, faces, material
// switches, the material library and the "map_Kd" texture of each material.
//
// The result is a list of triangle groups, one vtkPolyData per material section of the OBJ file
// (a "usemtl" line after faces starts a new one), and a list of texture images, one per material
// of the MTL file in MTL order.
//
// A group holds its own copy of the points its faces use, its triangles, and, when its faces
// carry texture indices, a two-component float point array of texture coordinates (unnamed,
// set as the point texture coordinates). A point stands for one pair (vertex index, texture
// index), so a vertex on a texture seam, used with two texture coordinates, becomes two points
// and each corner keeps the coordinate its face gives it. Faces with more than three corners are
// split into a fan of triangles.
//
// The reading follows the OBJ standard where scanner exports rely on it: any run of white space
// separates tokens; the last line is read even without a line break; "v" lines may carry extra
// values (vertex colours), of which the first three are the position; "vt" lines give u and an
// optional v (default 0), further values are ignored; negative indices count back from the last
// vertex or texture coordinate read so far. Keywords match case-insensitively.
//
// Failures: every operation returns false with the reason appended to an error text (nothing is
// printed); the user prints it. A failed ReadOBJ keeps the groups finished before the failure.
// Indices that are zero or refer beyond what has been read, coordinates that are not finite
// numbers, groups whose corners carry texture indices only in part, and texture images that
// cannot be read all fail the import with a reason.

#include <vtkSmartPointer.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

class vtkImageData;
class vtkPolyData;

namespace tessela
{

class CCustomMultiTextureOBJImporter
{
public:
  // One "newmtl" entry of the material library.
  struct Material
  {
    std::string Name;        // text after "newmtl"
    std::string TextureFile; // text after the material's "map_Kd", empty when it has none
  };

  CCustomMultiTextureOBJImporter();
  virtual ~CCustomMultiTextureOBJImporter();
  CCustomMultiTextureOBJImporter(const CCustomMultiTextureOBJImporter&) = delete;
  CCustomMultiTextureOBJImporter& operator=(const CCustomMultiTextureOBJImporter&) = delete;

  // Parses the OBJ file, the material libraries it names (relative to the OBJ file's folder)
  // and their texture images. Starts from an empty importer (a second call forgets the first).
  // False, with the reason in the error text, when a file cannot be read or is malformed, or
  // when the file holds no triangle at all.
  bool ReadOBJ(const std::string& objName);

  // Parses a material library and appends its materials. Called from ReadOBJ.
  bool ReadMTL(const std::string& mtlName);

  // Loads one image per material (a null entry for a material without texture file), by the
  // file's extension: PNG, JPEG (".jpg" and ".jpeg"), TIFF or BMP, relative to the OBJ file's
  // folder. False, naming the image, when one cannot be read. Called from ReadOBJ.
  bool ReadTextures(const std::string& objName);

  int GetNumberOfGroups() const;
  // Group by index; null when the index is negative or not less than the number of groups.
  vtkPolyData* GetGroup(int index) const;
  // Material name the group was drawn with ("usemtl"); empty for faces before any "usemtl".
  std::string GetGroupMaterialName(int index) const;

  int GetNumberOfMaterials() const;
  const std::vector<Material>& GetMaterials() const { return this->Materials; }
  // Texture image of material index (MTL order); null when the index is out of range or the
  // material has no texture.
  vtkImageData* GetTexture(int index) const;
  // Texture drawn on group index: the texture of the material its "usemtl" names; when that
  // name is not in the library (or the group has none), the texture at the group's own
  // position, since exports that switch materials in library order rely on that pairing.
  vtkImageData* GetGroupTexture(int index) const;

  // Everything appended since the last ReadOBJ began.
  std::string GetErrorText() const;

  // Strips C white space from both ends of line; when its lower-cased form begins with the
  // keyword (given in lower case), sets rest to the remainder, stripped the same way and in the
  // case as written, and returns true. A plain prefix test: "map_Kd" and "MAP_KD" both match
  // "map_kd".
  static bool StartsWithKeyword(const std::string& line,
    const std::string& keyword,
    std::string& rest);

  // True when the file name's extension (lower-cased) is png, jpg, jpeg, bmp, tif or tiff.
  static bool IsSupportedImageName(const std::string& name);

private:
  struct GroupBuilder;
  void Clear();
  bool FinishGroup(GroupBuilder& group);
  bool AddFace(GroupBuilder& group, const std::vector<std::string_view>& tokens, long lineNumber);

  std::vector<Material> Materials;
  std::ostringstream ErrorText;
  std::vector<vtkSmartPointer<vtkPolyData>> Groups;
  std::vector<std::string> GroupMaterialNames;
  std::vector<vtkSmartPointer<vtkImageData>> Textures;
  // Whole-file lists of positions ("v") and texture coordinates ("vt") read so far.
  std::vector<double> Positions;
  std::vector<float> TextureCoordinates;
};

}

#endif
