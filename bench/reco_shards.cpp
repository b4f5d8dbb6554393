// The recognition service split by target into shards, on loopback, against one process that holds
// every target. The targets are dealt round robin into N shard folders (the store's own add, the
// same pictures as the single folder); one `qiro-server serve --targets SHARD` per shard, each
// pinned to a core of its own; a front (here, in this program) forwards each client's signed query
// unchanged to every shard at once and merges their replies: the results of all shards, best score
// first. Every shard folder holds the client's key (`client-key copy`), so each shard checks the
// client's own signature.
//
// Measured on the same views with ground truth and the same target-free frames: top-1, wrong
// answers and false accepts of the merged reply against the single process, query by query;
// latency p50 / p95 as the client sees it; CPU time per query summed over the processes; resident
// memory per process and in all, and above an empty process; the time to fill each folder and the
// time each process takes to load its folder and listen.
//
// The folders are kept under --data and reused by the next run with the same --targets (filling
// 10,000 targets takes minutes). Every server is stopped at the end, by its pid, also on failure.
//
//   reco-shards [--targets 1000] [--shards 1,2,4] [--views 300] [--empty 100] [--data DIR]
//               [--first-core 2] [--server PATH] [--seed 7]
#include <httplib.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/processes.h"
#include "reco/signing.h"
#include "reco/target_store.h"
#include "reco/views.h"

namespace fs = std::filesystem;

