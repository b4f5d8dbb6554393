// Several recognition service processes on one target folder, on loopback: the queries per second
// that N processes answer together (each pinned to a core of its own, the client threads on
// others), latency p50 / p95 as a client sees it, memory per process, and how long a target added
// while they run takes to be answered by every one of them. Stands in for replicas behind a load
// balancer: the clients spread their queries over the processes round robin. Bounded: each case
// runs for a fixed time, and every server process is stopped at the end (also on failure).
//
//   reco-load [--processes 1,2,4] [--targets 1000] [--clients 8] [--seconds 10] [--first-core 2]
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
#include <mutex>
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
// Handed to each program started below, so key creation, the servers and the later target add run
// with the same value.
const std::string kSecret = "0c7f41e972184281ad7c5d6f769a7a7f";

// A started server process; port stays 0 until its output has told which one it got.
struct Server {
  pid_t pid = -1;
  int port = 0;
};

// The servers of the current case: entry i runs on core firstCore + i and writes to the files
// numbered i. Empty between cases.
std::vector<Server> running;

// Waits for each process after signalling it, so that the next case finds the cores free and can
// open the same database files again. Does nothing when no server runs.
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

struct Key {
  std::string id, secret;
};

// One signed query; the named target's id, "" for none, "!" for a failure.
std::string query(httplib::Client& client, const Key& key, const std::vector<std::uint8_t>& jpeg) {
  // The signature covers method, path, date and body, so the path signed must be the one posted,
  // and the date signed must be the very string sent in the header.
  const std::string path = "/vopa/qiro/api/reco/query";
  std::string date = reco::httpDate(std::time(nullptr));
  httplib::Headers h = {{"X-Qiro-Key", key.id}, {"X-Qiro-Date", date},
                        {"X-Qiro-Signature", reco::signRequest(key.secret, "POST", path, date, jpeg)}};
  auto r = client.Post(path, h, reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
  if (!r || r->status != 200) return "!";
  // Takes the first id in the reply without parsing the JSON. The marker is 6 characters long: for
  // "id":"t12" at position 0 the closing quote is at 9, which leaves 9 - 0 - 6 = 3 characters,
  // t12.
  auto at = r->body.find("\"id\":\"");
  if (at == std::string::npos) return "";
  auto end = r->body.find('"', at + 6);
  return r->body.substr(at + 6, end - at - 6);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> processes = {1, 2, 4};
  int targets = 1000, clients = 8, seconds = 10, firstCore = 2;
  // The default is found relative to this program: build/bench/reco-load gives
  // build/server/qiro-server.
  std::string server = fs::path(argv[0]).parent_path().parent_path() / "server" / "qiro-server";
  // Options come in pairs of name and value; the bound i + 1 keeps the value in range.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--processes") {
      processes.clear();
      std::stringstream s(v);
      // Text that is no number gives 0 and is raised to 1, so the divisions by the process count
      // below hold.
      for (std::string n; std::getline(s, n, ',');) processes.push_back(std::max(1, std::atoi(n.c_str())));
    } else if (k == "--targets") targets = std::max(10, std::atoi(v.c_str()));
    else if (k == "--clients") clients = std::max(1, std::atoi(v.c_str()));
    else if (k == "--seconds") seconds = std::clamp(std::atoi(v.c_str()), 1, 600);
    else if (k == "--first-core") firstCore = std::max(0, std::atoi(v.c_str()));
    else if (k == "--server") server = v;
    else {
      std::fprintf(stderr, "usage: reco-load [--processes 1,2,4] [--targets N] [--clients C] [--seconds S] [--first-core K]\n");
      return 2;
    }
  }
  fs::path work = fs::temp_directory_path() / ("reco-load-" + std::to_string(getpid()));
  fs::create_directories(work / "content");
  const fs::path folder = work / "targets";
  std::vector<reco::GrayPicture> prints;
  {
    auto start = Clock::now();
    // The store lives only in this block, so it is released before the key command and the servers
    // open the folder.
    auto store = reco::TargetStore::open(folder);
    std::vector<reco::NewTarget> batch;
    for (int i = 0; i < targets; ++i) {
      // Print i is registered as t followed by i, so its position in prints also gives the answer
      // a view of it should get.
      prints.push_back(i % 2 ? reco::syntheticPicture(1000 + i, 400, 300) : reco::syntheticPicture(1000 + i, 320, 400));
      batch.push_back({.image = reco::encodePng(prints.back()), .name = "t" + std::to_string(i), .id = "t" + std::to_string(i)});
    }
    // false leaves out the near-copy check, as the synthetic prints differ by construction.
    store->addMany(batch, false);
    std::printf("folder: %d synthetic targets in %.1f s\n", targets, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (runToEnd({server, "client-key", "add", "--targets", folder.string(), "load"}, work / "key.out", work / "key.err", kSecret) != 0) {
    std::fprintf(stderr, "reco-load: client-key add failed: %s\n", readText(work / "key.err").c_str());
    return 1;
  }
  std::string keyLine = readText(work / "key.out");
  // The output is read as id, space, secret, newline. For "ab cdef" the space is at 2 and the
  // newline at 7, so the secret starts at 3 and has 7 - 2 - 1 = 4 characters.
  Key key{keyLine.substr(0, keyLine.find(' ')), keyLine.substr(keyLine.find(' ') + 1, keyLine.find('\n') - keyLine.find(' ') - 1)};

  // Typical views (tilt < 45, scale >= 0.4, a little blur and occlusion), made once.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> views;
  // A fixed seed, so that runs with the same number of targets send the same views.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 64; ++i) {
    int t = static_cast<int>(rng() % targets);
    reco::ViewParams p{.tiltDeg = 40 * u(rng), .tiltAxisDeg = 180 * u(rng), .scale = 0.45 + 0.5 * u(rng),
                       .blurSigma = u(rng), .noiseSigma = 3, .occlusion = 0.1 * u(rng)};
    // Each view is kept with the id it should be answered with; the client threads compare against
    // it.
    views.emplace_back("t" + std::to_string(t), reco::renderView(prints[t], p, static_cast<std::uint32_t>(rng())).bytes);
  }
  int hostCores = static_cast<int>(std::thread::hardware_concurrency());
  // The client cores printed are those of the largest case. Smaller cases use lower ones: with
  // first core 2 and cases 1, 2, 4 this prints 6..7, while the case of 1 has its clients on 3 and
  // 4.
  std::printf("clients: %d threads on cores %d..%d; servers on cores from %d; %d s per case\n\n", clients,
              firstCore + *std::max_element(processes.begin(), processes.end()),
              std::min(hostCores - 1, firstCore + *std::max_element(processes.begin(), processes.end()) + 1), firstCore,
              seconds);
  std::printf("| processes | queries/s | per process | scaling vs 1 | p50 ms | p95 ms | right | failed | RSS per process MiB | added target answered by all after s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::signal(SIGINT, [](int) {
    stopAll();
    std::_Exit(1);
  });
  // Queries per second per process in the first case, the base of the scaling column.
  double single = 0;
  // Counts on across the cases, because targets added in earlier cases stay in the folder and each
  // new one needs an id of its own.
  int extra = 0;
  for (int n : processes) {
    for (int i = 0; i < n; ++i) {
      fs::path out = work / ("server" + std::to_string(i) + ".out");
      // Port 0 lets the system choose a free port. Each server has its own database, while all
      // share the target folder. taskset replaces itself with the server, so the pid kept is the
      // server's own, as stopAll and the memory reading need.
      pid_t pid = spawnProgram({"taskset", "-c", std::to_string(firstCore + i), server, "serve", "--db",
                                (work / ("q" + std::to_string(i) + ".db")).string(), "--content", (work / "content").string(),
                                "--targets", folder.string(), "--port", "0", "--reco-rate", "100000"},
                               out, work / ("server" + std::to_string(i) + ".log"), kSecret);
      running.push_back({pid, 0});
    }
    for (int i = 0; i < n; ++i) {
      fs::path out = work / ("server" + std::to_string(i) + ".out");
      // Up to 600 tries 100 ms apart, so about a minute for each server.
      for (int tries = 0; tries < 600 && running[i].port == 0; ++tries) {
        std::string text = readText(out);
        auto at = text.find("http://127.0.0.1:");
        // The newline must be there too, or a port written only in part could be read as a shorter
        // number. 17 is the length of the text searched for, so the digits start right after it.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) running[i].port = std::atoi(text.c_str() + at + 17);
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (running[i].port == 0) {
        std::fprintf(stderr, "reco-load: server %d did not start: %s\n", i, readText(work / ("server" + std::to_string(i) + ".log")).c_str());
        stopAll();
        return 1;
      }
    }
    // Warm-up: one query per process (the folder is loaded at start).
    for (auto& s : running) {
      // The answer is not used; this keeps the one-off costs of a first query out of the
      // latencies.
      httplib::Client c("127.0.0.1", s.port);
      c.set_read_timeout(60, 0);
      query(c, key, views[0].second);
    }
    // Shared by the client threads; next hands out the query numbers that choose both view and
    // server.
    std::atomic<int> next{0}, right{0}, failed{0};
    std::mutex m;
    std::vector<double> ms;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Clients alternate between the two cores after the servers' own, but never go beyond the
        // host's last core.
        int core = std::min(hostCores - 1, firstCore + n + (c % 2));
        CPU_SET(core, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        // Every thread has its own open connection to each server, so threads do not wait for one
        // another's and connecting is not timed with each query.
        std::vector<std::unique_ptr<httplib::Client>> conns;
        for (auto& s : running) {
          conns.push_back(std::make_unique<httplib::Client>("127.0.0.1", s.port));
          conns.back()->set_read_timeout(60, 0);
          conns.back()->set_keep_alive(true);
        }
        std::vector<double> mine;
        while (Clock::now() < until) {
          // Query 65 with 4 servers sends view 1 to server 1. As 4 divides 64, a given view then
          // goes to the same server each time.
          int k = next++;
          auto& v = views[static_cast<std::size_t>(k) % views.size()];
          auto start = Clock::now();
          std::string got = query(*conns[static_cast<std::size_t>(k) % conns.size()], key, v.second);
          // Failed queries are timed as well, so the share of right answers is taken over all
          // queries sent. The time includes signing.
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (got == "!") ++failed;
          else if (got == v.first) ++right;
        }
        // Times are merged once at the end, so the lock is not taken between queries.
        std::lock_guard lock(m);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
    double qps = ms.size() / double(seconds);
    // With a list that starts at 2 and 300 queries/s there, the base is 150, and 540 at 4
    // processes shows as 3.60x.
    if (n == processes.front()) single = qps / n;
    long rss = 0;
    // Read after the load but before stopAll, while the processes still exist.
    for (auto& s : running) rss += rssKiB(s.pid);

    // A new target, added while the processes run: how long until every one of them names it.
    int id = targets + extra++;
    // The seed is far from those of the folder's prints, which count up from 1000.
    auto picture = reco::syntheticPicture(900000 + id, 400, 300);
    fs::path png = work / "new.png";
    {
      auto bytes = reco::encodePng(picture);
      std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto view = reco::renderView(picture, {.tiltDeg = 20, .scale = 0.6}, 99).bytes;
    runToEnd({server, "target", "add", "--targets", folder.string(), png.string(), "--name", "new", "--id",
              "new" + std::to_string(id)},
             work / "add.out", work / "add.err", kSecret);
    // The clock starts once the add command has ended, so the figure is how long the servers take
    // to notice the target, not how long adding it takes.
    auto added = Clock::now();
    double allSee = -1;
    std::vector<bool> sees(running.size(), false);
    while (std::chrono::duration<double>(Clock::now() - added).count() < 30) {
      for (std::size_t i = 0; i < running.size(); ++i) {
        // A server that has named the target once is not asked again.
        if (sees[i]) continue;
        httplib::Client c("127.0.0.1", running[i].port);
        c.set_read_timeout(60, 0);
        sees[i] = query(c, key, view) == "new" + std::to_string(id);
      }
      if (std::all_of(sees.begin(), sees.end(), [](bool b) { return b; })) {
        allSee = std::chrono::duration<double>(Clock::now() - added).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The delay is cut to four characters: 0.350000 shows as 0.35 and 12.345678 as 12.3.
    std::printf("| %d | %.1f | %.1f | %.2fx | %.0f | %.0f | %.3f | %d | %.0f | %s |\n", n, qps, qps / n,
                single > 0 ? qps / single : 0, percentile(ms, 0.5), percentile(ms, 0.95),
                ms.empty() ? 0 : double(right) / ms.size(), failed.load(), rss / 1024.0 / n,
                allSee < 0 ? "not within 30 s" : (std::to_string(allSee).substr(0, 4)).c_str());
    std::fflush(stdout);
    stopAll();
  }
  // The early returns above do not get here, so after a failed start the server logs stay in this
  // folder.
  fs::remove_all(work);
  return 0;
}
