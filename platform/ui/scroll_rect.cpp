/*
 * Moves a content rectangle under a finger and lets it glide or spring back once released.
 * beginDrag records where finger and content stood, dragTo places the content from those two
 * points, and lateUpdate samples the speed during the drag, then uses it for the glide or spring
 * afterwards. Both dragTo and lateUpdate ask boundsOffset how far the content is past an end, and
 * both finish in reportIfMoved, which notifies listeners only when the normalised position has
 * changed.
 */
#include "platform/ui/scroll_rect.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/time.h"
#include "platform/ui/layout_group.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {

// What a pull of `over` pixels past an end shows as: follows at first, saturates at `limit`.
float rubber(float over, float viewSize) {
  // The floor of 1 keeps the division defined for a view of zero size. In a view of 400 the limit
  // is 200, so a pull of 100 shows as 200 * 100 / 300, about 67.
  const float limit = std::max(1.0f, viewSize * 0.5f);
  const float d = std::abs(over);
  return std::copysign(limit * d / (d + limit), over);
}

// A critically damped spring towards `target`, reaching it in about `smoothTime` seconds.
float springTowards(float current, float target, float& velocity, float smoothTime, float dt) {
  smoothTime = std::max(0.0001f, smoothTime);
  const float omega = 2.0f / smoothTime;
  const float x = omega * dt;
  // Approximates exp(-x) without exceeding 1, so a long frame cannot make the spring blow up.
  const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = current - target;
  const float temp = (velocity + omega * change) * dt;
  velocity = (velocity - omega * temp) * decay;
  float out = target + (change + temp) * decay;
  // Never overshoot the end it springs to.
  if ((target - current > 0) == (out > target)) {
    out = target;
    velocity = 0;
  }
  return out;
}

}  // namespace

void ScrollRect::describe(TypeBuilder<ScrollRect>& t) {
  t.field("content", &ScrollRect::content);
  t.field("viewport", &ScrollRect::viewport);
  t.field("horizontal", &ScrollRect::horizontal);
  t.field("vertical", &ScrollRect::vertical);
  t.field("elasticity", &ScrollRect::elasticity);
  t.field("inertia", &ScrollRect::inertia);
  t.field("decelerationRate", &ScrollRect::decelerationRate);
  t.field("onValueChanged", &ScrollRect::onValueChangedCalls);
  t.field("onEndDrag", &ScrollRect::onEndDragCalls);
}

Rect ScrollRect::viewRect() const {
  if (RectTransform* v = viewport.lock()) return v->screenRect();
  return RectTransform::rectOf(gameObject());
}

// Positive means right or up. Content no larger than the view is pinned to its left and top edges;
// larger content only has to cover the view: with the view from 0 to 400 and content from -300 to
// 300, x is 100.
glm::vec2 ScrollRect::boundsOffset() const {
  glm::vec2 off{0, 0};
  RectTransform* c = content.lock();
  if (!c) return off;
  const Rect cr = c->screenRect(), vr = viewRect();
  if (horizontal) {
    const float cRight = cr.x + cr.width, vRight = vr.x + vr.width;
    if (cr.width <= vr.width || cr.x > vr.x) off.x = vr.x - cr.x;
    else if (cRight < vRight) off.x = vRight - cRight;
  }
  if (vertical) {
    const float cTop = cr.y + cr.height, vTop = vr.y + vr.height;
    if (cr.height <= vr.height || cTop < vTop) off.y = vTop - cTop;
    else if (cr.y > vr.y) off.y = vr.y - cr.y;
  }
  return off;
}

glm::vec2 ScrollRect::normalizedPosition() const {
  RectTransform* c = content.lock();
  if (!c) return {0, 1};
  const Rect cr = c->screenRect(), vr = viewRect();
  glm::vec2 n{0, 1};
  const float hiddenX = cr.width - vr.width;
  if (hiddenX > 0) n.x = (vr.x - cr.x) / hiddenX;
  else if (vr.width > 0) n.x = (vr.x - cr.x) / vr.width;
  const float hiddenY = cr.height - vr.height;
  // hiddenY is zero or negative here. With a view from 0 to 400 and content 300 high resting at y
  // 100, this gives 1 + (0 - 100 + 100) / 400 = 1.
  if (hiddenY > 0) n.y = (vr.y - cr.y) / hiddenY;
  else if (vr.height > 0) n.y = 1 + (vr.y - cr.y - hiddenY) / vr.height;
  return n;
}

