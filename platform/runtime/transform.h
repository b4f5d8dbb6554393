// The pose of a scene object: local position, rotation (quaternion) and scale under its parent.
//
//   t.setLocalPosition({0, 0.1f, 0});
//   t.setLocalEulerAngles({90, 0, 0});               // z, then x, then y (platform/math/euler.h)
//   t.rotate({0, 0, -40}, Space::world);             // about the world axes
//   child.transform().setParent(&holder.transform()); // keeps the world pose
//
// Every GameObject has exactly one Transform; the parent/child links live here, ownership of the
// children lives in GameObject.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <string_view>
#include <vector>

namespace platform {

class GameObject;

enum class Space { self, world };

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  GameObject& gameObject() const { return *owner_; }

  const glm::vec3& localPosition() const { return localPosition_; }
  const glm::quat& localRotation() const { return localRotation_; }
  const glm::vec3& localScale() const { return localScale_; }
  void setLocalPosition(const glm::vec3& p) { localPosition_ = p; }
  void setLocalRotation(const glm::quat& q);
  void setLocalScale(const glm::vec3& s) { localScale_ = s; }
  glm::vec3 localEulerAngles() const;  // degrees, each in [0, 360)
  void setLocalEulerAngles(const glm::vec3& degrees);

  glm::vec3 position() const;
  glm::quat rotation() const;
  glm::vec3 lossyScale() const;
  void setPosition(const glm::vec3& world);
  void setRotation(const glm::quat& world);
  glm::mat4 localToWorldMatrix() const;
  glm::mat4 localMatrix() const;

  // Turns by Euler angles (degrees) about the object's own axes or the world axes.
  void rotate(const glm::vec3& eulerDegrees, Space space = Space::self);

  Transform* parent() const { return parent_; }
  std::size_t childCount() const { return children_.size(); }
  Transform& child(std::size_t i) const { return *children_.at(i); }
  const std::vector<Transform*>& children() const { return children_; }
  // Child by relative path "A/B"; nullptr when absent.
  Transform* find(std::string_view path) const;
  bool isChildOf(const Transform& ancestor) const;  // itself counts

  // Moves the object under another parent (nullptr: a root of its scene). With worldPositionStays
  // the local pose is recomputed so the world pose stays.
  void setParent(Transform* newParent, bool worldPositionStays = true);
  void setSiblingIndex(std::size_t index);
  std::size_t siblingIndex() const;

 private:
  friend class GameObject;
  // The engine moves objects through GameObject::detachFromOwner and attach only.
  GameObject* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;  // mirrors the owning list in GameObject, same order
  glm::vec3 localPosition_{0, 0, 0};
  glm::quat localRotation_{1, 0, 0, 0};
  glm::vec3 localScale_{1, 1, 1};
};

}  // namespace platform