namespace {

using bench::percentile;
using bench::readText;
using bench::rssKiB;
using bench::runToEnd;
using bench::spawnProgram;

using Clock = std::chrono::steady_clock;
const std::string kPath = "/vopa/qiro/api/reco/query";
const std::string kServerSecret = "5e1f0a9b8c7d6e5f0c9d8e7f6a5b4c3d";  // the content server's own, not a client key
constexpr int kFillChunk = 1000;  // targets per store call: how a folder grows, and a bound on memory

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void pinThisThread(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  double startSeconds = 0;  // spawn until it listens: the folder is loaded before that
  double startCpu = 0;      // CPU seconds it used for that, which a crowded machine does not inflate
};

std::vector<Server> running;

void stopAll() {
  for (auto& s : running) {
    if (s.pid > 0) {
      kill(s.pid, SIGTERM);
      waitpid(s.pid, nullptr, 0);
      s.pid = -1;
    }
  }
  running.clear();
}

// User and system CPU seconds the process has used so far.
double cpuSeconds(pid_t pid) {
  std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Key {
  std::string id, secret;
};

struct ShardResult {
  std::string id;
  double score = 0;
  int shard = 0;
  int rank = 0;  // place in its shard's reply
};

struct Reply {
  bool ok = false;
  std::vector<ShardResult> results;
};

// One signed request, as the client made it, to one shard.
Reply ask(httplib::Client& client, const httplib::Headers& signedHeaders, const std::vector<std::uint8_t>& body, int shard) {
  Reply out;
  auto r = client.Post(kPath, signedHeaders, reinterpret_cast<const char*>(body.data()), body.size(), "image/jpeg");
  if (!r || r->status != 200) return out;
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (j.is_discarded() || !j.contains("results") || !j["results"].is_array()) return out;
  out.ok = true;
  int rank = 0;
  for (const auto& m : j["results"]) {
    if (!m.contains("id") || !m["id"].is_string() || !m.contains("score") || !m["score"].is_number()) continue;
    out.results.push_back({m["id"].get<std::string>(), m["score"].get<double>(), shard, rank++});
  }
  return out;
}

struct Merged {
  std::string top;  // "" when no shard named a target
  int failedShards = 0;
  std::vector<ShardResult> results;
};

// The front: one signed query to every shard at once, the replies merged best score first. The
// score is the target's own verification (its confirmed matches), so scores of different shards
// compare directly; equal scores keep the shards' order.
Merged frontQuery(std::vector<std::unique_ptr<httplib::Client>>& shards, const Key& key, const std::vector<std::uint8_t>& jpeg) {
  std::string date = reco::httpDate(std::time(nullptr));
  httplib::Headers h = {{"X-Qiro-Key", key.id}, {"X-Qiro-Date", date},
                        {"X-Qiro-Signature", reco::signRequest(key.secret, "POST", kPath, date, jpeg)}};
  std::vector<Reply> replies(shards.size());
  std::vector<std::thread> fan;
  for (std::size_t i = 1; i < shards.size(); ++i)
    fan.emplace_back([&, i] { replies[i] = ask(*shards[i], h, jpeg, static_cast<int>(i)); });
  replies[0] = ask(*shards[0], h, jpeg, 0);
  for (auto& t : fan) t.join();
  Merged m;
  for (auto& r : replies) {
    if (!r.ok) ++m.failedShards;
    m.results.insert(m.results.end(), r.results.begin(), r.results.end());
  }
  std::stable_sort(m.results.begin(), m.results.end(), [](const ShardResult& a, const ShardResult& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rank < b.rank;
  });
  if (m.results.size() > 3) m.results.resize(3);
  if (!m.results.empty()) m.top = m.results.front().id;
  return m;
}

struct Query {
  std::string truth;  // "" for a frame without a target
  bool typical = false;
  std::vector<std::uint8_t> bytes;
};

reco::GrayPicture print(int i) {
  return i % 2 ? reco::syntheticPicture(1000 + i, 400, 300) : reco::syntheticPicture(1000 + i, 320, 400);
}

std::string folderName(int shards, int index) {
  return shards == 1 ? "all" : "of" + std::to_string(shards) + "-" + std::to_string(index);
}

// Fills one folder with the targets i (i % shards == index), unless an earlier run finished it.
// Returns the seconds the fill took (now or then).
double fillFolder(const fs::path& dir, int targets, int shards, int index) {
  fs::path done = dir / "filled";
  if (fs::exists(done)) return std::atof(readText(done).c_str());
  fs::remove_all(dir);
  auto start = Clock::now();
  auto store = reco::TargetStore::open(dir);
  std::vector<reco::NewTarget> batch;
  for (int i = index; i < targets; i += shards) {
    batch.push_back({.image = reco::encodePng(print(i)), .name = "t" + std::to_string(i), .id = "t" + std::to_string(i)});
    if (static_cast<int>(batch.size()) == kFillChunk || i + shards >= targets) {
      // Synthetic prints are distinct by construction; the near-copy check would only cost time.
      for (const auto& o : store->addMany(batch, false))
        if (!o.added) std::fprintf(stderr, "reco-shards: %s not added: %s\n", dir.c_str(), o.error.c_str());
      batch.clear();
    }
  }
  double seconds = secondsSince(start);
  std::ofstream(done) << seconds << "\n";
  return seconds;
}

bool startServers(const std::vector<fs::path>& folders, const fs::path& work, const std::string& server, int firstCore) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::path out = work / ("server" + std::to_string(i) + ".out");
    fs::remove(work / ("q" + std::to_string(i) + ".db"));
    Server s;
    auto start = Clock::now();
    s.pid = spawnProgram({"taskset", "-c", std::to_string(firstCore + static_cast<int>(i)), server, "serve", "--db",
                          (work / ("q" + std::to_string(i) + ".db")).string(), "--content", (work / "content").string(),
                          "--targets", folders[i].string(), "--port", "0", "--reco-rate", "100000"},
                         out, work / ("server" + std::to_string(i) + ".log"), kServerSecret);
    if (s.pid < 0) return false;
    running.push_back(s);
    // One at a time, so each load time is its own and not a share of a crowded start.
    for (int tries = 0; tries < 6000 && running.back().port == 0; ++tries) {
      std::string text = readText(out);
      auto at = text.find("http://127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        running.back().port = std::atoi(text.c_str() + at + 17);
        running.back().startSeconds = secondsSince(start);
        running.back().startCpu = cpuSeconds(running.back().pid);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (running.back().port == 0) {
      std::fprintf(stderr, "reco-shards: server for %s did not start: %s\n", folders[i].c_str(),
                   readText(work / ("server" + std::to_string(i) + ".log")).c_str());
      return false;
    }
  }
  return true;
}

std::vector<std::unique_ptr<httplib::Client>> connect() {
  std::vector<std::unique_ptr<httplib::Client>> conns;
  for (auto& s : running) {
    conns.push_back(std::make_unique<httplib::Client>("127.0.0.1", s.port));
    conns.back()->set_read_timeout(120, 0);
    conns.back()->set_keep_alive(true);
  }
  return conns;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> shardCounts = {1, 2, 4};
  int targets = 1000, views = 300, empty = 100, firstCore = 2;
  std::uint32_t seed = 7;
  fs::path data = fs::temp_directory_path() / "reco-shards-data";
  std::string server = fs::path(argv[0]).parent_path().parent_path() / "server" / "qiro-server";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--shards") {
      shardCounts.clear();
      std::stringstream s(v);
      for (std::string n; std::getline(s, n, ',');) shardCounts.push_back(std::clamp(std::atoi(n.c_str()), 1, 8));
    } else if (k == "--targets") targets = std::max(10, std::atoi(v.c_str()));
    else if (k == "--views") views = std::max(1, std::atoi(v.c_str()));
    else if (k == "--empty") empty = std::max(0, std::atoi(v.c_str()));
    else if (k == "--data") data = v;
    else if (k == "--first-core") firstCore = std::max(0, std::atoi(v.c_str()));
    else if (k == "--server") server = v;
    else if (k == "--seed") seed = static_cast<std::uint32_t>(std::atol(v.c_str()));
    else {
      std::fprintf(stderr, "usage: reco-shards [--targets N] [--shards 1,2,4] [--views V] [--empty E] [--data DIR] "
                           "[--first-core K] [--server PATH] [--seed S]\n");
      return 2;
    }
  }
  if (std::find(shardCounts.begin(), shardCounts.end(), 1) == shardCounts.end()) shardCounts.insert(shardCounts.begin(), 1);
  std::sort(shardCounts.begin(), shardCounts.end());
  shardCounts.erase(std::unique(shardCounts.begin(), shardCounts.end()), shardCounts.end());
  int widest = shardCounts.back();
  int hostCores = static_cast<int>(std::thread::hardware_concurrency());
  int clientCore = std::min(hostCores - 1, firstCore + widest);

