#ifndef HMESH_ITEMKERNEL_H
#define HMESH_ITEMKERNEL_H

#include "remesh/ItemID.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace HMesh
{

/// Storage of the records of one item kind T (Vertex, Face or Halfedge).
///
/// Records live in a growable array indexed by ItemID<T>; a bit vector (one bit per record, 64
/// per word) tells which ids are live. Adding appends a record whose fields are all invalid ids,
/// removing only clears the bit, so ids stay valid until cleanup(), which drops the dead records
/// and renumbers the live ones densely in their old order. Iteration visits live ids in
/// ascending order and skips whole words of dead ids at once.
template <typename T>
class ItemKernel
{
public:
  using IDType = ItemID<T>;

  /// Forward iterator over the live ids in ascending order.
  class Iterator
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = IDType;
    using difference_type = std::ptrdiff_t;
    using pointer = const IDType*;
    using reference = IDType;

    Iterator(const ItemKernel* kernel, std::uint64_t index) : Kernel(kernel), Index(index) {}
    IDType operator*() const { return IDType(this->Index); }
    Iterator& operator++()
    {
      this->Index = this->Kernel->next_live_index(this->Index + 1);
      return *this;
    }
    bool operator==(const Iterator& other) const { return this->Index == other.Index; }
    bool operator!=(const Iterator& other) const { return this->Index != other.Index; }

  private:
    const ItemKernel* Kernel;
    std::uint64_t Index;
  };

  /// Range of the live ids, for range-based for loops.
  class Range
  {
  public:
    explicit Range(const ItemKernel* kernel) : Kernel(kernel) {}
    Iterator begin() const { return Iterator(this->Kernel, this->Kernel->next_live_index(0)); }
    Iterator end() const { return Iterator(this->Kernel, this->Kernel->allocated_size()); }

  private:
    const ItemKernel* Kernel;
  };

  /// Appends a record with every field invalid, marks it live and returns its id (the old array
  /// length). Ids of existing items stay valid.
  IDType add()
  {
    const std::uint64_t index = this->Records.size();
    this->Records.emplace_back();
    if (index % 64 == 0)
    {
      this->InUseWords.push_back(0);
    }
    this->InUseWords[index / 64] |= Bit(index);
    ++this->ActiveCount;
    return IDType(index);
  }

  /// Marks the id dead; its record stays in place until cleanup(). Removing a dead or
  /// out-of-range id is harmless.
  void remove(IDType id)
  {
    if (this->in_use(id))
    {
      this->InUseWords[id.index() / 64] &= ~Bit(id.index());
      --this->ActiveCount;
    }
  }

  /// True when the id addresses a live record.
  bool in_use(IDType id) const
  {
    const std::uint64_t index = id.index();
    return index < this->Records.size() && (this->InUseWords[index / 64] & Bit(index)) != 0;
  }

  /// The record of a (live or dead, but allocated) id.
  T& get(IDType id)
  {
    assert(id.index() < this->Records.size());
    return this->Records[id.index()];
  }
  const T& get(IDType id) const
  {
    assert(id.index() < this->Records.size());
    return this->Records[id.index()];
  }

  /// Number of live records.
  std::uint64_t active_size() const { return this->ActiveCount; }
  /// Number of records ever created since the last cleanup (live and dead).
  std::uint64_t allocated_size() const { return this->Records.size(); }

  /// The live ids in ascending order.
  Range ids() const { return Range(this); }

  /// Smallest live index at or above start, or allocated_size() when there is none.
  std::uint64_t next_live_index(std::uint64_t start) const
  {
    const std::uint64_t size = this->Records.size();
    if (start >= size)
    {
      return size;
    }
    std::uint64_t word = start / 64;
    std::uint64_t bits = this->InUseWords[word] & (~std::uint64_t(0) << (start % 64));
    while (bits == 0)
    {
      if (++word == this->InUseWords.size())
      {
        return size;
      }
      bits = this->InUseWords[word];
    }
    const std::uint64_t index = word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
    return index < size ? index : size;
  }

  /// Builds the map old id -> new id (invalid for dead ids) that cleanup() will apply. Live ids
  /// are numbered 0, 1, 2, ... in ascending order.
  std::vector<IDType> make_cleanup_map() const
  {
    std::vector<IDType> map(this->Records.size());
    std::uint64_t next = 0;
    for (IDType id : this->ids())
    {
      map[id.index()] = IDType(next++);
    }
    return map;
  }

  /// Drops the dead records keeping the order of the live ones; afterwards every bit is set and
  /// the active count equals the array length. Record fields are not rewritten here: the owner
  /// rewrites them through the map of make_cleanup_map() beforehand. Invalidates all ids.
  void cleanup()
  {
    std::uint64_t next = 0;
    for (IDType id : this->ids())
    {
      this->Records[next++] = this->Records[id.index()];
    }
    this->Records.resize(next);
    this->InUseWords.assign((next + 63) / 64, ~std::uint64_t(0));
    if (next % 64 != 0)
    {
      this->InUseWords.back() = (std::uint64_t(1) << (next % 64)) - 1;
    }
    this->ActiveCount = next;
  }

  /// Makes room for `count` records in all, so that adding up to that many moves no record.
  void reserve(std::uint64_t count)
  {
    this->Records.reserve(count);
    this->InUseWords.reserve((count + 63) / 64);
  }

  /// Empties the kernel.
  void clear()
  {
    this->Records.clear();
    this->InUseWords.clear();
    this->ActiveCount = 0;
  }

private:
  static std::uint64_t Bit(std::uint64_t index) { return std::uint64_t(1) << (index % 64); }

  std::vector<T> Records;
  std::vector<std::uint64_t> InUseWords;
  std::uint64_t ActiveCount = 0;
};

} // namespace HMesh

#endif
