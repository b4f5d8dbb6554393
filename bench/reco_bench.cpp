// Recognition benchmark: the vocabulary index against exhaustive matching on the same camera
// views and target-free frames, at several corpus sizes, in one run. One thread; run it pinned to
// one core (bench/reco_bench.sh does).
//
//   reco-bench [--sizes 100,1000,10000] [--queries 200] [--exhaustive-queries 40]
//              [--empty 1000] [--pictures DIR] [--seed 1] [--folder DIR] [--dump FILE] [--stages]
//              [--probes COARSE,FINE[,COARSE_SLACK,FINE_SLACK]] [--top-up] [--min-rating R]
//
// --folder DIR keeps each size's target folder as DIR/N (with its ids in DIR/N.ids, and the
// targets the store refused with its reason in DIR/N.refused) and reuses it
// on the next run with the same corpus, so that a change to the decision is measured without
// filling the folder again. --dump FILE writes one line per query with every candidate the search
// verified (votes, matches, fitted, consistent inliers, inlier coverage, why it was turned down)
// and, for a view, how its true target fared before verification (matches, nearest, votes, rank);
// beside FILE go the frames of false accepts and the views not named rightly, each with its print.
// --stages adds where the index's query time went: decode, features, index look-up, voting,
// verification, for views and target-free frames, and in the slowest 5 %. --probes sets how many
// lists of the inverted index a query descriptor probes (default 2,2,8,8: the two nearest coarse
// words and in each the two nearest fine words, a farther word left out when it is more than the
// slack in bits farther than the nearest). --top-up replaces the prints the store refused (near-copies,
// too few features) by further ones, so that each size holds as many targets as asked for while
// the pictures last. --min-rating R leaves out the pictures' prints that `target rate` gives fewer
// than R stars, before the folder is filled.
//
// Targets are the pictures of DIR (PNG/JPEG/WebP, searched recursively, whole or cut into as few
// tiles as the sizes need, near-copies left out by the store's own check), or seeded synthetic
// prints when DIR is not given. Views: tilt 0-60 degrees, scale 0.25-1, blur up to 2 px, noise, +-40 % light, up to 30 %
// occlusion, JPEG 75-95, with the truth. Target-free frames: clutter, and prints that were never
// registered, half each.
#include "reco/features.h"
#include "reco/generation.h"
#include "reco/recognizer.h"
#include "reco/target_store.h"
#include "reco/views.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Args {
  std::vector<int> sizes = {100, 1000, 10000};
  int queries = 200;
  int exhaustiveQueries = 40;
  int empty = 1000;
  std::string pictures;
  std::uint32_t seed = 1;
  std::string folder;
  std::string dump;
  bool stages = false;
  bool topUp = false;
  int minRating = 0;
  reco::SearchOptions probes;
};

