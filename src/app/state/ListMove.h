#pragma once

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

namespace tolvane::app {

// Moves the elements at `offsets` of a list: offsets and `destination` both count positions in the
// list before the move; the moved elements keep their relative order and land just before the
// element that was at `destination` (at the end when it is the list's size or more). Offsets past
// the end are ignored. A destination inside the moved block leaves the block where it is.
template <class T>
void moveElements(std::vector<T>& list, const std::set<std::size_t>& offsets, std::size_t destination) {
  std::vector<T> moved;
  std::vector<T> kept;
  std::size_t insertAt = 0;
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (offsets.contains(index)) {
      moved.push_back(std::move(list[index]));
      continue;
    }
    if (index < destination) ++insertAt;
    kept.push_back(std::move(list[index]));
  }
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(moved.begin()),
              std::make_move_iterator(moved.end()));
  list = std::move(kept);
}

}  // namespace tolvane::app
