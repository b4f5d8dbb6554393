// A small folder of synthetic targets shared by the recognition tests: built once per test
// binary, because feature extraction for many targets is the slow part.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "reco/target_store.h"
#include "reco/views.h"

namespace recotest {

struct Corpus {
  std::filesystem::path dir;
  std::vector<reco::GrayPicture> pictures;
  std::vector<std::string> ids;
};

// Eight distinct prints (320 x 400 and 400 x 300), the first with metadata.
inline Corpus buildCorpus(const std::filesystem::path& dir) {
  Corpus c;
  c.dir = dir;
  auto store = reco::TargetStore::open(dir);
  std::vector<reco::NewTarget> targets;
  for (int i = 0; i < 8; ++i) {
    auto picture = i % 2 ? reco::syntheticPicture(100 + i, 400, 300) : reco::syntheticPicture(100 + i, 320, 400);
    reco::NewTarget t;
    t.image = reco::encodePng(picture);
    t.name = "print-" + std::to_string(i);
    t.id = "t" + std::to_string(i);
    if (i == 0) t.metadata = R"({"bundleAndroid":""})";
    targets.push_back(std::move(t));
    c.pictures.push_back(std::move(picture));
  }
  for (auto& outcome : store->addMany(targets)) c.ids.push_back(outcome.added ? outcome.id : "not added: " + outcome.error);
  return c;
}

}  // namespace recotest