std::vector<int> parseSizes(const std::string& text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto comma = text.find(',', start);
    int n = std::atoi(text.substr(start, comma - start).c_str());
    if (n > 0) out.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Targets from real pictures: each picture (its longest side brought to 960 px at most) is cut
// into as few tiles as the targets wanted need, so that they come from as many pictures as
// possible: whole pictures when the folder has as many pictures as targets wanted, else 2, 3 ... 9
// tiles of each (the longer side of the tile halved first), none under 240 px a side. Files are
// taken in the order of their names (fetch_pictures.sh names them by checksum, which mixes the
// packages).
std::vector<reco::GrayPicture> tilesOf(const std::vector<fs::path>& files, int wanted, int perPicture, bool quiet) {
  std::vector<reco::GrayPicture> out;
  auto leftOut = [&](const fs::path& f, const std::string& why) {
    if (!quiet) std::fprintf(stderr, "reco-bench: %s: %s; left out\n", f.c_str(), why.c_str());
  };
  for (const auto& f : files) {
    if (static_cast<int>(out.size()) >= wanted) break;
    reco::GrayPicture p;
    if (f.extension() == ".webp") {
      // The service takes PNG and JPEG only; WebP pictures (some packages ship only those) are
      // decoded here and registered as PNG.
      cv::Mat m = cv::imread(f.string(), cv::IMREAD_GRAYSCALE);
      if (m.empty()) {
        leftOut(f, "not a WebP picture OpenCV reads");
        continue;
      }
      p = reco::shrinkGray(m.ptr<std::uint8_t>(0), m.cols, m.rows, static_cast<int>(m.step[0]), 4096);
    } else {
      std::ifstream in(f, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      try {
        p = reco::decodeGray(bytes);
      } catch (const std::exception& e) {
        leftOut(f, e.what());
        continue;
      }
    }
    if (p.width < 240 || p.height < 240) {
      leftOut(f, "under 240 px a side");
      continue;
    }
    p = reco::shrinkGray(p.pixels.data(), p.width, p.height, p.width, 960);
    int cols = 1, rows = 1;
    while (cols * rows < perPicture) {
      bool wide = p.width / cols >= p.height / rows;
      if (wide && cols < 3 && p.width / (cols + 1) >= 240) ++cols;
      else if (rows < 3 && p.height / (rows + 1) >= 240) ++rows;
      else if (cols < 3 && p.width / (cols + 1) >= 240) ++cols;
      else break;
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        int w = p.width / cols, h = p.height / rows;
        reco::GrayPicture t{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
        for (int y = 0; y < h; ++y)
          std::copy_n(p.pixels.data() + static_cast<std::size_t>(r * h + y) * p.width + c * w, w,
                      t.pixels.data() + static_cast<std::size_t>(y) * w);
        out.push_back(std::move(t));
      }
    }
  }
  if (static_cast<int>(out.size()) > wanted) out.resize(wanted);
  return out;
}

// `spare` more after the `wanted` ones, cut the same way (for --top-up).
std::vector<reco::GrayPicture> loadPictures(const std::string& dir, int wanted, int spare) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename() != b.filename() ? a.filename() < b.filename() : a < b;
  });
  if (files.empty()) return {};
  // Pictures that do not decode, or that are too small to cut, give fewer tiles than counted on:
  // then once more with one tile more a picture.
  int perPicture = std::clamp((wanted + static_cast<int>(files.size()) - 1) / static_cast<int>(files.size()), 1, 9);
  std::vector<reco::GrayPicture> out = tilesOf(files, wanted + spare, perPicture, false);
  while (static_cast<int>(out.size()) < wanted && perPicture < 9) out = tilesOf(files, wanted + spare, ++perPicture, true);
  std::fprintf(stderr, "reco-bench: %zu prints from %zu picture files in %s, up to %d tiles a picture\n", out.size(),
               files.size(), dir.c_str(), perPicture);
  return out;
}

struct Query {
  int target = -1;  // -1: a frame without any registered target
  int rating = 0;   // of the target, as `target rate` gives it
  bool clutter = false;
  reco::ViewParams params;
  std::vector<std::uint8_t> bytes;
};

struct Tally {
  std::vector<double> ms;
  std::vector<reco::QueryCost> costs;  // per query, in the order of `ms`
  std::vector<bool> isView;
  int right = 0, wrong = 0, missed = 0, total = 0;
  int empty = 0, falseAccepts = 0;
  std::map<std::string, std::pair<int, int>> buckets;  // name: right, total
};

std::string bucketTilt(double t) { return t < 30 ? "tilt 0-30" : t < 45 ? "tilt 30-45" : "tilt 45-60"; }
std::string bucketScale(double s) { return s < 0.4 ? "scale 0.25-0.4" : s < 0.7 ? "scale 0.4-0.7" : "scale 0.7-1"; }
std::string bucketBlur(double b) { return b < 1 ? "blur < 1 px" : "blur 1-2 px"; }
std::string bucketOcclusion(double o) { return o < 0.15 ? "occlusion < 15 %" : "occlusion 15-30 %"; }
bool isTypical(const reco::ViewParams& p) { return p.tiltDeg < 45 && p.scale >= 0.4 && p.occlusion < 0.15; }
std::string bucketRating(int stars) { return stars == 0 ? "rated 0" : stars <= 2 ? "rated 1-2" : "rated 3-5"; }

