#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tolvane::UseCaseSupport {

using PathPredicate = std::function<bool(const std::string& path)>;

template <class Question>
class PathTest;

template <class T>
inline constexpr bool isPathTest = false;
template <class Question>
inline constexpr bool isPathTest<PathTest<Question>> = true;

// A test of one path, typed by the question it answers: it takes any callable, but never a test
// that answers another question, so two tests cannot be wired in each other's place.
template <class Question>
class PathTest {
 public:
  PathTest() = default;
  template <class F>
    requires(!isPathTest<std::decay_t<F>> && std::is_invocable_r_v<bool, F&, const std::string&>)
  PathTest(F test) : test_(std::move(test)) {}

  bool operator()(const std::string& path) const { return test_(path); }
  explicit operator bool() const noexcept { return static_cast<bool>(test_); }

 private:
  PathPredicate test_;
};

// The path is the root of any mount.
using MountPointTest = PathTest<struct AnyMountRoot>;
// The path is the root of one of our tmpfs mounts.
using VolumeMountRootTest = PathTest<struct OwnVolumeMountRoot>;

}  // namespace tolvane::UseCaseSupport
