/*
 * Tests a three-way merge of volume lists: what a caller began with, what it made of that list and
 * what storage holds now. Hand-written cases go through one shared checker and fix whose version
 * of a volume wins and which side sets the order. Seeded random lists then check that when one
 * side left the list alone, the other side's edits come through. Volumes are matched by an id
 * built from one letter, so a changed volume keeps its id.
 */
#include "core/persistence/VolumeListMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tolvane {
namespace {

// Volumes named by a letter; `edit` gives a changed copy of the same volume.
Volume sized(char letter, std::int64_t size = 512) {
  // The letter becomes the last byte of the id and the last character of the path, so sized('a')
  // and sized('a', 9) are one volume in two sizes.
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(letter);
  return Volume{Uuid(bytes), VolumeSize{size, SizeUnit::MB}, std::string("/home/u/") + letter};
}
Volume edit(Volume volume, const char* name = "edited") {
  volume.customName = name;
  return volume;
}

using List = std::vector<Volume>;

std::string describe(const List& list) {
  std::string text = "[";
  for (const auto& volume : list) {
    // The path ends in the letter given to sized, so volume a named "edited" with size 9 prints as
    // a(edited)#9; the default size 512 is left out.
    text += volume.mountPath().back();
    if (volume.customName) text += "(" + *volume.customName + ")";
    if (volume.size.value != 512) text += "#" + std::to_string(volume.size.value);
    text += " ";
  }
  return text + "]";
}

struct Case {
  const char* name;
  List base, ours, theirs, expected;
};

void expectMerges(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const List merged = VolumeListMerge::merge(c.base, c.ours, c.theirs);
    EXPECT_EQ(merged, c.expected) << c.name << ": got " << describe(merged) << ", want " << describe(c.expected);
  }
}

TEST(VolumeListMerge, EveryRowOfTheResolutionTable) {
  // One id in three versions, told apart by custom name, so the expected list shows whose version
  // won.
  const Volume x = sized('x');
  const Volume ours = edit(x, "ours");
  const Volume theirs = edit(x, "theirs");
  expectMerges({
      // b absent
      {.name = "added by the caller", .base = {}, .ours = {x}, .theirs = {}, .expected = {x}},
      {.name = "added on both sides: the caller's wins, once",
       .base = {},
       .ours = {ours},
       .theirs = {theirs},
       .expected = {ours}},
      {.name = "added in storage", .base = {}, .ours = {}, .theirs = {theirs}, .expected = {theirs}},
      // b present, o absent
      {.name = "deleted by the caller and in storage", .base = {x}, .ours = {}, .theirs = {}, .expected = {}},
      {.name = "deleted by the caller, untouched in storage", .base = {x}, .ours = {}, .theirs = {x}, .expected = {}},
      {.name = "deleted by the caller, changed in storage",
       .base = {x},
       .ours = {},
       .theirs = {theirs},
       .expected = {}},
      // b present, o present
      {.name = "untouched by the caller, deleted in storage", .base = {x}, .ours = {x}, .theirs = {}, .expected = {}},
      {.name = "changed by the caller, deleted in storage",
       .base = {x},
       .ours = {ours},
       .theirs = {},
       .expected = {ours}},
      {.name = "untouched on both sides", .base = {x}, .ours = {x}, .theirs = {x}, .expected = {x}},
      {.name = "untouched by the caller, changed in storage",
       .base = {x},
       .ours = {x},
       .theirs = {theirs},
       .expected = {theirs}},
      {.name = "changed by the caller only", .base = {x}, .ours = {ours}, .theirs = {x}, .expected = {ours}},
      {.name = "changed on both sides: the caller's wins",
       .base = {x},
       .ours = {ours},
       .theirs = {theirs},
       .expected = {ours}},
  });
}

TEST(VolumeListMerge, OrderFollowsStorageUnlessTheCallerReordered) {
  const Volume a = sized('a'), b = sized('b'), c = sized('c'), n = sized('n'), t = sized('t');
  // In the kept-order row, ours without n is a, b, c as in base, so storage's c, a, b, t stands
  // and n goes last. In the last row ours has b before a, a reordering; b still drops out because
  // storage deleted it and the caller left it unchanged.
  expectMerges({
      {.name = "empty lists", .base = {}, .ours = {}, .theirs = {}, .expected = {}},
      {.name = "only storage has volumes", .base = {}, .ours = {}, .theirs = {a, b}, .expected = {a, b}},
      {.name = "kept order: storage's order, caller's additions after storage's",
       .base = {a, b, c},
       .ours = {a, n, b, c},
       .theirs = {c, a, b, t},
       .expected = {c, a, b, t, n}},
      {.name = "a deletion is not a reordering",
       .base = {a, b, c},
       .ours = {a, c, n},
       .theirs = {b, c, a, t},
       .expected = {c, a, t, n}},
      {.name = "reordered: the caller's order, storage's additions after the caller's",
       .base = {a, b, c},
       .ours = {c, a, b, n},
       .theirs = {a, edit(b), c, t},
       .expected = {c, a, edit(b), n, t}},
      {.name = "reordered, with a change and a deletion in storage",
       .base = {a, b, c},
       .ours = {b, edit(a)},
       .theirs = {a, t},
       .expected = {edit(a), t}},
  });
}

