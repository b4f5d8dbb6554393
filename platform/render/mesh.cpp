/*
 * Holds triangle geometry on the CPU and tracks edits with a version counter. The setters and
 * assignment replace whole lists and count the version up; boundsCenter() compares it with the
 * version it last worked from, so the box is measured again only after an edit. Lists are stored
 * unchecked, and valid() tests them when asked.
 */
#include "platform/render/mesh.h"

#include <algorithm>
#include <cstring>
#include "platform/render/device.h"
#include "platform/render/gl/backend.h"
#include "platform/render/render_texture.h"
#include "platform/render/texture.h"
#include "platform/runtime/log.h"

namespace platform::render {

// --- Mesh

Mesh::Mesh(const Mesh& other)
    : positions_(other.positions_),
      normals_(other.normals_),
      uvs_(other.uvs_),
      colors_(other.colors_),
      indices_(other.indices_) {}

Mesh& Mesh::operator=(const Mesh& other) {
  if (this == &other) return *this;
  positions_ = other.positions_;
  normals_ = other.normals_;
  uvs_ = other.uvs_;
  colors_ = other.colors_;
  indices_ = other.indices_;
  // The version counts up from this mesh's own value; taking over the other's could match
  // boundsVersion_ and leave a stale centre in use.
  changed();
  return *this;
}

Mesh::~Mesh() = default;

Mesh Mesh::quad() {
  Mesh m;
  m.setPositions({{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}});
  m.setNormals({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  m.setUvs({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // The corners are listed clockwise from the top-left, so 0, 3, 2 (top-left, bottom-left,
  // bottom-right) winds counter-clockwise seen from +Z.
  m.setIndices({0, 3, 2, 0, 2, 1});
  return m;
}

void Mesh::changed() { ++version_; }
void Mesh::setPositions(std::vector<glm::vec3> v) { positions_ = std::move(v), changed(); }
void Mesh::setNormals(std::vector<glm::vec3> v) { normals_ = std::move(v), changed(); }
void Mesh::setUvs(std::vector<glm::vec2> v) { uvs_ = std::move(v), changed(); }
void Mesh::setColors(std::vector<glm::vec4> v) { colors_ = std::move(v), changed(); }
void Mesh::setIndices(std::vector<uint32_t> v) { indices_ = std::move(v), changed(); }

glm::vec3 Mesh::boundsCenter() const {
  if (boundsVersion_ == version_) return boundsCenter_;
  // Stamped before the empty check, so the origin is cached for an empty mesh too.
  boundsVersion_ = version_;
  boundsCenter_ = glm::vec3(0);
  if (positions_.empty()) return boundsCenter_;
  glm::vec3 lo = positions_.front(), hi = positions_.front();
  for (const glm::vec3& p : positions_) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  boundsCenter_ = (lo + hi) * 0.5f;
  return boundsCenter_;
}

bool Mesh::valid() const {
  if (indices_.empty()) return positions_.size() % 3 == 0;
  if (indices_.size() % 3 != 0) return false;
  const size_t n = positions_.size();
  return std::all_of(indices_.begin(), indices_.end(), [n](uint32_t i) { return i < n; });
}

}  // namespace platform::render
