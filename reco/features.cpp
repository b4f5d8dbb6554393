#include "reco/features.h"

#include <algorithm>
#include <cstring>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace reco {

namespace {

// ORB keeps the strongest corners of the whole picture, which on real prints cluster on one
// busy region; asking for more and keeping the best per grid cell spreads them out, and that
// is what makes a partly hidden or steeply tilted print still match.
std::vector<int> spreadOut(const std::vector<cv::KeyPoint>& kps, int width, int height, int wanted) {
  constexpr int kGrid = 8;
  std::vector<std::vector<int>> cells(kGrid * kGrid);
  for (int i = 0; i < static_cast<int>(kps.size()); ++i) {
    int cx = std::clamp(static_cast<int>(kps[i].pt.x * kGrid / std::max(1, width)), 0, kGrid - 1);
    int cy = std::clamp(static_cast<int>(kps[i].pt.y * kGrid / std::max(1, height)), 0, kGrid - 1);
    cells[cy * kGrid + cx].push_back(i);
  }
  for (auto& cell : cells) {
    std::sort(cell.begin(), cell.end(), [&](int a, int b) { return kps[a].response > kps[b].response; });
  }
  std::vector<int> chosen;
  chosen.reserve(wanted);
  for (std::size_t round = 0; static_cast<int>(chosen.size()) < wanted; ++round) {
    bool any = false;
    for (auto& cell : cells) {
      if (round < cell.size()) {
        chosen.push_back(cell[round]);
        any = true;
        if (static_cast<int>(chosen.size()) == wanted) break;
      }
    }
    if (!any) break;
  }
  return chosen;
}

}  // namespace

Features extractFeatures(const GrayPicture& picture, int maxFeatures) {
  return extractFeatures(picture.pixels.data(), picture.width, picture.height, picture.width, maxFeatures);
}

Features extractFeatures(const std::uint8_t* gray, int width, int height, int stride, int maxFeatures) {
  Features out;
  out.width = width;
  out.height = height;
  if (width < 32 || height < 32) return out;
  cv::Mat full(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray), static_cast<std::size_t>(stride));
  double scale = std::min(1.0, static_cast<double>(kWorkingSide) / std::max(width, height));
  cv::Mat work;
  if (scale < 1.0) {
    cv::resize(full, work, cv::Size(), scale, scale, cv::INTER_AREA);
  } else {
    work = full;
  }
  auto orb = cv::ORB::create(maxFeatures * 3, 1.2f, 8, 19, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
  std::vector<cv::KeyPoint> kps;
  orb->detect(work, kps);
  if (kps.empty()) return out;
  std::vector<int> keep = spreadOut(kps, work.cols, work.rows, maxFeatures);
  std::vector<cv::KeyPoint> chosen;
  chosen.reserve(keep.size());
  for (int i : keep) chosen.push_back(kps[i]);
  cv::Mat desc;
  orb->compute(work, chosen, desc);
  out.keypoints.reserve(chosen.size());
  out.descriptors.reserve(chosen.size());
  // Back to the full picture's pixel centres: x_full = (x_work + 0.5) / scale - 0.5.
  for (int i = 0; i < static_cast<int>(chosen.size()); ++i) {
    const auto& k = chosen[i];
    Keypoint p;
    p.x = static_cast<float>((k.pt.x + 0.5) / scale - 0.5);
    p.y = static_cast<float>((k.pt.y + 0.5) / scale - 0.5);
    p.size = static_cast<float>(k.size / scale);
    p.angle = k.angle;
    p.octave = k.octave;
    p.response = k.response;
    Descriptor d{};
    std::memcpy(d.data(), desc.ptr<std::uint8_t>(i), 32);
    out.keypoints.push_back(p);
    out.descriptors.push_back(d);
  }
  return out;
}

}  // namespace reco