// Views first (up to `views`), then up to `empties` target-free frames.
Tally run(reco::Recognizer& recognizer, const std::vector<Query>& queries, const std::vector<std::string>& ids, int views,
          int empties) {
  Tally t;
  int v = 0, e = 0;
  for (const Query& q : queries) {
    if (q.target >= 0 ? v++ >= views : e++ >= empties) continue;
    auto start = Clock::now();
    reco::QueryReply reply = recognizer.query(q.bytes);
    t.ms.push_back(secondsSince(start) * 1000);
    t.costs.push_back(reply.cost);
    t.isView.push_back(q.target >= 0);
    std::string named = reply.results.empty() ? "" : reply.results.front().id;
    if (q.target < 0) {
      ++t.empty;
      if (!named.empty()) ++t.falseAccepts;
      continue;
    }
    ++t.total;
    bool right = named == ids[q.target];
    if (right) ++t.right;
    else if (named.empty()) ++t.missed;
    else ++t.wrong;
    if (isTypical(q.params)) {
      t.buckets["typical"].first += right;
      t.buckets["typical"].second += 1;
      // What an owner can expect of a print the rating does not warn about.
      if (q.rating > 0) {
        t.buckets["typical, rated 1-5"].first += right;
        t.buckets["typical, rated 1-5"].second += 1;
      }
    }
    for (const std::string& b : {bucketTilt(q.params.tiltDeg), bucketScale(q.params.scale), bucketBlur(q.params.blurSigma),
                                 bucketOcclusion(q.params.occlusion), bucketRating(q.rating)}) {
      t.buckets[b].first += right;
      t.buckets[b].second += 1;
    }
  }
  return t;
}

double share(int a, int b) { return b > 0 ? double(a) / b : 0; }

// Mean stage times and work of the queries `pick` keeps.
std::string stageRow(const char* label, const Tally& t, const std::function<bool(std::size_t)>& pick) {
  double n = 0, total = 0, dec = 0, ext = 0, idx = 0, vote = 0, ver = 0, cand = 0, verified = 0, scanned = 0;
  int views = 0;
  for (std::size_t i = 0; i < t.ms.size(); ++i) {
    if (!pick(i)) continue;
    const auto& c = t.costs[i];
    n += 1;
    total += t.ms[i];
    dec += c.decodeMs;
    ext += c.extractMs;
    idx += c.indexMs;
    vote += c.voteMs;
    ver += c.verifyMs;
    cand += c.candidates;
    verified += c.verified;
    scanned += static_cast<double>(c.scanned);
    views += t.isView[i];
  }
  if (n == 0) return "";
  char b[400];
  std::snprintf(b, sizeof b, "| %s | %.0f (%d views) | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.2f / %.2f | %.2f |\n", label, n, views,
                total / n, dec / n, ext / n, idx / n, vote / n, ver / n, cand / n, verified / n, scanned / n / 1e6);
  return b;
}

std::string stageTable(int size, const Tally& t) {
  std::string out = "\n" + std::to_string(size) +
                    " targets, index, mean per query:\n\n| queries | n | total ms | decode | features | index look-up | voting | "
                    "verification | candidates / verified | M descriptors compared |\n|---|---|---|---|---|---|---|---|---|---|\n";
  double p95 = percentile(t.ms, 0.95);
  out += stageRow("all", t, [](std::size_t) { return true; });
  out += stageRow("views", t, [&](std::size_t i) { return bool(t.isView[i]); });
  out += stageRow("target-free", t, [&](std::size_t i) { return !t.isView[i]; });
  out += stageRow("slowest 5 %", t, [&](std::size_t i) { return t.ms[i] >= p95; });
  return out;
}

