/*
 * Merges three volume lists by indexing each by id, choosing which list leads the order, and then
 * walking both current lists once to settle each id. The indexes hold pointers into the argument
 * lists, so those must stay unchanged until the merge returns.
 */
#include "core/persistence/VolumeListMerge.h"

#include <unordered_map>
#include <unordered_set>

namespace tolvane::VolumeListMerge {
namespace {

using Index = std::unordered_map<Uuid, const Volume*>;

Index indexById(const std::vector<Volume>& volumes) {
  Index index;
  // try_emplace keeps the earlier entry, which makes the first of two equal ids count.
  for (const auto& volume : volumes) index.try_emplace(volume.id(), &volume);
  return index;
}

const Volume* find(const Index& index, const Uuid& id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// The ids of `list`, in its order and each once, that `other` also holds.
std::vector<Uuid> sharedIds(const std::vector<Volume>& list, const Index& other) {
  std::vector<Uuid> ids;
  std::unordered_set<Uuid> seen;
  for (const auto& volume : list) {
    if (other.contains(volume.id()) && seen.insert(volume.id()).second) ids.push_back(volume.id());
  }
  return ids;
}

// Picks the surviving volume from base, ours and theirs; null means it is dropped. With an
// unchanged `o`, returning `t` covers both storage's edit and its deletion, where `t` is null.
const Volume* resolve(const Volume* b, const Volume* o, const Volume* t) {
  if (!b) return o ? o : t;
  if (!o) return nullptr;
  if (*o == *b) return t;
  return o;
}

}  // namespace

std::vector<Volume> merge(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                          const std::vector<Volume>& theirs) {
  const Index b = indexById(base);
  const Index o = indexById(ours);
  const Index t = indexById(theirs);

  // Additions and deletions do not count as reordering. With base A B C, ours C A D gives C A
  // against A C, so ours leads; ours A C D gives A C twice, so theirs leads.
  const bool keptOrder = sharedIds(ours, b) == sharedIds(base, o);
  const std::vector<Volume>& first = keptOrder ? theirs : ours;
  const std::vector<Volume>& second = keptOrder ? ours : theirs;

  std::vector<Volume> merged;
  std::unordered_set<Uuid> seen;
  for (const auto* list : {&first, &second}) {
    for (const auto& volume : *list) {
      const Uuid& id = volume.id();
      // Ids that resolve to nothing are marked too, so the second list does not settle them again.
      if (!seen.insert(id).second) continue;
      if (const Volume* result = resolve(find(b, id), find(o, id), find(t, id))) merged.push_back(*result);
    }
  }
  return merged;
}

}  // namespace tolvane::VolumeListMerge
