/*
 * Simulates particles step by step from a seeded random sequence. Each simulate() call ages and
 * moves the living particles, removes the expired ones, then turns elapsed time into owed
 * particles and passes the whole ones to emit(), which caps them and calls spawn(). Stopping ends
 * only the emission: later steps still move and retire what is alive.
 */
#include "platform/render/particles.h"

#include <algorithm>
#include <cmath>

namespace platform::render {
namespace {

constexpr float kPi = 3.14159265358979f;

uint64_t seedState(uint32_t seed) { return 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 1 | 1); }

}  // namespace

ParticleSimulation::ParticleSimulation(ParticleSettings settings) : settings_(settings), random_(seedState(settings.seed)) {
  if (settings_.playOnStart) playing_ = true;
}

void ParticleSimulation::setSettings(const ParticleSettings& settings) {
  if (settings.seed != settings_.seed) random_ = seedState(settings.seed);
  settings_ = settings;
  // Particles are appended and removal keeps their order, so shrinking the list drops the newest;
  // a negative limit counts as 0.
  if (static_cast<int>(particles_.size()) > std::max(settings_.maxParticles, 0)) {
    particles_.resize(static_cast<size_t>(std::max(settings_.maxParticles, 0)));
  }
}

void ParticleSimulation::play() {
  // A one-shot run that reached its duration starts over; one stopped midway resumes from its
  // time.
  if (!playing_ && !settings_.looping && time_ >= settings_.duration) time_ = 0;
  playing_ = true;
}

void ParticleSimulation::stop(bool clearParticles) {
  playing_ = false;
  emitDebt_ = 0;
  if (clearParticles) clear();
}

void ParticleSimulation::clear() { particles_.clear(); }

// splitmix64: small, fast and the same on every platform (unlike std:: distributions).
float ParticleSimulation::nextRandom() {
  uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 24 bits fit a float exactly, so the largest result is 1 - 2^-24 and never rounds up to
  // 1.
  return static_cast<float>(z >> 40) / static_cast<float>(1ull << 24);  // [0, 1)
}

void ParticleSimulation::spawn() {
  // Directions are spread evenly over the spherical cap of the cone.
  const float maxAngle = std::clamp(settings_.coneAngle, 0.0f, 180.0f) * kPi / 180.0f;
  // Equal steps in the cosine cover equal areas of the sphere; drawing the angle itself evenly
  // would crowd particles around the axis.
  const float cosTheta = 1 - nextRandom() * (1 - std::cos(maxAngle));
  const float sinTheta = std::sqrt(std::max(0.0f, 1 - cosTheta * cosTheta));
  const float phi = 2 * kPi * nextRandom();
  Particle p;
  p.velocity = glm::vec3(sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta) * settings_.startSpeed;
  p.color = settings_.startColor;
  p.size = settings_.startSize;
  p.lifetime = std::max(settings_.lifetime, 1e-3f);
  particles_.push_back(p);
}

void ParticleSimulation::emit(int count) {
  const int room = std::max(settings_.maxParticles, 0) - static_cast<int>(particles_.size());
  for (int i = 0; i < std::min(count, room); ++i) spawn();
}

void ParticleSimulation::simulate(float deltaTime) {
  // Written as a negation so that NaN is rejected as well.
  if (!(deltaTime > 0) || !std::isfinite(deltaTime)) return;
  for (Particle& p : particles_) {
    p.age += deltaTime;
    p.velocity += settings_.gravity * deltaTime;
    p.position += p.velocity * deltaTime;
  }
  particles_.erase(std::remove_if(particles_.begin(), particles_.end(),
                                  [](const Particle& p) { return p.age >= p.lifetime; }),
                   particles_.end());
  if (!playing_) return;
  float emitting = deltaTime;
  if (!settings_.looping) {
    // Only the part of the step inside the duration emits: with duration 5, time 4.9 and a step of
    // 0.25, that is 0.1 s.
    emitting = std::clamp(settings_.duration - time_, 0.0f, deltaTime);
    if (time_ + deltaTime >= settings_.duration) playing_ = false;
  }
  time_ += deltaTime;
  emitDebt_ += static_cast<double>(std::max(settings_.emissionRate, 0.0f)) * emitting;
  // Steps like 0.02 s are not exact in binary; without the allowance 25 x 0.4 owed particles
  // would come out as 9.9999 and one particle would be lost.
  const int due = static_cast<int>(std::floor(emitDebt_ + 1e-4));
  // The allowance can round 9.9999 up to 10, which would leave a negative debt without the max.
  emitDebt_ = std::max(0.0, emitDebt_ - due);
  // The debt is already paid here, so particles that emit() has no room for are dropped, not
  // emitted later.
  emit(due);
}

}  // namespace platform::render