// Every query again through the search itself, with every candidate it verified: what the
// decision saw on a frame it named wrongly or should not have named.
void dumpCandidates(const std::string& file, const fs::path& dir, const std::vector<Query>& queries,
                    const std::vector<std::string>& ids, const std::vector<reco::GrayPicture>& prints, int size) {
  auto snap = reco::detail::loadLastGood(dir, nullptr, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  std::FILE* out = std::fopen(file.c_str(), "a");
  if (!out) {
    std::fprintf(stderr, "reco-bench: cannot write %s\n", file.c_str());
    return;
  }
  std::fprintf(out, "# size\tquery\tkind\ttruth\ttilt\tscale\tocclusion\tnamed\tcandidates (id votes matches fitted inliers coverage verdict; corners)\n");
  std::vector<reco::detail::Examined> examined;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    reco::GrayPicture picture = reco::decodeGray(q.bytes);
    reco::Features features = reco::extractQueryFeatures(picture);
    reco::detail::QueryOptions options;
    options.examined = &examined;
    auto found = reco::detail::search(*snap, features, options);
    const auto& targets = snap->index.targets();
    std::fprintf(out, "%d\t%zu\t%s\t%s\t%.1f\t%.2f\t%.2f\t%s", size, i,
                 q.target >= 0 ? "view" : q.clutter ? "clutter" : "stranger", q.target >= 0 ? ids[q.target].c_str() : "-",
                 q.params.tiltDeg, q.params.scale, q.params.occlusion,
                 found.empty() ? "-" : targets[found.front().slot]->id.c_str());
    for (const auto& e : examined) {
      const auto& v = e.verified;
      std::fprintf(out, "\t%s %d %d %d %d %.3f/%.3f %s", targets[e.slot]->id.c_str(), e.votes, v.matches, v.fitted, v.inliers,
                   v.coverage, v.featureShare, v.rejected ? v.rejected : "accepted");
      if (!v.rejected) {
        std::fprintf(out, "; box %.0f,%.0f-%.0f,%.0f;", v.inlierBox[0].x, v.inlierBox[0].y, v.inlierBox[1].x, v.inlierBox[1].y);
        for (const auto& c : v.corners) std::fprintf(out, " %.0f,%.0f", c.x, c.y);
      }
    }
    if (q.target >= 0) {
      // How the true target fared before verification: query descriptors that match it inside
      // the target alone (what verification would start from), that found it as their nearest
      // index neighbour, that voted for it, and its place among the targets voted for.
      std::size_t truth = targets.size();
      for (std::size_t t = 0; t < targets.size(); ++t) {
        if (targets[t]->id == ids[q.target]) truth = t;
      }
      if (truth < targets.size()) {
        const auto& td = targets[truth]->features.descriptors;
        int inside = 0;
        for (const auto& d : features.descriptors) {
          int best = 999, second = 999;
          for (const auto& t : td) {
            int h = reco::hamming(d, t);
            if (h < best) {
              second = best;
              best = h;
            } else if (h < second) {
              second = h;
            }
          }
          inside += best <= 64 && best < 0.8 * second;
        }
        std::vector<reco::Neighbour> neighbours;
        snap->index.search(features.descriptors, options.mode, options.search, neighbours);
        std::map<std::uint32_t, int> votes;
        int nearest = 0;
        for (const auto& n : neighbours) {
          if (n.distance > 64) continue;
          nearest += n.target == truth;
          if (n.otherTarget != 999 && n.distance >= 0.9 * n.otherTarget) continue;
          ++votes[n.target];
        }
        int rank = 1;
        for (auto [t, v] : votes) rank += v > votes[static_cast<std::uint32_t>(truth)] && t != truth;
        std::fprintf(out, "\ttruth: matches %d nearest %d votes %d rank %d", inside, nearest,
                     votes[static_cast<std::uint32_t>(truth)], rank);
        std::fprintf(out, "\trated %d%s", q.rating, isTypical(q.params) ? " typical" : "");
      }
    }
    std::fprintf(out, "\n");
    // The frames a target was named on although none is there, and the views whose target was
    // not named (with the print beside them), for a look.
    bool named = !found.empty();
    bool rightlyNamed = named && q.target >= 0 && targets[found.front().slot]->id == ids[q.target];
    if ((q.target < 0 && named) || (q.target >= 0 && !rightlyNamed)) {
      std::string stem = file + "-" + std::to_string(size) + "-q" + std::to_string(i);
      std::ofstream frame(stem + ".jpg", std::ios::binary);
      frame.write(reinterpret_cast<const char*>(q.bytes.data()), static_cast<std::streamsize>(q.bytes.size()));
      if (q.target >= 0) {
        auto png = reco::encodePng(prints[q.target]);
        std::ofstream(stem + "-print.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      }
    }
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "reco-bench: %s needs a value\n", k.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (k == "--sizes") a.sizes = parseSizes(value());
    else if (k == "--queries") a.queries = std::atoi(value().c_str());
    else if (k == "--exhaustive-queries") a.exhaustiveQueries = std::atoi(value().c_str());
    else if (k == "--empty") a.empty = std::atoi(value().c_str());
    else if (k == "--pictures") a.pictures = value();
    else if (k == "--seed") a.seed = static_cast<std::uint32_t>(std::atoi(value().c_str()));
    else if (k == "--folder") a.folder = value();
    else if (k == "--dump") a.dump = value();
    else if (k == "--stages") a.stages = true;
    else if (k == "--top-up") a.topUp = true;
    else if (k == "--min-rating") a.minRating = std::clamp(std::atoi(value().c_str()), 0, 5);
    else if (k == "--probes") {
      // COARSE,FINE[,COARSE_SLACK,FINE_SLACK]
      int c = 0, f = 0, cs = 8, fs = 8;
      if (std::sscanf(value().c_str(), "%d,%d,%d,%d", &c, &f, &cs, &fs) < 2 || c < 1 || f < 1) {
        std::fprintf(stderr, "reco-bench: --probes wants COARSE,FINE[,COARSE_SLACK,FINE_SLACK]\n");
        return 2;
      }
      a.probes = {c, f, cs, fs};
    }
    else {
      std::fprintf(stderr,
                   "usage: reco-bench [--sizes N,N] [--queries Q] [--exhaustive-queries Q] [--empty E] [--pictures DIR] "
                   "[--seed S] [--folder DIR] [--dump FILE] [--stages] [--probes C,F[,CS,FS]] [--top-up] [--min-rating R]\n");
      return 2;
    }
  }
  if (a.sizes.empty() || a.queries <= 0) {
    std::fprintf(stderr, "reco-bench: nothing to measure\n");
    return 2;
  }
  int largest = *std::max_element(a.sizes.begin(), a.sizes.end());
  std::vector<reco::GrayPicture> prints;
  if (!a.pictures.empty()) prints = loadPictures(a.pictures, largest, a.topUp ? largest / 2 : 0);
  if (a.minRating > 0 && !prints.empty()) {
    // An owner who heeds the rating's warning: prints `target rate` gives fewer stars are not
    // registered at all.
    std::size_t before = prints.size();
    std::erase_if(prints, [&](const reco::GrayPicture& p) { return reco::TargetStore::rate(p).stars < a.minRating; });
    std::fprintf(stderr, "reco-bench: %zu of %zu prints rated under %d stars; not registered\n", before - prints.size(), before, a.minRating);
  }
  bool synthetic = prints.empty();
  if (synthetic) {
    if (!a.pictures.empty()) std::fprintf(stderr, "reco-bench: no pictures in %s; synthetic prints instead\n", a.pictures.c_str());
    for (int i = 0; i < largest; ++i)
      prints.push_back(i % 2 ? reco::syntheticPicture(1000 + i, 400, 300) : reco::syntheticPicture(1000 + i, 320, 400));
  }
  std::printf("corpus: %zu %s prints; %d views and %d target-free frames per size; exhaustive on the first %d views and %d frames\n\n",
              prints.size(), synthetic ? "synthetic" : "picture-tile", a.queries, a.empty, a.exhaustiveQueries,
              std::min(a.empty, a.exhaustiveQueries));
  std::printf("| targets | store build s | index load s (exhaustive load s) | memory per target KiB (features only) | index p50 ms | p95 ms "
              "| exhaustive p50 ms | p95 ms | speed-up p50 / p95 | top-1 | typical top-1 | wrong | missed | false accepts | "
              "exhaustive top-1 / index top-1 on the same views |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::vector<std::string> detail;
  for (int size : a.sizes) {
    int wantedSize = size;
    size = std::min<int>(size, static_cast<int>(prints.size()));
    bool kept = !a.folder.empty();
    fs::path dir = kept ? fs::path(a.folder) / std::to_string(size)
                        : fs::temp_directory_path() / ("reco-bench-" + std::to_string(size) + "-" + std::to_string(::getpid()));
    fs::path idsFile = kept ? fs::path(a.folder) / (std::to_string(size) + ".ids") : fs::path();
    std::vector<std::string> ids;
    double buildSeconds = -1;  // -1: a kept folder was reused
    if (kept && fs::exists(idsFile) && fs::exists(dir)) {
      std::ifstream in(idsFile);
      for (std::string line; std::getline(in, line);) ids.push_back(line);
      // One line per print tried: at least the size, more when refused ones were replaced.
      if (static_cast<int>(ids.size()) < size || ids.size() > prints.size()) {
        std::fprintf(stderr, "reco-bench: %s does not list %d targets of this corpus; remove %s and it to fill it again\n",
                     idsFile.c_str(), size, dir.c_str());
        return 1;
      }
    } else {
      fs::remove_all(dir);
      fs::create_directories(dir.parent_path());
      auto buildStart = Clock::now();
      {
        auto store = reco::TargetStore::open(dir);
        int similar = 0, refused = 0, added = 0;
        std::string reasons;  // "t83<TAB>too similar to target t56 (212 matching points)", a line each
        // All at once (one vocabulary, trained on them all); with --top-up, the refused ones are
        // then replaced by further prints, in calls of as many as are missing.
        int next = 0;
        for (int want = size; want > 0 && next < static_cast<int>(prints.size()); want = a.topUp ? size - added : 0) {
          std::vector<reco::NewTarget> batch;
          for (; static_cast<int>(batch.size()) < want && next < static_cast<int>(prints.size()); ++next) {
            reco::NewTarget t;
            t.image = reco::encodePng(prints[next]);
            t.name = "target-" + std::to_string(next);
            t.id = "t" + std::to_string(next);
            batch.push_back(std::move(t));
          }
          // Synthetic prints are distinct by construction; picture tiles go through the near-copy check.
          auto outcomes = store->addMany(batch, !synthetic);
          for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const auto& o = outcomes[i];
            ids.push_back(o.added ? o.id : "");
            added += o.added;
            refused += !o.added;
            similar += o.similarTo.has_value();
            if (!o.added) reasons += *batch[i].id + "\t" + o.error + "\n";
          }
        }
        if (a.topUp && added < wantedSize)
          std::fprintf(stderr, "reco-bench: only %d targets for size %d: the pictures ran out\n", added, wantedSize);
        if (kept) std::ofstream(fs::path(a.folder) / (std::to_string(size) + ".refused")) << reasons;
        if (refused > 0)
          std::fprintf(stderr, "reco-bench: %d of %zu prints refused: %d near-copies of another, %d for another reason\n", refused,
                       ids.size(), similar, refused - similar);
      }
      buildSeconds = secondsSince(buildStart);
      if (kept) {
        std::ofstream out(idsFile.string() + ".part");
        for (const auto& id : ids) out << id << "\n";
        out.close();
        fs::rename(idsFile.string() + ".part", idsFile);
      }
    }
    int added = static_cast<int>(std::count_if(ids.begin(), ids.end(), [](const std::string& s) { return !s.empty(); }));

    std::mt19937 rng(a.seed + static_cast<std::uint32_t>(size));
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Query> queries;
    std::map<int, int> ratings;  // print: its stars
    while (static_cast<int>(queries.size()) < a.queries) {
      Query q;
      q.target = static_cast<int>(rng() % ids.size());
      if (ids[q.target].empty()) continue;
      q.params.tiltDeg = 60 * u(rng);
      q.params.tiltAxisDeg = 180 * u(rng);
      q.params.rollDeg = 60 * u(rng) - 30;
      q.params.scale = 0.25 + 0.75 * u(rng);
      q.params.blurSigma = 2 * u(rng);
      q.params.noiseSigma = 4 * u(rng);
      q.params.light = 0.6 + 0.8 * u(rng);
      q.params.occlusion = 0.3 * u(rng);
      q.params.jpegQuality = 75 + static_cast<int>(20 * u(rng));
      q.bytes = reco::renderView(prints[q.target], q.params, static_cast<std::uint32_t>(rng())).bytes;
      if (!ratings.count(q.target)) ratings[q.target] = reco::TargetStore::rate(prints[q.target]).stars;
      q.rating = ratings[q.target];
      queries.push_back(std::move(q));
    }
    for (int i = 0; i < a.empty; ++i) {
      Query q;
      if (i % 2 == 0) {
        q.clutter = true;
        q.bytes = reco::encodeJpeg(reco::syntheticBackground(static_cast<std::uint32_t>(rng()), 640, 480), 85);
      } else {
        // A print no one registered (seeds far from the corpus's), seen like a target.
        auto stranger = reco::syntheticPicture(5'000'000 + static_cast<std::uint32_t>(rng() % 1'000'000), 400, 320);
        q.params.tiltDeg = 40 * u(rng);
        q.params.scale = 0.4 + 0.5 * u(rng);
        q.bytes = reco::renderView(stranger, q.params, static_cast<std::uint32_t>(rng())).bytes;
      }
      queries.push_back(std::move(q));
    }

    auto loadStart = Clock::now();
    reco::Recognizer inverted(dir.string(), {.mode = reco::IndexMode::inverted, .search = a.probes, .pollSeconds = 0});
    double loadSeconds = secondsSince(loadStart);
    Tally ti = run(inverted, queries, ids, a.queries, a.empty);
    std::size_t indexBytes = inverted.memoryBytes();
    // What exhaustive matching needs: every target's keypoints and descriptors, nothing else.
    std::size_t baselineBytes = inverted.featureCount() * (sizeof(reco::Keypoint) + sizeof(reco::Descriptor));
    auto exLoadStart = Clock::now();
    reco::Recognizer exhaustive(dir.string(), {.mode = reco::IndexMode::exhaustive, .pollSeconds = 0});
    double exLoadSeconds = secondsSince(exLoadStart);
    int exViews = std::min(a.exhaustiveQueries, a.queries), exEmpty = std::min(a.empty, a.exhaustiveQueries);
    Tally te = run(exhaustive, queries, ids, exViews, exEmpty);
    Tally tiSame = run(inverted, queries, ids, exViews, 0);
    double p50 = percentile(ti.ms, 0.5), p95 = percentile(ti.ms, 0.95);
    double e50 = percentile(te.ms, 0.5), e95 = percentile(te.ms, 0.95);
    char buildText[32] = "reused";
    if (buildSeconds >= 0) std::snprintf(buildText, sizeof buildText, "%.1f", buildSeconds);
    std::printf("| %d | %s | %.2f (%.2f) | %.1f (%.1f) | %.1f | %.1f | %.0f | %.0f | %.0fx / %.0fx | %.3f | %.3f | %.1f %% | %.1f %% | %d / %d "
                "(exhaustive: %d / %d) | %.3f / %.3f |\n",
                added, buildText, loadSeconds, exLoadSeconds, indexBytes / 1024.0 / std::max(added, 1), baselineBytes / 1024.0 / std::max(added, 1), p50, p95, e50, e95,
                e50 / std::max(p50, 1e-6), e95 / std::max(p95, 1e-6), share(ti.right, ti.total),
                share(ti.buckets["typical"].first, ti.buckets["typical"].second), 100 * share(ti.wrong, ti.total), 100 * share(ti.missed, ti.total),
                ti.falseAccepts, ti.empty, te.falseAccepts, te.empty, share(te.right, te.total), share(tiSame.right, tiSame.total));
    std::fflush(stdout);
    std::string line = std::to_string(added) + " targets:";
    for (const auto& [name, rt] : ti.buckets) {
      char b[96];
      std::snprintf(b, sizeof b, " %s %.3f (%d);", name.c_str(), share(rt.first, rt.second), rt.second);
      line += b;
    }
    detail.push_back(line);
    if (a.stages) {
      std::printf("%s\n", stageTable(added, ti).c_str());
      std::fflush(stdout);
    }
    if (!a.dump.empty()) dumpCandidates(a.dump, dir, queries, ids, prints, size);
    if (!kept) fs::remove_all(dir);
  }
  std::printf("\nTop-1 of the index by view condition (views in brackets):\n\n");
  for (const auto& d : detail) std::printf("- %s\n", d.c_str());
  return 0;
}
