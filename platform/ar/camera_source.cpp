/*
 * Turns a source string into an object that hands out camera frames one by one. openCameraSource()
 * tries the webcam form, then the synthetic form, and takes anything else as a file or a numbered
 * image sequence. Still, clip and synthetic sources produce a frame when next() asks, while the
 * webcam fills a single slot from its own thread and next() empties it. There, one mutex guards
 * the device and another the slot.
 */
#include "platform/ar/camera_source.h"

#include "platform/ar/synthetic_clip.h"
#include "platform/images/codec.h"
#include "platform/files/files.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace platform::ar {
namespace {

constexpr int kMaxSide = 4096;

// Gives the reason a size is refused, or nullopt when it is usable: 4096x4096 passes, 4097x10 does
// not.
std::optional<std::string> sizeProblem(int w, int h) {
  if (w <= 0 || h <= 0) return "the camera picture is empty (" + std::to_string(w) + "x" + std::to_string(h) + ")";
  if (w > kMaxSide || h > kMaxSide)
    return "a camera picture of " + std::to_string(w) + "x" + std::to_string(h) + " is too large (at most " +
           std::to_string(kMaxSide) + " a side)";
  return std::nullopt;
}

// The picture as the tracker (luma) and the screen (RGBA) take it.
CameraFrame makeFrame(const cv::Mat& bgr, std::int64_t index, double time) {
  CameraFrame f;
  f.index = index;
  f.time = time;
  f.width = bgr.cols;
  f.height = bgr.rows;
  auto gray = std::make_shared<std::vector<uint8_t>>(size_t(bgr.cols) * bgr.rows);
  // This Mat only wraps the vector's memory. The conversions below find a destination of the right
  // size and type and write straight into it; with a mismatch OpenCV would allocate a new buffer
  // and the vector would stay zeroed.
  cv::Mat g(bgr.rows, bgr.cols, CV_8U, gray->data());
  auto picture = std::make_shared<Bitmap>();
  picture->width = bgr.cols;
  picture->height = bgr.rows;
  picture->pixels.resize(size_t(bgr.cols) * bgr.rows * 4);
  cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, picture->pixels.data());
  if (bgr.channels() == 1) {
    bgr.copyTo(g);
    cv::cvtColor(bgr, rgba, cv::COLOR_GRAY2RGBA);
  } else if (bgr.channels() == 4) {
    cv::cvtColor(bgr, g, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(bgr, rgba, cv::COLOR_BGRA2RGBA);
  } else {
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  }
  f.gray = std::move(gray);
  f.picture = std::move(picture);
  return f;
}

// Repeats one picture without end. Frames share its buffers, with index and time counting on at 30
// a second: index 15 is at 0.5 s.
class StillSource final : public CameraSource {
 public:
  StillSource(std::string name, CameraFrame first) : name_(std::move(name)), frame_(std::move(first)) {}
  std::string describe() const override { return name_; }
  int width() const override { return frame_.width; }
  int height() const override { return frame_.height; }
  double fps() const override { return 30; }
  Read next(CameraFrame& out, std::string*) override {
    out = frame_;
    out.index = index_;
    out.time = index_ / fps();
    ++index_;
    return Read::frame;
  }

 private:
  std::string name_;
  CameraFrame frame_;
  std::int64_t index_ = 0;
};

// Reads a clip picture by picture. The first one was decoded while opening, to prove the clip
// readable and check its size, and waits in pending_ so that next() hands it out as index 0.
class FileSource final : public CameraSource {
 public:
  FileSource(std::string name, cv::VideoCapture cap, cv::Mat first, double fps)
      : name_(std::move(name)), cap_(std::move(cap)), pending_(std::move(first)), fps_(fps) {}
  std::string describe() const override { return name_; }
  // Before the first next() the size comes from the waiting picture, afterwards from the last one
  // handed out.
  int width() const override { return pending_.empty() ? w_ : pending_.cols; }
  int height() const override { return pending_.empty() ? h_ : pending_.rows; }
  double fps() const override { return fps_; }
  Read next(CameraFrame& out, std::string* error) override {
    // Once the clip has ended or failed, later calls answer end; a failure is reported a single
    // time.
    if (ended_) return Read::end;
    cv::Mat m;
    if (!pending_.empty()) {
      m = std::move(pending_);
      pending_ = cv::Mat();
    } else if (!cap_.read(m) || m.empty()) {
      ended_ = true;
      return Read::end;
    }
    if (m.cols != w_ && w_ != 0) {
      if (error) *error = name_ + ": the picture size changed in the middle of the clip";
      ended_ = true;
      return Read::failed;
    }
    w_ = m.cols;
    h_ = m.rows;
    out = makeFrame(m, index_, index_ / fps_);
    ++index_;
    return Read::frame;
  }