  // Every folder, filled in parallel, each on a core of its own so its fill time is its own.
  fs::path root = data / ("targets-" + std::to_string(targets));
  std::vector<std::pair<int, int>> folders;  // shards, index
  for (int n : shardCounts)
    for (int i = 0; i < n; ++i) folders.emplace_back(n, i);
  std::map<std::pair<int, int>, double> fillSeconds;
  {
    std::mutex m;
    std::atomic<std::size_t> next{0};
    int fillers = std::max(1, std::min<int>(static_cast<int>(folders.size()), 12 - firstCore));
    std::vector<std::thread> threads;
    auto fillStart = Clock::now();
    for (int t = 0; t < fillers; ++t) {
      threads.emplace_back([&, t] {
        pinThisThread(firstCore + t);
        for (std::size_t k; (k = next++) < folders.size();) {
          auto [n, i] = folders[k];
          double s = fillFolder(root / folderName(n, i), targets, n, i);
          std::lock_guard lock(m);
          fillSeconds[{n, i}] = s;
        }
      });
    }
    for (auto& t : threads) t.join();
    std::printf("folders: %d synthetic targets in 1 and in %zu other shard layouts, under %s (ready after %.0f s)\n", targets,
                shardCounts.size() - 1, root.c_str(), secondsSince(fillStart));
  }

