/*
 * Turns OBJ text into triangle groups and loads the images of the materials it names. ReadOBJ
 * makes one pass over the lines: positions and texture coordinates go into whole-file lists,
 * AddFace resolves each face against what those lists hold so far, and FinishGroup turns the
 * collected faces into a vtkPolyData at each named "usemtl" and at the end of the file. ReadMTL
 * fills the material list on the way, and ReadTextures runs last, when that list is complete.
 * Groups run parallel to their material names, and textures to materials, so the getters pair them
 * by index or by name.
 */
#include "io/CCustomMultiTextureOBJImporter.h"

#include "common/FileNames.h"
#include "io/TextScanning.h"

#include <vtkBMPReader.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTIFFReader.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <unordered_map>

namespace tessela
{

namespace
{
bool IsBlank(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// White space here includes the carriage return, so lines ending in CR LF lose the CR that
// std::getline leaves on them. Text that is all white space gives an empty string.
std::string Strip(const std::string& text)
{
  std::string::size_type begin = 0;
  std::string::size_type end = text.size();
  while (begin < end && IsBlank(text[begin]))
  {
    ++begin;
  }
  while (end > begin && IsBlank(text[end - 1]))
  {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Tokens separated by any run of white space; the views point into line.
void SplitAtWhiteSpace(const std::string& line, std::vector<std::string_view>& tokens)
{
  tokens.clear();
  const char* cursor = line.data();
  const char* end = cursor + line.size();
  while (cursor != end)
  {
    while (cursor != end && IsBlank(*cursor))
    {
      ++cursor;
    }
    const char* begin = cursor;
    while (cursor != end && !IsBlank(*cursor))
    {
      ++cursor;
    }
    if (cursor != begin)
    {
      tokens.emplace_back(begin, static_cast<std::size_t>(cursor - begin));
    }
  }
}

// Lower-cases the token but not the keyword, so the keyword must be passed in lower case.
bool EqualsIgnoringCase(std::string_view token, std::string_view keyword)
{
  if (token.size() != keyword.size())
  {
    return false;
  }
  for (std::size_t i = 0; i < token.size(); ++i)
  {
    if (std::tolower(static_cast<unsigned char>(token[i])) != keyword[i])
    {
      return false;
    }
  }
  return true;
}

// The whole token as a finite number (no "nan" or "inf", nothing after the number).
bool ParseCoordinate(std::string_view token, double& value)
{
  const char* cursor = token.data();
  const char* end = cursor + token.size();
  // Requiring the cursor to have reached the end rejects a token with trailing characters, such as
  // "1.5x".
  return TextScanning::ScanDouble(cursor, end, value) && cursor == end && std::isfinite(value);
}

// The whole token as an integer.
bool ParseIndex(std::string_view token, std::int64_t& value)
{
  const char* cursor = token.data();
  const char* end = cursor + token.size();
  return !token.empty() && !IsBlank(token.front()) &&
         TextScanning::ScanInteger(cursor, end, value) && cursor == end;
}

// A 1-based OBJ index, or a negative one counting back from the last entry read, as a 0-based
// index into count entries; false when it is 0 or refers outside them.
bool ResolveIndex(std::int64_t index, std::int64_t count, std::int64_t& resolved)
{
  // With count 8, index 8 and index -1 both give 7, index 1 and index -8 both give 0, and 0, 9 and
  // -9 are refused.
  if (index > 0 && index <= count)
  {
    resolved = index - 1;
    return true;
  }
  if (index < 0 && index >= -count)
  {
    resolved = count + index;
    return true;
  }
  return false;
}

// Files named in an OBJ or MTL file are relative to the folder of the file naming them, unless
// the name is an absolute path.
std::string ResolveFileName(const std::string& namingFile, const std::string& name)
{
  if (!name.empty() && name.front() == '/')
  {
    return name;
  }
  return GetDirectory(namingFile) + name;
}

// Compares with lower-case extensions. The null result for anything else, including the empty
// extension of a material without a texture file, is what ReadTextures takes to mean "no image".
vtkSmartPointer<vtkImageReader2> MakeImageReader(const std::string& extension)
{
  if (extension == "png")
  {
    return vtkSmartPointer<vtkPNGReader>::New();
  }
  if (extension == "jpg" || extension == "jpeg")
  {
    return vtkSmartPointer<vtkJPEGReader>::New();
  }
  if (extension == "tif" || extension == "tiff")
  {
    return vtkSmartPointer<vtkTIFFReader>::New();
  }
  if (extension == "bmp")
  {
    return vtkSmartPointer<vtkBMPReader>::New();
  }
  return nullptr;
}
}

// The group being read: its points (one per distinct pair of vertex and texture index), their
// texture coordinates and its triangles.
struct CCustomMultiTextureOBJImporter::GroupBuilder
{
  // Survives FinishGroup, which resets the builder with this same name; a "usemtl" line then
  // replaces it.
  std::string MaterialName;
  // Key: vertex index in the high 32 bits, texture index + 1 (0 = none) in the low 32 bits.
  std::unordered_map<std::uint64_t, vtkIdType> PointOfCorner;
  // Flat x, y, z triples; the index of a point is its position here divided by three.
  std::vector<double> Points;
  // Flat u, v pairs, appended only for points that have a texture index. They line up with Points
  // only when every corner has one, which FinishGroup checks before using them.
  std::vector<float> TextureCoordinates;
  // Three point indices per triangle, referring to this group's Points and not to the vertex
  // numbers of the file.
  std::vector<vtkIdType> Triangles;
  // These two count face corners, not distinct points, so a corner that reuses a point is counted
  // again.
  std::int64_t CornersWithTexture = 0;
  std::int64_t CornersWithoutTexture = 0;

  void Reset(const std::string& materialName)
  {
    this->MaterialName = materialName;
    this->PointOfCorner.clear();
    this->Points.clear();
    this->TextureCoordinates.clear();
    this->Triangles.clear();
    this->CornersWithTexture = 0;
    this->CornersWithoutTexture = 0;
  }
};

CCustomMultiTextureOBJImporter::CCustomMultiTextureOBJImporter() = default;

CCustomMultiTextureOBJImporter::~CCustomMultiTextureOBJImporter() = default;

void CCustomMultiTextureOBJImporter::Clear()
{
  this->Materials.clear();
  this->ErrorText.str(std::string());
  // str() above empties the text; this call resets the stream's error flags, which is a separate
  // matter.
  this->ErrorText.clear();
  this->Groups.clear();
  this->GroupMaterialNames.clear();
  this->Textures.clear();
  this->Positions.clear();
  this->TextureCoordinates.clear();
}

// The comparison works on the stripped line, so "  usemtl Skin 01" followed by a CR gives the rest
// "Skin 01", with the inner space kept. When the result is false, rest is left as it was.
bool CCustomMultiTextureOBJImporter::StartsWithKeyword(const std::string& line,
  const std::string& keyword,
  std::string& rest)
{
  const std::string stripped = Strip(line);
  if (stripped.size() < keyword.size())
  {
    return false;
  }
  for (std::size_t i = 0; i < keyword.size(); ++i)
  {
    if (std::tolower(static_cast<unsigned char>(stripped[i])) !=
        std::tolower(static_cast<unsigned char>(keyword[i])))
    {
      return false;
    }
  }
  rest = Strip(stripped.substr(keyword.size()));
  return true;
}

bool CCustomMultiTextureOBJImporter::IsSupportedImageName(const std::string& name)
{
  const std::string extension = GetExtension(name);
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "bmp" ||
         extension == "tif" || extension == "tiff";
}

// Faces are resolved as they are read, so a vertex or texture coordinate must stand before the
// faces that use it. Lines with other keywords, such as "vn", "g" or "o", are skipped and do not
// split a group.
bool CCustomMultiTextureOBJImporter::ReadOBJ(const std::string& objName)
{
  this->Clear();
  std::ifstream file(objName, std::ios::binary);
  if (!file)
  {
    this->ErrorText << "Could not read " << objName;
    return false;
  }

  // Starts with an empty material name, which is the name given to faces that come before any
  // "usemtl".
  GroupBuilder group;
  std::string line;
  std::string rest;
  std::vector<std::string_view> tokens;
  long lineNumber = 0;
  // std::getline also hands over a last line that has no line break.
  while (std::getline(file, line))
  {
    ++lineNumber;
    // Tested on the whole line before it is split into tokens, so that a library name containing
    // spaces stays in one piece.
    if (StartsWithKeyword(line, "mtllib", rest))
    {
      if (rest.empty())
      {
        this->ErrorText << "Error parsing OBJ files. mtllib not followed by filename. Found "
                        << rest;
        return false;
      }
      // A library that cannot be read or parsed ends the import; ReadMTL has already put the
      // reason in the error text.
      if (!this->ReadMTL(ResolveFileName(objName, rest)))
      {
        return false;
      }
      continue;
    }

    // The tokens are views into line, so they hold only until the next std::getline overwrites it.
    SplitAtWhiteSpace(line, tokens);
    if (tokens.empty())
    {
      continue;
    }
    const std::string_view keyword = tokens[0];
    if (EqualsIgnoringCase(keyword, "v"))
    {
      // Extra values after the position (vertex colours) are ignored.
      double position[3];
      // The token count is tested first, so the short-circuit keeps the later operands from
      // indexing past the end of tokens.
      if (tokens.size() < 4 || !ParseCoordinate(tokens[1], position[0]) ||
          !ParseCoordinate(tokens[2], position[1]) || !ParseCoordinate(tokens[3], position[2]))
      {
        this->ErrorText << "Error parsing OBJ files. v needs three finite coordinates on line "
                        << lineNumber;
        return false;
      }
      // Three values are added per vertex, so the size of Positions divided by three is the number
      // of vertices read so far.
      this->Positions.insert(this->Positions.end(), position, position + 3);
    }
    else if (EqualsIgnoringCase(keyword, "vt"))
    {
      // u and an optional v; a third (depth) value is ignored.
      double coordinate[2] = { 0.0, 0.0 };
      // With "vt 0.25" the second test is skipped and v keeps its 0, while a v that is present but
      // malformed fails the import.
      if (tokens.size() < 2 || !ParseCoordinate(tokens[1], coordinate[0]) ||
          (tokens.size() > 2 && !ParseCoordinate(tokens[2], coordinate[1])))
      {
        this->ErrorText << "Error parsing OBJ files. vt needs finite coordinates on line "
                        << lineNumber;
        return false;
      }
      this->TextureCoordinates.push_back(static_cast<float>(coordinate[0]));
      this->TextureCoordinates.push_back(static_cast<float>(coordinate[1]));
    }
    else if (EqualsIgnoringCase(keyword, "f"))
    {
      if (!this->AddFace(group, tokens, lineNumber))
      {
        return false;
      }
    }
    else if (EqualsIgnoringCase(keyword, "usemtl") && tokens.size() > 1)
    {
      // Must come before the Reset below, which would discard the faces collected for the previous
      // material.
      if (!this->FinishGroup(group))
      {
        return false;
      }
      // Takes the name from the whole line instead of tokens[1], so that a material name with
      // spaces matches the one ReadMTL stores.
      StartsWithKeyword(line, "usemtl", rest);
      group.Reset(rest);
    }
  }
  // No "usemtl" follows the last section, so its faces are turned into a group here.
  if (!this->FinishGroup(group))
  {
    return false;
  }
  if (this->Groups.empty())
  {
    this->ErrorText << "No triangle faces found in " << objName;
    return false;
  }
  // Done after the whole file is parsed, when the materials of all its libraries are known. If an
  // image fails, the groups are already stored and remain available.
  return this->ReadTextures(objName);
}

// Adds a polygon to the group, reusing the point of any corner whose vertex and texture index pair
// the group already has. On failure the group may hold points of earlier corners without
// triangles; ReadOBJ then stops and drops the builder.
bool CCustomMultiTextureOBJImporter::AddFace(GroupBuilder& group,
  const std::vector<std::string_view>& tokens,
  long lineNumber)
{
  // The first token is the keyword itself, so it is not a corner.
  const std::size_t cornerCount = tokens.size() - 1;
  if (cornerCount < 3)
  {
    // Points and lines carry no surface to colour.
    return true;
  }
  // Counts at this line of the file, not at its end: a negative index counts back from the latest
  // entry read before this face.
  const std::int64_t positionCount = static_cast<std::int64_t>(this->Positions.size() / 3);
  const std::int64_t coordinateCount =
    static_cast<std::int64_t>(this->TextureCoordinates.size() / 2);

  std::vector<vtkIdType> corners(cornerCount);
  for (std::size_t c = 0; c < cornerCount; ++c)
  {
    // Corner forms: a, a/t, a/t/n and a//n.
    const std::string_view corner = tokens[c + 1];
    const std::size_t firstSlash = corner.find('/');
    // Without a slash, firstSlash is npos and substr takes the whole corner as the vertex part.
    const std::string_view vertexPart = corner.substr(0, firstSlash);
    std::string_view texturePart;
    if (firstSlash != std::string_view::npos)
    {
      const std::string_view afterSlash = corner.substr(firstSlash + 1);
      const std::size_t secondSlash = afterSlash.find('/');
      // For "7//2", afterSlash is "/2" and secondSlash is 0, so the texture part is empty and the
      // corner counts as having no texture index. The part after the second slash is not read.
      texturePart = afterSlash.substr(0, secondSlash);
      if (secondSlash != std::string_view::npos &&
          afterSlash.find('/', secondSlash + 1) != std::string_view::npos)
      {
        this->ErrorText << "Error parsing OBJ files. Face corner " << corner
                        << " has more than three parts on line " << lineNumber;
        return false;
      }
    }

    std::int64_t index = 0;
    std::int64_t vertex = 0;
    // The last test keeps the vertex index within the 32 bits it gets in the key.
    if (!ParseIndex(vertexPart, index) || !ResolveIndex(index, positionCount, vertex) ||
        vertex >= (std::int64_t(1) << 32))
    {
      this->ErrorText << "Error parsing OBJ files. Face corner " << corner
                      << " refers to no vertex on line " << lineNumber << " (" << positionCount
                      << " vertices read)";
      return false;
    }
    // Stays -1 when the corner has no texture index, which makes the low half of the key 0.
    std::int64_t coordinate = -1;
    if (!texturePart.empty())
    {
      // The bound is on coordinate + 1, the value stored in the key; a larger one would spill into
      // the vertex bits.
      if (!ParseIndex(texturePart, index) || !ResolveIndex(index, coordinateCount, coordinate) ||
          coordinate + 1 >= (std::int64_t(1) << 32))
      {
        this->ErrorText << "Error parsing OBJ files. Face corner " << corner
                        << " refers to no texture coordinate on line " << lineNumber << " ("
                        << coordinateCount << " texture coordinates read)";
        return false;
      }
    }

    // Corner "3/5" has vertex 2 and coordinate 4, giving 2 in the high half and 5 in the low half;
    // corner "3" gives 2 and 0. The two therefore become different points at the same position.
    const std::uint64_t key =
      (static_cast<std::uint64_t>(vertex) << 32) | static_cast<std::uint64_t>(coordinate + 1);
    const auto found = group.PointOfCorner.find(key);
    if (found != group.PointOfCorner.end())
    {
      corners[c] = found->second;
    }
    else
    {
      // The index the new point will have, so it must be taken before the position is appended.
      const vtkIdType point = static_cast<vtkIdType>(group.Points.size() / 3);
      // Points into the whole-file list, while the insertion below grows the group's own list, so
      // the pointer stays valid.
      const double* position = &this->Positions[static_cast<std::size_t>(3 * vertex)];
      group.Points.insert(group.Points.end(), position, position + 3);
      if (coordinate >= 0)
      {
        const float* uv = &this->TextureCoordinates[static_cast<std::size_t>(2 * coordinate)];
        group.TextureCoordinates.insert(group.TextureCoordinates.end(), uv, uv + 2);
      }
      group.PointOfCorner.emplace(key, point);
      corners[c] = point;
    }
    if (coordinate >= 0)
    {
      ++group.CornersWithTexture;
    }
    else
    {
      ++group.CornersWithoutTexture;
    }
  }

  // Polygons with more than three corners become a fan of triangles.
  for (std::size_t c = 1; c + 1 < cornerCount; ++c)
  {
    // Corners 0, 1, 2, 3 give the triangles (0, 1, 2) and (0, 2, 3); n corners give n - 2
    // triangles, all in the winding of the face.
    group.Triangles.push_back(corners[0]);
    group.Triangles.push_back(corners[c]);
    group.Triangles.push_back(corners[c + 1]);
  }
  return true;
}

// Moves the builder's content into a new entry of Groups and leaves the builder empty with its
// material name kept.
bool CCustomMultiTextureOBJImporter::FinishGroup(GroupBuilder& group)
{
  // Success without a new entry, so consecutive "usemtl" lines or a section without triangles
  // leave no empty group and use up no group index.
  if (group.Triangles.empty())
  {
    return true;
  }
  // Texture coordinates belong to points one to one; a group whose corners carry them only in
  // part cannot give every point one.
  if (group.CornersWithTexture > 0 && group.CornersWithoutTexture > 0)
  {
    this->ErrorText << "Error parsing OBJ files. " << group.CornersWithoutTexture << " of "
                    << group.CornersWithTexture + group.CornersWithoutTexture
                    << " face corners of group " << this->Groups.size() << " (material \""
                    << group.MaterialName << "\") have no texture coordinate";
    return false;
  }

  const vtkIdType pointCount = static_cast<vtkIdType>(group.Points.size() / 3);
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats by default; double keeps the precision the coordinates were parsed
  // with.
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(pointCount);
  for (vtkIdType i = 0; i < pointCount; ++i)
  {
    points->SetPoint(i, &group.Points[static_cast<std::size_t>(3 * i)]);
  }

  const vtkIdType triangleCount = static_cast<vtkIdType>(group.Triangles.size() / 3);
  vtkNew<vtkIdTypeArray> offsets;
  // The cell array needs one offset more than it has cells, the last being the length of the
  // connectivity: two triangles give 0, 3, 6.
  offsets->SetNumberOfValues(triangleCount + 1);
  for (vtkIdType t = 0; t <= triangleCount; ++t)
  {
    offsets->SetValue(t, 3 * t);
  }
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(3 * triangleCount);
  std::copy(group.Triangles.begin(), group.Triangles.end(), connectivity->GetPointer(0));
  vtkNew<vtkCellArray> triangles;
  triangles->SetData(offsets, connectivity);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(triangles);
  // After the check for mixed corners, one textured corner means that all are, so the group holds
  // exactly two floats per point and the copy fills the array.
  if (group.CornersWithTexture > 0)
  {
    vtkNew<vtkFloatArray> textureCoordinates;
    textureCoordinates->SetNumberOfComponents(2);
    textureCoordinates->SetNumberOfTuples(pointCount);
    std::copy(group.TextureCoordinates.begin(), group.TextureCoordinates.end(),
      textureCoordinates->GetPointer(0));
    polyData->GetPointData()->SetTCoords(textureCoordinates);
  }
  // Pushed together with the name below, because the getters use one index and one range check for
  // both lists.
  this->Groups.push_back(polyData);
  this->GroupMaterialNames.push_back(group.MaterialName);
  group.Reset(group.MaterialName);
  return true;
}

// Appends without clearing, so an OBJ file naming several libraries gets all their materials in
// reading order. Materials added before a failure stay in the list.
bool CCustomMultiTextureOBJImporter::ReadMTL(const std::string& mtlName)
{
  std::ifstream file(mtlName, std::ios::binary);
  if (!file)
  {
    this->ErrorText << "Could not read " << mtlName;
    return false;
  }
  // Counted per call, so each library has to name at least one texture itself.
  int textureFileCount = 0;
  std::string line;
  std::string rest;
  while (std::getline(file, line))
  {
    if (StartsWithKeyword(line, "newmtl", rest))
    {
      if (rest.empty())
      {
        this->ErrorText << "Error parsing MTL files. newmtl not followed by name. Found " << rest;
        return false;
      }
      // Starts with an empty texture file, which stays empty if no "map_Kd" follows for this
      // material.
      this->Materials.push_back(Material{ rest, std::string() });
    }
    else if (StartsWithKeyword(line, "map_kd", rest))
    {
      if (rest.empty())
      {
        this->ErrorText << "Error parsing MTL files. map_Kd not followed by name. Found " << rest;
        return false;
      }
      if (this->Materials.empty())
      {
        this->ErrorText << "newmtl needed before map_kd";
        return false;
      }
      if (!IsSupportedImageName(rest))
      {
        this->ErrorText << "This reader ONLY support map_kd followed by imagefile name. Found "
                        << rest;
        return false;
      }
      ++textureFileCount;
      // Belongs to the latest "newmtl"; a second "map_Kd" for the same material replaces the
      // first.
      this->Materials.back().TextureFile = rest;
    }
  }
  if (textureFileCount == 0)
  {
    this->ErrorText << "No image file names found with tag map_Kd";
    return false;
  }
  return true;
}

// Keeps Textures index for index with Materials. After a failure it holds the entries up to the
// image that could not be read.
bool CCustomMultiTextureOBJImporter::ReadTextures(const std::string& objName)
{
  this->Textures.clear();
  for (const Material& material : this->Materials)
  {
    vtkSmartPointer<vtkImageReader2> reader = MakeImageReader(GetExtension(material.TextureFile));
    if (!reader)
    {
      // The null entry holds the material's place; skipping it would shift the textures of all
      // later materials.
      this->Textures.emplace_back();
      continue;
    }
    const std::string fileName = ResolveFileName(objName, material.TextureFile);
    // An unreadable image would silently leave the scan without colour; refuse it instead.
    vtkImageData* image = nullptr;
    if (reader->CanReadFile(fileName.c_str()))
    {
      reader->SetFileName(fileName.c_str());
      reader->Update();
      image = reader->GetOutput();
    }
    vtkDataArray* scalars = image ? image->GetPointData()->GetScalars() : nullptr;
    // Non-null scalars imply a non-null image, so the image can be used after the first test. The
    // tuple count must cover every pixel, since a shorter array would be read past its end in a
    // lookup by pixel index.
    if (!scalars || image->GetNumberOfPoints() < 1 ||
        scalars->GetNumberOfTuples() < image->GetNumberOfPoints())
    {
      this->ErrorText << "Could not read texture image " << fileName;
      return false;
    }
    // The copy shares the pixel arrays by reference count but is not the reader's own output
    // object, so it remains after the reader is released at the end of this pass.
    auto copy = vtkSmartPointer<vtkImageData>::New();
    copy->ShallowCopy(image);
    this->Textures.push_back(copy);
  }
  return true;
}

int CCustomMultiTextureOBJImporter::GetNumberOfGroups() const
{
  return static_cast<int>(this->Groups.size());
}

// The importer keeps ownership; a caller that needs the group beyond the next ReadOBJ or the
// importer's lifetime must hold its own reference.
vtkPolyData* CCustomMultiTextureOBJImporter::GetGroup(int index) const
{
  if (index < 0 || index >= this->GetNumberOfGroups())
  {
    return nullptr;
  }
  return this->Groups[static_cast<std::size_t>(index)];
}

std::string CCustomMultiTextureOBJImporter::GetGroupMaterialName(int index) const
{
  if (index < 0 || index >= this->GetNumberOfGroups())
  {
    return std::string();
  }
  return this->GroupMaterialNames[static_cast<std::size_t>(index)];
}

int CCustomMultiTextureOBJImporter::GetNumberOfMaterials() const
{
  return static_cast<int>(this->Materials.size());
}

vtkImageData* CCustomMultiTextureOBJImporter::GetTexture(int index) const
{
  // Checked against Textures and not Materials: after ReadMTL alone there are materials but no
  // images yet, and every index gives null.
  if (index < 0 || index >= static_cast<int>(this->Textures.size()))
  {
    return nullptr;
  }
  return this->Textures[static_cast<std::size_t>(index)];
}

vtkImageData* CCustomMultiTextureOBJImporter::GetGroupTexture(int index) const
{
  if (index < 0 || index >= this->GetNumberOfGroups())
  {
    return nullptr;
  }
  const std::string& name = this->GroupMaterialNames[static_cast<std::size_t>(index)];
  if (!name.empty())
  {
    for (std::size_t m = 0; m < this->Materials.size(); ++m)
    {
      // The comparison is case-sensitive, and the first of several materials with the same name
      // wins.
      if (this->Materials[m].Name == name)
      {
        // A material that is found but has no image gives null here; the fallback by position is
        // not tried for it.
        return this->GetTexture(static_cast<int>(m));
      }
    }
  }
  // Reached for an empty or unknown name: group 2 then gets texture 2, or null when there are
  // fewer than three textures.
  return this->GetTexture(index);
}

std::string CCustomMultiTextureOBJImporter::GetErrorText() const
{
  return this->ErrorText.str();
}

}