 private:
  std::string name_;
  cv::VideoCapture cap_;
  cv::Mat pending_;
  double fps_;
  int w_ = 0, h_ = 0;
  std::int64_t index_ = 0;
  bool ended_ = false;
};

// Takes frame after frame from a shared, read-only clip: a plan of 300 frames gives indexes 0 to
// 299, then end.
class SyntheticSource final : public CameraSource {
 public:
  SyntheticSource(std::shared_ptr<const SyntheticClip> clip, std::string name)
      : clip_(std::move(clip)), name_(std::move(name)) {}
  std::string describe() const override { return name_; }
  int width() const override { return clip_->plan().width; }
  int height() const override { return clip_->plan().height; }
  double fps() const override { return clip_->plan().fps; }
  Read next(CameraFrame& out, std::string*) override {
    if (index_ >= clip_->plan().frames) return Read::end;
    out = clip_->frame(index_++).frame;
    return Read::frame;
  }
  const SyntheticClip* synthetic() const override { return clip_.get(); }

 private:
  std::shared_ptr<const SyntheticClip> clip_;
  std::string name_;
  int index_ = 0;
};

// A V4L2 device read on its own thread; the frame thread takes the newest picture.
class WebcamSource final : public CameraSource {
 public:
  WebcamSource(int n, cv::VideoCapture cap) : n_(n), cap_(std::move(cap)) {
    w_ = int(cap_.get(cv::CAP_PROP_FRAME_WIDTH));
    h_ = int(cap_.get(cv::CAP_PROP_FRAME_HEIGHT));
    fps_ = cap_.get(cv::CAP_PROP_FPS);
    // Written as a negated range so that NaN, as well as 0 or an absurd rate, falls back to 30.
    if (!(fps_ > 0 && fps_ < 1000)) fps_ = 30;
    start_ = std::chrono::steady_clock::now();
    // Started last: run() uses the members set above, and the properties were read while no other
    // thread could touch cap_.
    thread_ = std::thread([this] { run(); });
  }
  ~WebcamSource() override {
    // The join waits for a read in progress, and run() must be over before the members it uses are
    // destroyed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string describe() const override { return "webcam:" + std::to_string(n_); }
  int width() const override { return w_; }
  int height() const override { return h_; }
  double fps() const override { return fps_; }
  bool live() const override { return true; }
  Read next(CameraFrame& out, std::string* error) override {
    // run() holds this mutex just to store a picture or a failure, so the frame thread does not
    // wait here for the device.
    std::lock_guard lock(mutex_);
    if (failed_) {
      if (error) *error = "the camera at /dev/video" + std::to_string(n_) + " stopped delivering pictures";
      return Read::failed;
    }
    if (!fresh_) return Read::none;
    fresh_ = false;
    out = latest_;
    return Read::frame;
  }
  bool setContinuousFocus(bool on) override {
    // Shares cap_ with run(), so the call may wait until the current read is over.
    std::lock_guard lock(capMutex_);
    return cap_.set(cv::CAP_PROP_AUTOFOCUS, on ? 1 : 0);
  }

 private:
  void run() {
    std::int64_t index = 0;
    int failures = 0;
    while (!stop_) {
      cv::Mat m;
      bool ok;
      {
        std::lock_guard lock(capMutex_);
        ok = cap_.read(m) && !m.empty();
      }
      if (!ok || sizeProblem(m.cols, m.rows)) {
        // Failures must be consecutive: the 51st in a row gives up, after fifty pauses of 20 ms,
        // that is a second plus the time the reads took.
        if (++failures > 50) {
          std::lock_guard lock(mutex_);
          failed_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      failures = 0;
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      CameraFrame f = makeFrame(m, index++, t);
      // Taken after the conversion to keep the lock short. An unread picture is overwritten, so
      // the indexes next() hands out can have gaps.
      std::lock_guard lock(mutex_);
      latest_ = std::move(f);
      fresh_ = true;
    }
  }
  int n_;
  cv::VideoCapture cap_;
  std::mutex capMutex_;
  int w_ = 0, h_ = 0;
  double fps_ = 30;
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  CameraFrame latest_;
  bool fresh_ = false, failed_ = false;
};

bool isStillImage(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

std::optional<Bitmap> readPicture(const std::string& path, std::string* error) {
  auto bytes = files::readAllBytes(path);
  if (!bytes) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  auto decoded = images::decode(*bytes);
  if (!decoded) {
    if (error) *error = path + " is no picture: " + decoded.error;
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace

SyntheticPlan syntheticSourcePlan(unsigned seed) {
  SyntheticPlan plan;
  plan.seed = seed;
  plan.frames = 30 * 60 * 10;
  plan.enterAt = 0.5;
  plan.handCovers = {{6.0, 7.0}};
  return plan;
}

std::unique_ptr<CameraSource> syntheticCameraSource(std::shared_ptr<const SyntheticClip> clip, std::string name) {
  return std::make_unique<SyntheticSource>(std::move(clip), std::move(name));
}

std::unique_ptr<CameraSource> openCameraSource(const std::string& source, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<CameraSource> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (source == "webcam" || source.rfind("webcam:", 0) == 0) {
    int n = 0;
    // Both "webcam" and "webcam:" mean device 0. At most three digits are taken, which keeps
    // std::stoi in range.
    if (source.size() > 7) {
      std::string num = source.substr(7);
      if (num.empty() || num.size() > 3 || num.find_first_not_of("0123456789") != std::string::npos)
        return fail("webcam takes a device number: webcam:N");
      n = std::stoi(num);
    }
    std::string dev = "/dev/video" + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(dev, ec)) return fail("no camera at " + dev);
    cv::VideoCapture cap(n, cv::CAP_V4L2);
    if (!cap.isOpened()) return fail("the camera at " + dev + " cannot be opened");
    // A request the driver may not meet exactly; WebcamSource reads back the size it got.
    cap.set(cv::CAP_PROP_FRAME_WIDTH, 640);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, 480);
    return std::make_unique<WebcamSource>(n, std::move(cap));
  }
  if (source.rfind("synthetic:", 0) == 0) {
    std::string rest = source.substr(10);
    unsigned seed = 1;
    // A trailing colon group counts as the seed only when it is one to nine digits, which fits an
    // unsigned: "a.png:7" gives seed 7 and "a.png". Otherwise the colon stays in the path and the
    // seed is 1.
    auto colon = rest.rfind(':');
    if (colon != std::string::npos && colon + 1 < rest.size() &&
        rest.find_first_not_of("0123456789", colon + 1) == std::string::npos && rest.size() - colon <= 10) {
      seed = unsigned(std::stoul(rest.substr(colon + 1)));
      rest = rest.substr(0, colon);
    }
    if (rest.empty()) return fail("synthetic takes a target picture: synthetic:IMAGE[:SEED]");
    auto picture = readPicture(rest, error);
    if (!picture) return nullptr;
    return std::make_unique<SyntheticSource>(std::make_shared<SyntheticClip>(*picture, syntheticSourcePlan(seed)), source);
  }
  std::error_code ec;
  // A name with '%' is a numbering pattern, not a file on disk, so the existence check is skipped
  // for it.
  bool pattern = source.find('%') != std::string::npos;
  if (!pattern && !std::filesystem::is_regular_file(source, ec)) return fail("no camera source file " + source);
  if (!pattern && isStillImage(source)) {
    auto picture = readPicture(source, error);
    if (!picture) return nullptr;
    if (auto p = sizeProblem(picture->width, picture->height)) return fail(source + ": " + *p);
    cv::Mat rgba;
    Bitmap rgbaPic = picture->converted(Bitmap::RGBA32);
    cv::Mat view(rgbaPic.height, rgbaPic.width, CV_8UC4, rgbaPic.pixels.data());
    // The Mat named rgba ends up holding BGR, the order makeFrame() expects of three channels.
    cv::cvtColor(view, rgba, cv::COLOR_RGBA2BGR);
    return std::make_unique<StillSource>(source, makeFrame(rgba, 0, 0));
  }
  cv::VideoCapture cap(source, pattern ? cv::CAP_IMAGES : cv::CAP_FFMPEG);
  if (!cap.isOpened()) return fail("cannot open " + source + ": no reader knows its format or codec");
  cv::Mat first;
  if (!cap.read(first) || first.empty()) return fail("cannot decode " + source + ": no picture in it");
  if (auto p = sizeProblem(first.cols, first.rows)) return fail(source + ": " + *p);
  double fps = cap.get(cv::CAP_PROP_FPS);
  // next() divides by this, so a missing or implausible rate must not get through.
  if (!(fps > 0 && fps <= 240)) fps = 30;
  return std::make_unique<FileSource>(source, std::move(cap), std::move(first), fps);
}

}  // namespace platform::ar