  fs::path work = fs::temp_directory_path() / ("reco-shards-" + std::to_string(getpid()));
  fs::create_directories(work / "content");
  auto cleanup = [&] {
    stopAll();
    fs::remove_all(work);
  };

  // One client key, made in the single folder and copied into every shard folder.
  const fs::path all = root / "all";
  Key key;
  {
    auto store = reco::TargetStore::open(all);
    auto keys = store->listClientKeys();
    if (keys.empty()) store->createClientKey("reco-shards");
    key.id = store->listClientKeys().front().id;
    key.secret = *store->clientKeySecret(key.id);
  }
  for (auto [n, i] : folders) {
    if (n == 1) continue;
    if (runToEnd({server, "client-key", "copy", "--targets", all.string(), "--to", (root / folderName(n, i)).string(), key.id},
                 work / "copy.out", work / "copy.err", kServerSecret) != 0) {
      std::fprintf(stderr, "reco-shards: client-key copy failed: %s\n", readText(work / "copy.err").c_str());
      cleanup();
      return 1;
    }
  }

  // Views over the full range (tilt to 60 degrees, scale 0.25-1, blur, noise, light, occlusion
  // to 30 %), then frames without a target: half clutter, half prints nobody registered.
  std::vector<Query> queries;
  {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int q = 0; q < views; ++q) {
      int t = static_cast<int>(rng() % static_cast<unsigned>(targets));
      reco::ViewParams p;
      p.tiltDeg = 60 * u(rng);
      p.tiltAxisDeg = 180 * u(rng);
      p.rollDeg = 60 * u(rng) - 30;
      p.scale = 0.25 + 0.75 * u(rng);
      p.blurSigma = 2 * u(rng);
      p.noiseSigma = 4 * u(rng);
      p.light = 0.6 + 0.8 * u(rng);
      p.occlusion = 0.3 * u(rng);
      p.jpegQuality = 75 + static_cast<int>(20 * u(rng));
      bool typical = p.tiltDeg < 45 && p.scale >= 0.4 && p.occlusion < 0.15;
      queries.push_back({"t" + std::to_string(t), typical, reco::renderView(print(t), p, static_cast<std::uint32_t>(rng())).bytes});
    }
    for (int q = 0; q < empty; ++q) {
      if (q % 2 == 0) {
        queries.push_back({"", false, reco::encodeJpeg(reco::syntheticBackground(static_cast<std::uint32_t>(rng()), 640, 480), 85)});
      } else {
        auto stranger = reco::syntheticPicture(5'000'000 + static_cast<std::uint32_t>(rng() % 1'000'000), 400, 320);
        reco::ViewParams p;
        p.tiltDeg = 40 * u(rng);
        p.scale = 0.4 + 0.5 * u(rng);
        queries.push_back({"", false, reco::renderView(stranger, p, static_cast<std::uint32_t>(rng())).bytes});
      }
    }
  }

  std::signal(SIGINT, [](int) {
    stopAll();
    std::_Exit(1);
  });

  // The memory of a process that holds no target: what every process costs before its index.
  long emptyRss = 0;
  {
    fs::path none = work / "no-targets";
    if (runToEnd({server, "client-key", "copy", "--targets", all.string(), "--to", none.string(), key.id}, work / "copy.out",
                 work / "copy.err", kServerSecret) != 0) {
      std::fprintf(stderr, "reco-shards: client-key copy failed: %s\n", readText(work / "copy.err").c_str());
      cleanup();
      return 1;
    }
    if (!startServers({none}, work, server, firstCore)) {
      cleanup();
      return 1;
    }
    auto conns = connect();
    frontQuery(conns, key, queries.front().bytes);  // decoded and its features extracted: the buffers are there
    emptyRss = rssKiB(running.front().pid);
    stopAll();
  }

  std::printf("views: %d with ground truth (%d typical), %d target-free frames; one query at a time; servers on cores %d.., "
              "the front on core %d\n\n",
              views, static_cast<int>(std::count_if(queries.begin(), queries.end(), [](const Query& q) { return q.typical; })),
              empty, firstCore, clientCore);
  std::printf("| shards | targets per shard | fill s per shard (slowest) | load s per shard, wall / CPU (slowest) | p50 ms | p95 ms | top-1 | "
              "typical top-1 | wrong | false accepts | top-1 as 1 process / better / worse | CPU ms per query, all processes | "
              "RSS per process MiB | RSS in all MiB | index per process MiB (RSS above an empty process) | failed |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);

  std::vector<std::string> singleTop;
  for (int n : shardCounts) {
    std::vector<fs::path> dirs;
    double fillSlowest = 0;
    for (int i = 0; i < n; ++i) {
      dirs.push_back(root / folderName(n, i));
      fillSlowest = std::max(fillSlowest, fillSeconds[{n, i}]);
    }
    if (!startServers(dirs, work, server, firstCore)) {
      cleanup();
      return 1;
    }
    double loadSlowest = 0, loadCpu = 0;
    for (auto& s : running) {
      loadSlowest = std::max(loadSlowest, s.startSeconds);
      loadCpu = std::max(loadCpu, s.startCpu);
    }

    pinThisThread(clientCore);
    auto conns = connect();
    frontQuery(conns, key, queries.front().bytes);  // warm-up
    std::vector<double> cpuBefore;
    for (auto& s : running) cpuBefore.push_back(cpuSeconds(s.pid));

    std::vector<double> ms;
    std::vector<std::string> tops;
    int right = 0, typical = 0, typicalRight = 0, wrong = 0, falseAccepts = 0, failed = 0;
    for (const auto& q : queries) {
      auto start = Clock::now();
      Merged m = frontQuery(conns, key, q.bytes);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      tops.push_back(m.top);
      if (m.failedShards) ++failed;
      if (q.truth.empty()) {
        falseAccepts += !m.top.empty();
        continue;
      }
      right += m.top == q.truth;
      wrong += !m.top.empty() && m.top != q.truth;
      if (q.typical) {
        ++typical;
        typicalRight += m.top == q.truth;
      }
    }
    double cpu = 0;
    long rss = 0;
    for (std::size_t i = 0; i < running.size(); ++i) {
      cpu += cpuSeconds(running[i].pid) - cpuBefore[i];
      rss += rssKiB(running[i].pid);
    }
    if (n == 1) singleTop = tops;
    int same = 0, better = 0, worse = 0;
    for (std::size_t k = 0; k < queries.size() && k < singleTop.size(); ++k) {
      const auto& truth = queries[k].truth;
      bool oneRight = singleTop[k] == truth, shardsRight = tops[k] == truth;
      same += singleTop[k] == tops[k];
      better += shardsRight && !oneRight;
      worse += oneRight && !shardsRight;
    }
    int perShard = (targets + n - 1) / n;
    std::printf("| %d | %d | %.1f | %.2f / %.2f | %.0f | %.0f | %.3f | %.3f | %.1f %% | %d / %d | %d / %d / %d | %.0f | %.0f | %.0f | %.0f | %d |\n", n,
                perShard, fillSlowest, loadSlowest, loadCpu, percentile(ms, 0.5), percentile(ms, 0.95), views ? double(right) / views : 0,
                typical ? double(typicalRight) / typical : 0, views ? 100.0 * wrong / views : 0, falseAccepts, empty, same,
                better, worse, 1000 * cpu / static_cast<double>(queries.size()), rss / 1024.0 / n, rss / 1024.0,
                (rss / 1024.0 / n) - emptyRss / 1024.0, failed);
    std::fflush(stdout);
    stopAll();
  }
  std::printf("\nan empty process: %.0f MiB resident\n", emptyRss / 1024.0);
  cleanup();
  return 0;
}
