// A particle system simulated on the CPU; the renderer draws its particles as camera-facing
// squares with the item's material (normally the "particles" shader).
//
//   platform::render::ParticleSimulation sparks({.startSize = 0.1f, .startSpeed = 2, .emissionRate = 30,
//                                            .lifetime = 1.5f, .seed = 7});
//   sparks.simulate(deltaTime);                       // each frame, from the component
//   items.push_back({.particles = &sparks, .material = &sparkLook, .model = emitterToWorld});
//
// Particles live in the emitter's space: they start at its origin and fly off inside a cone of
// coneAngle degrees around its +Z axis at startSpeed, with gravity added per second. The random
// numbers come from `seed`, so the same seed and the same sequence of simulate() steps give the
// same particles on every machine.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace platform::render {

struct ParticleSettings {
  float startSize = 1.0f;      // edge of the square, in the emitter's units
  float startSpeed = 5.0f;     // units per second
  float emissionRate = 10.0f;  // particles per second
  float lifetime = 5.0f;       // seconds
  int maxParticles = 1000;
  glm::vec4 startColor{1, 1, 1, 1};
  float coneAngle = 25.0f;
  glm::vec3 gravity{0, 0, 0};
  bool looping = true;
  float duration = 5.0f;       // seconds of emission when not looping
  bool playOnStart = true;
  uint32_t seed = 1;
};

struct Particle {
  glm::vec3 position{0};
  glm::vec3 velocity{0};
  glm::vec4 color{1};
  float size = 1;
  float age = 0;
  float lifetime = 1;
};

class ParticleSimulation {
 public:
  explicit ParticleSimulation(ParticleSettings settings = {});

  const ParticleSettings& settings() const { return settings_; }
  // Takes effect for new particles; a new seed restarts the random sequence.
  void setSettings(const ParticleSettings& settings);

  void play();
  // Stops emitting; clear also removes the living particles.
  void stop(bool clear = false);
  void clear();
  bool isPlaying() const { return playing_; }

  // Ages, moves and retires particles, then emits for this step. Negative or non-finite steps
  // are ignored.
  void simulate(float deltaTime);
  // Emits `count` particles at once (capped by maxParticles).
  void emit(int count);

  const std::vector<Particle>& particles() const { return particles_; }
  float time() const { return time_; }

 private:
  float nextRandom();
  void spawn();

  ParticleSettings settings_;
  std::vector<Particle> particles_;
  bool playing_ = false;
  float time_ = 0;
  double emitDebt_ = 0;  // particles owed; double so that long runs do not lose any
  uint64_t random_ = 0;
};

}  // namespace platform::render