void ScrollRect::reportIfMoved() {
  if (!content) return;
  const glm::vec2 n = normalizedPosition();
  if (!haveReported_) {
    // The first measurement is where the list starts, not a change.
    reported_ = n;
    haveReported_ = true;
    return;
  }
  if (std::abs(n.x - reported_.x) < 1e-6f && std::abs(n.y - reported_.y) < 1e-6f) return;
  reported_ = n;
  // A bound call may destroy this component, so the reference is checked before the listeners are
  // invoked.
  Ref<ScrollRect> self(this);
  invokeAll(onValueChangedCalls, Json(Json::Array{Json(n.x), Json(n.y)}));
  if (self) onValueChanged.invoke(n);
}

void ScrollRect::beginDrag(glm::vec2 pressPoint) {
  RectTransform* c = content.lock();
  if (!c || !isActiveAndEnabled()) return;
  // Sets the baseline before anything moves; otherwise the drag's first movement would be
  // swallowed as the first measurement.
  if (!haveReported_) reportIfMoved();
  dragging_ = true;
  pointerStart_ = pressPoint;
  contentStart_ = c->anchoredPosition;
  velocity_ = {0, 0};
}

void ScrollRect::dragTo(glm::vec2 point) {
  RectTransform* c = content.lock();
  if (!dragging_ || !c) return;
  // The finger moves in pixels, the content in layout units of its canvas.
  const float upp = c->unitsPerPixel();
  glm::vec2 delta = point - pointerStart_;
  if (!horizontal) delta.x = 0;
  if (!vertical) delta.y = 0;
  glm::vec2 target = contentStart_ + delta * upp;
  // boundsOffset reads the transform, so the uncorrected position must be in place before it is
  // measured.
  c->anchoredPosition = target;
  const glm::vec2 off = boundsOffset();
  if (elasticity > 0) {
    const Rect vr = viewRect();
    // Adding off.x alone would put the content exactly at its end; holding back the rubber part
    // leaves the softened pull. With off.x at -100 and a view 400 wide, the content moves back by
    // about 33 and shows 67 past the end.
    if (off.x != 0) target.x += (off.x - rubber(off.x, vr.width)) * upp;
    if (off.y != 0) target.y += (off.y - rubber(off.y, vr.height)) * upp;
  } else {
    target += off * upp;
  }
  c->anchoredPosition = target;
  reportIfMoved();
}

void ScrollRect::endDrag(glm::vec2 point) {
  if (!dragging_) return;
  dragTo(point);
  dragging_ = false;
  Ref<ScrollRect> self(this);
  invokeAll(onEndDragCalls);
  if (self) onEndDrag.invoke();
}

void ScrollRect::onDisable() {
  dragging_ = false;
  velocity_ = {0, 0};
  havePrevious_ = false;
}

void ScrollRect::lateUpdate() {
  RectTransform* c = content.lock();
  if (!c) return;
  if (auto* layout = c->gameObject().getComponent<VerticalLayoutGroup>()) layout->refresh();
  const float dt = Time::deltaTime();
  glm::vec2 pos = c->anchoredPosition;
  if (dragging_) {
    if (dt > 0 && havePrevious_) {
      const glm::vec2 now = (pos - previousPosition_) / dt;
      // Smooths out jitter: a frame of 0.02 seconds moves the estimate a fifth of the way to the
      // latest speed.
      velocity_ += (now - velocity_) * std::min(1.0f, dt * 10);
    }
  } else if (dt > 0) {
    const glm::vec2 off = boundsOffset() * c->unitsPerPixel();
    const bool axis[2] = {horizontal, vertical};
    for (int a = 0; a < 2; ++a) {
      if (!axis[a]) {
        velocity_[a] = 0;
        continue;
      }
      if (off[a] != 0) {
        if (elasticity > 0 && std::abs(off[a]) >= 0.01f) {
          pos[a] = springTowards(pos[a], pos[a] + off[a], velocity_[a], elasticity, dt);
        } else {
          pos[a] += off[a];
          velocity_[a] = 0;
        }
      } else if (inertia) {
        // The power of dt makes the loss independent of the frame rate: at 0.135, a speed of 1000
        // falls to 135 after one second.
        velocity_[a] *= std::pow(std::clamp(decelerationRate, 0.0f, 1.0f), dt);
        if (std::abs(velocity_[a]) < 1) velocity_[a] = 0;
        pos[a] += velocity_[a] * dt;
      } else {
        velocity_[a] = 0;
      }
    }
    c->anchoredPosition = pos;
  }
  previousPosition_ = c->anchoredPosition;
  havePrevious_ = true;
  reportIfMoved();
}

}  // namespace platform::ui
