/*
 * Numbers objects from 1 and clears their shared life token on destruction, turning every Ref
 * false.
 */
#include "platform/runtime/object.h"

namespace platform {
namespace {
std::uint64_t nextId() {
  static std::uint64_t counter = 0;
  return ++counter;
}
}  // namespace

Object::Object() : life_(std::make_shared<LifeToken>()), id_(nextId()) {}
Object::~Object() { life_->alive = false; }

}  // namespace platform
