// Triangle meshes: positions with optional normals, texture coordinates and vertex colours.
//
//   auto quad = std::make_shared<platform::render::Mesh>(platform::render::Mesh::quad());
//   platform::render::Mesh m;
//   m.setPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
//   m.setIndices({0, 1, 2});
//
// Triangles are counter-clockwise seen from their front. Without indices every three positions
// make a triangle. An attribute list whose length differs from the positions' is not used (its
// default applies: normal +Z, uv (0, 0), colour white); a mesh with an index past its positions
// is not drawn (logged once). Every setter marks the mesh for upload.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

namespace platform::render {

namespace gl {
struct MeshGpu;
struct Access;
}  // namespace gl

class Mesh {
 public:
  Mesh() = default;
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh& other);
  ~Mesh();

  // A 1 x 1 square in the XY plane centred on the origin, facing +Z, uv (0, 0) at the top-left
  // corner (-0.5, +0.5).
  static Mesh quad();

  const std::vector<glm::vec3>& positions() const { return positions_; }
  const std::vector<glm::vec3>& normals() const { return normals_; }
  const std::vector<glm::vec2>& uvs() const { return uvs_; }
  const std::vector<glm::vec4>& colors() const { return colors_; }
  const std::vector<uint32_t>& indices() const { return indices_; }

  void setPositions(std::vector<glm::vec3> positions);
  void setNormals(std::vector<glm::vec3> normals);
  void setUvs(std::vector<glm::vec2> uvs);
  void setColors(std::vector<glm::vec4> colors);
  void setIndices(std::vector<uint32_t> indices);

  // Centre of the axis-aligned box around the positions (the origin for an empty mesh).
  glm::vec3 boundsCenter() const;
  // False when an index points past the positions or the triangle count is not whole.
  bool valid() const;

 private:
  friend struct gl::Access;
  void changed();
  std::vector<glm::vec3> positions_;
  std::vector<glm::vec3> normals_;
  std::vector<glm::vec2> uvs_;
  std::vector<glm::vec4> colors_;
  std::vector<uint32_t> indices_;
  uint64_t version_ = 1;
  mutable uint64_t boundsVersion_ = 0;
  mutable glm::vec3 boundsCenter_{0};
  mutable std::shared_ptr<gl::MeshGpu> gpu_;
};

}  // namespace platform::render
