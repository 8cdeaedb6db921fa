/*
 * Compares two paths as lists of components cut from their text, so links are not resolved.
 */
#include "same_path.h"

#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  // The root is a component of its own: "/a" and "a" differ.
  if (!text.empty() && text.front() == '/') parts.push_back("/");
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find('/', i), text.size());
    const std::string_view part = text.substr(i, end - i);
    // "/a//./b/" gives "/", "a", "b"; "./a" keeps its leading "." and so differs from "a".
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}