TEST(VolumeListMerge, AnIdListedTwiceCountsAtItsFirstPlace) {
  const Volume a = sized('a'), b = sized('b');
  // The caller's second a, the edited one, is ignored, so a counts as unchanged. Its order a, b
  // matches base, so storage's order decides, and storage's repeated a is dropped.
  const List merged = VolumeListMerge::merge({a, b}, {a, b, edit(a)}, {b, a, a});
  EXPECT_EQ(merged, (List{b, a}));
}

// Random lists and random edits of them, for the two properties the merge must have.
class Edits {
 public:
  explicit Edits(unsigned seed) : random_(seed) {}

  List base() {
    List list;
    // Letters run from a to h at most, so additions starting at p never share an id with a base
    // volume; a count of 0 covers the empty list.
    const int count = pick(0, 8);
    for (int i = 0; i < count; ++i) list.push_back(sized(static_cast<char>('a' + i)));
    return list;
  }

  // Deletes, changes, adds (ids from `addFrom` on) and, half of the time, shuffles.
  List edited(const List& base, char addFrom) {
    List list;
    for (const auto& volume : base) {
      // Of ten equally likely rolls, 0 and 1 delete, 2 and 3 draw a new size, and 4 to 9 keep the
      // volume.
      const int roll = pick(0, 9);
      if (roll < 2) continue;
      list.push_back(roll < 4 ? sized(volume.mountPath().back(), pick(1, 9000)) : volume);
    }
    const int additions = pick(0, 3);
    for (int i = 0; i < additions; ++i) {
      // The upper bound is inclusive, so a volume can also land at the end. The position is
      // computed anew each pass because insert may invalidate iterators.
      const auto at = list.begin() + pick(0, static_cast<int>(list.size()));
      list.insert(at, sized(static_cast<char>(addFrom + i)));
    }
    if (pick(0, 1) == 1) std::shuffle(list.begin(), list.end(), random_);
    return list;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::mt19937 random_;
};

bool inList(const List& list, const Volume& volume) {
  // Compares ids only, so a resized volume still counts as present.
  return std::any_of(list.begin(), list.end(), [&](const Volume& v) { return v.id() == volume.id(); });
}

TEST(VolumeListMerge, CallerUnchangedGivesStorageExactly) {
  Edits edits(20251216);
  for (int round = 0; round < 500; ++round) {
    const List base = edits.base();
    const List theirs = edits.edited(base, 'p');
    EXPECT_EQ(VolumeListMerge::merge(base, base, theirs), theirs) << describe(base) << " / " << describe(theirs);
  }
}

TEST(VolumeListMerge, StorageUnchangedGivesTheCallersList) {
  Edits edits(4242);
  for (int round = 0; round < 500; ++round) {
    const List base = edits.base();
    const List ours = edits.edited(base, 'p');
    // The caller's order when it reordered; else the kept volumes in order, then its additions.
    List kept, added;
    for (const auto& volume : ours) (inList(base, volume) ? kept : added).push_back(volume);
    List sharedBase;
    for (const auto& volume : base) {
      if (inList(ours, volume)) sharedBase.push_back(volume);
    }
    // Both lists hold the same ids, so only their order can differ, and comparing ids keeps a
    // resize from counting as a reordering. With base a, b, c and ours c, p, a, kept is c, a
    // against a, c: reordered, so ours is expected as it stands. With ours a, p, c the expected
    // list is a, c, p.
    const bool reordered = !std::equal(kept.begin(), kept.end(), sharedBase.begin(), sharedBase.end(),
                                       [](const Volume& x, const Volume& y) { return x.id() == y.id(); });
    List expected = kept;
    expected.insert(expected.end(), added.begin(), added.end());
    if (reordered) expected = ours;
    EXPECT_EQ(VolumeListMerge::merge(base, ours, base), expected) << describe(base) << " / " << describe(ours);
  }
}

}  // namespace
}  // namespace tolvane
