#ifndef HMESH_ATTRIBUTEVECTOR_H
#define HMESH_ATTRIBUTEVECTOR_H

#include <cstddef>
#include <vector>

namespace HMesh
{

/// A value of type T per item id of one kind (IDType is an ItemID), for positions, marks and
/// other per-item data kept beside a Manifold.
///
/// Writing the entry of an id beyond the current end first grows the array up to that id,
/// filling with the default value; reading such an entry through a const vector yields the
/// default value without growing. The default value is given at construction (default: T()).
template <typename IDType, typename T>
class AttributeVector
{
public:
  explicit AttributeVector(std::size_t size = 0, const T& defaultValue = T())
    : Items(size, defaultValue), DefaultValue(defaultValue)
  {
  }

  /// The entry of id, growing the array when id lies beyond the end.
  T& operator[](IDType id)
  {
    if (id.index() >= this->Items.size())
    {
      this->Items.resize(id.index() + 1, this->DefaultValue);
    }
    return this->Items[id.index()];
  }

  /// The entry of id, or the default value when id lies beyond the end.
  const T& operator[](IDType id) const
  {
    return id.index() < this->Items.size() ? this->Items[id.index()] : this->DefaultValue;
  }

  std::size_t size() const { return this->Items.size(); }
  void resize(std::size_t size) { this->Items.resize(size, this->DefaultValue); }
  const T& default_value() const { return this->DefaultValue; }

  /// Empties the array; the default value stays.
  void clear() { this->Items.clear(); }
  /// Makes room for `size` values without changing any.
  void reserve(std::size_t size) { this->Items.reserve(size); }

  /// Rebuilds the array after the items were renumbered: entry map[id] of the result holds the
  /// old entry id for every id whose map entry is valid. newSize is the number of live items.
  void cleanup(const std::vector<IDType>& map, std::size_t newSize)
  {
    std::vector<T> items(newSize, this->DefaultValue);
    for (std::size_t old = 0; old < map.size() && old < this->Items.size(); ++old)
    {
      if (map[old].is_valid())
      {
        items[map[old].index()] = this->Items[old];
      }
    }
    this->Items.swap(items);
  }

private:
  std::vector<T> Items;
  T DefaultValue;
};

} // namespace HMesh

#endif
