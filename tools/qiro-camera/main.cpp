// qiro-camera: the AR camera's workshop. Calibrates a camera from a clip of a printed chessboard,
// makes the sample target to print, and films synthetic clips of a target with their truth.
//
//   qiro-camera calibrate SOURCE --board 9x6 [--square 0.025] [-o lens.json]
//   qiro-camera target OUT.png [--pdf OUT.pdf] [--seed N]
//   qiro-camera clip TARGET.png OUT.mp4 [--seed N] [--seconds S] [--truth OUT.csv]
//
// SOURCE is anything --camera takes (a video file, frames/%05d.png, webcam:N). The lens file is
// what `qiro --intrinsics @lens.json` reads.
#include "platform/ar/camera_frame.h"
#include "platform/ar/camera_source.h"
#include "platform/ar/image_tracker.h"
#include "platform/ar/pose_log.h"
#include "platform/ar/synthetic_clip.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::ar;

namespace {

// Shared by usage(), which sends it to stderr, and by --help, which sends it to stdout.
const char* kUsage =
    "usage: qiro-camera calibrate SOURCE --board COLSxROWS [--square METRES] [-o FILE]\n"
    "       qiro-camera target OUT.png [--pdf OUT.pdf] [--seed N]\n"
    "       qiro-camera clip TARGET.png OUT.mp4 [--seed N] [--seconds S] [--truth OUT.csv]\n";

// Ends the process with status 2, while the commands return 1 when the work itself fails. Since it
// never returns, the parsers call it mid-expression and carry on as if the value were good.
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "qiro-camera: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// True only if the whole string is a decimal number: strtol must stop exactly at the end, so "9x"
// fails, and the empty check is needed because there the end and the start coincide. `out` is
// overwritten even on failure.
bool toInt(const std::string& s, long& out) {
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && end == s.c_str() + s.size();
}
// Same whole-string rule as toInt. strtod also reads "nan" and "inf", so callers still have to
// check the range.
bool toDouble(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

// Collects views of the board from the source, pairs each with the board's known geometry, solves
// for the camera and writes the lens file only if the result is plausible.
int calibrate(std::vector<std::string> args) {
  std::string source, out = "lens.json";
  int cols = 0, rows = 0;
  double square = 0.025;
  for (size_t i = 0; i < args.size(); ++i) {
    // Moves the loop's own `i` onto the value, so the loop's ++i then steps past both the option
    // and its value.
    auto value = [&]() {
      if (i + 1 >= args.size()) usage(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--board") {
      std::string b = value();
      auto x = b.find('x');
      long c = 0, r = 0;
      // "9x6" splits at the first x into 9 and 6; "9x6x2" fails because "6x2" is not a whole
      // number. The range is checked on the longs, before the narrowing to int.
      if (x == std::string::npos || !toInt(b.substr(0, x), c) || !toInt(b.substr(x + 1), r) || c < 3 || r < 3 || c > 40 || r > 40)
        usage("--board takes the inner corners as COLSxROWS, e.g. 9x6");
      cols = int(c);
      rows = int(r);
    } else if (args[i] == "--square") {
      // Written as a negated comparison so that NaN is refused too.
      if (!toDouble(value(), square) || !(square > 0)) usage("--square takes the side of a square in metres");
    } else if (args[i] == "-o") {
      out = value();
    } else if (source.empty()) {
      source = args[i];
    } else {
      usage("unknown argument " + args[i]);
    }
  }
  // Zero columns means --board was not given, as an accepted board has at least 3.
  if (source.empty() || cols == 0) usage("calibrate needs a SOURCE and --board");
  std::string why;
  auto cam = openCameraSource(source, &why);
  if (!cam) {
    std::fprintf(stderr, "qiro-camera: %s\n", why.c_str());
    return 1;
  }
  // The inner corners on the flat board, z = 0, row by row as findChessboardCorners reports them;
  // the order must match for points to pair up. With the default square, column 2 of row 1 lies at
  // (0.05, 0.025).
  std::vector<cv::Point3f> board;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) board.emplace_back(float(c * square), float(r * square), 0.0f);
  std::vector<std::vector<cv::Point3f>> objects;
  std::vector<std::vector<cv::Point2f>> images;
  CameraFrame f;
  int seen = 0;
  cv::Size size;
  // Every few frames: neighbouring frames add little but time.
  while (objects.size() < 40 && seen < 20000) {
    // Reads that bring no frame are skipped without raising `seen`, as the || stops before the
    // increment. Frames 0, 5, 10 and so on are searched, so a board visible throughout gives its
    // 40 views after 196 frames.
    auto r = cam->next(f, &why);
    if (r == CameraSource::Read::end || r == CameraSource::Read::failed) break;
    if (r != CameraSource::Read::frame || seen++ % 5 != 0) continue;
    // Wraps the frame's own pixels without a copy, so it is valid only while `f` holds this frame.
    // The const_cast just satisfies the constructor; the calls below only read.
    cv::Mat gray(f.height, f.width, CV_8U, const_cast<uint8_t*>(f.gray->data()));
    size = gray.size();
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(gray, cv::Size(cols, rows), corners,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK))
      continue;
    // Refines the corners in place to a fraction of a pixel, stopping after 30 rounds or once a
    // corner moves less than 0.01 px.
    cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 30, 0.01));
    // The same board goes in for each view, because calibrateCamera matches the two lists by
    // index.
    objects.push_back(board);
    images.push_back(corners);
  }
  if (objects.size() < 5) {
    std::fprintf(stderr, "qiro-camera: the board was found in %zu frames of %s; at least 5 are needed\n", objects.size(),
                 source.c_str());
    return 1;
  }
  cv::Mat K, dist;
  std::vector<cv::Mat> rv, tv;
  double rms = cv::calibrateCamera(objects, images, size, K, dist, rv, tv);
  // Focal lengths sit on the diagonal of K and the principal point in its last column. The
  // distortion in `dist` is not passed on to the lens file.
  Intrinsics k{K.at<double>(0, 0), K.at<double>(1, 1), K.at<double>(0, 2), K.at<double>(1, 2)};
  if (auto problem = k.problemFor(size.width, size.height)) {
    std::fprintf(stderr, "qiro-camera: the calibration makes no sense (%s); nothing written\n", problem->c_str());
    return 1;
  }
  if (!k.writeFile(out, size.width, size.height, rms, &why)) {
    std::fprintf(stderr, "qiro-camera: %s\n", why.c_str());
    return 1;
  }
  std::printf("%zu views, reprojection error %.3f px: fx %.2f fy %.2f cx %.2f cy %.2f -> %s\n", objects.size(), rms, k.fx,
              k.fy, k.cx, k.cy, out.c_str());
  return 0;
}

// A one-page A4 PDF with the picture filling the page but for a margin, as a JPEG.
bool writePdf(const std::string& path, const cv::Mat& bgr) {
  std::vector<uchar> jpeg;
  if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92})) return false;
  const double pageW = 595.28, pageH = 841.89, margin = 28.35;  // points; 1 cm margin
  // The smaller ratio keeps the whole picture inside the margins. For 827x1169 pixels the width
  // decides: 538.58 / 827 = 0.651, giving 538.58 x 761.31 points at x 28.35, y 40.29.
  double scale = std::min((pageW - 2 * margin) / bgr.cols, (pageH - 2 * margin) / bgr.rows);
  double w = bgr.cols * scale, h = bgr.rows * scale, x = (pageW - w) / 2, y = (pageH - h) / 2;
  char content[128];
  // PDF draws an image into a unit square, so the matrix stretches it to w by h and moves it to
  // (x, y).
  int clen = std::snprintf(content, sizeof content, "q %.2f 0 0 %.2f %.2f %.2f cm /Im0 Do Q\n", w, h, x, y);
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Numbers objects by call order and notes each one's byte offset before appending it. The bodies
  // refer to each other by fixed numbers (pages 2, page 3, image 4, content 5), so the calls below
  // must keep their order.
  auto obj = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  char page[256];
  std::snprintf(page, sizeof page,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /XObject << /Im0 4 0 R >> >> "
                "/Contents 5 0 R >>",
                pageW, pageH);
  obj(page);
  // The JPEG goes in as it is, since DCTDecode is JPEG. /Length counts its bytes only, not the
  // newline before endstream.
  obj("<< /Type /XObject /Subtype /Image /Width " + std::to_string(bgr.cols) + " /Height " + std::to_string(bgr.rows) +
      " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
      " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream");
  obj("<< /Length " + std::to_string(clen) + " >>\nstream\n" + std::string(content, clen) + "endstream");
  // The table needs byte-exact offsets, so nothing may be inserted earlier in `pdf` after this
  // point. Its count is one more than the objects, for the free entry 0.
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, which the space before the newline completes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return files::writeAllBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
}

int target(std::vector<std::string> args) {
  std::string out, pdf;
  long seed = 3;
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() {
      if (i + 1 >= args.size()) usage(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--pdf") pdf = value();
    else if (args[i] == "--seed") {
      if (!toInt(value(), seed) || seed < 0) usage("--seed takes a number");
    } else if (out.empty()) out = args[i];
    else usage("unknown argument " + args[i]);
  }
  if (out.empty()) usage("target needs OUT.png");
  // A4 portrait at 100 dots per inch.
  Bitmap img = makeSampleTarget(827, 1169, unsigned(seed));
  auto png = images::encodePng(img);
  if (!png || !files::writeAllBytes(out, *png)) {
    std::fprintf(stderr, "qiro-camera: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!pdf.empty()) {
    // A view of img's pixels; the conversion drops alpha and swaps to the BGR order OpenCV's
    // encoder expects.
    cv::Mat rgba(img.height, img.width, CV_8UC4, img.pixels.data()), bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (!writePdf(pdf, bgr)) {
      std::fprintf(stderr, "qiro-camera: cannot write %s\n", pdf.c_str());
      return 1;
    }
  }
  std::printf("target %dx%d -> %s%s\n", img.width, img.height, out.c_str(), pdf.empty() ? "" : (" and " + pdf).c_str());
  return 0;
}

int clip(std::vector<std::string> args) {
  std::string picture, out, truth;
  long seed = 1;
  double seconds = 12;
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() {
      if (i + 1 >= args.size()) usage(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--seed") {
      if (!toInt(value(), seed) || seed < 0) usage("--seed takes a number");
    } else if (args[i] == "--seconds") {
      // The negated range also refuses NaN, and the upper bound keeps the frame count below small.
      if (!toDouble(value(), seconds) || !(seconds > 0 && seconds <= 600)) usage("--seconds takes 0 to 600");
    } else if (args[i] == "--truth") truth = value();
    else if (picture.empty()) picture = args[i];
    else if (out.empty()) out = args[i];
    else usage("unknown argument " + args[i]);
  }
  // The second free argument fills `out`, so this one test covers a missing picture as well.
  if (out.empty()) usage("clip needs TARGET.png and OUT.mp4");
  auto bytes = files::readAllBytes(picture);
  // An unreadable file becomes an empty result, so it ends in the same message as one that does
  // not decode.
  auto decoded = bytes ? images::decode(*bytes) : images::DecodeResult{};
  if (!decoded) {
    std::fprintf(stderr, "qiro-camera: %s is no picture\n", picture.c_str());
    return 1;
  }
  SyntheticPlan plan;
  plan.seed = unsigned(seed);
  plan.frames = int(seconds * plan.fps);
  plan.enterAt = 0.5;
  // At the default 12 seconds the hand covers the target from 6.6 to 7.6; clips of 8 seconds or
  // less get no cover from here.
  if (seconds > 8) plan.handCovers = {{seconds * 0.55, seconds * 0.55 + 1.0}};
  SyntheticClip synth(*decoded, plan);
  // H.264 where the encoder is there (a fifth of the size), else MPEG-4 part 2.
  cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), plan.fps,
                         cv::Size(plan.width, plan.height));
  if (!writer.isOpened())
    writer.open(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), plan.fps, cv::Size(plan.width, plan.height));
  if (!writer.isOpened()) {
    std::fprintf(stderr, "qiro-camera: cannot write the video %s\n", out.c_str());
    return 1;
  }
  std::unique_ptr<PoseLog> log;
  // Opened before any frame is filmed, so a bad path stops the run early. A null log means no
  // truth was asked for.
  if (!truth.empty()) {
    std::string why;
    log = PoseLog::open(truth, &why);
    if (!log) {
      std::fprintf(stderr, "qiro-camera: %s\n", why.c_str());
      return 1;
    }
  }
  // The file name without folder or extension: "prints/card.png" gives "card".
  std::string name = std::filesystem::path(picture).stem().string();
  for (int i = 0; i < plan.frames; ++i) {
    SyntheticFrame f = synth.frame(i);
    // Borrows the pixels of `f`, which lives until the end of this round.
    cv::Mat rgba(f.frame.height, f.frame.width, CV_8UC4, const_cast<uint8_t*>(f.frame.picture->pixels.data())), bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    writer.write(bgr);
    if (log) {
      // The truth in the pose log's own form: where the print is while it can be seen.
      TargetPose p;
      p.name = name;
      // Frames where the print is out of sight still get a row, marked noPose, so rows and video
      // frames stay in step.
      p.status = f.truth.visible() ? TrackingStatus::tracked : TrackingStatus::noPose;
      p.corners = f.truth.corners;
      log->row(i, f.frame.time, p);
    }
  }
  std::printf("%d frames of %dx%d at %g fps -> %s\n", plan.frames, plan.width, plan.height, plan.fps, out.c_str());
  return 0;
}

}  // namespace

// The commands get only the arguments after their name, and their return value becomes the exit
// status.
int main(int argc, char** argv) {
  if (argc < 2) usage("which command?");
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "calibrate") return calibrate(args);
  if (cmd == "target") return target(args);
  if (cmd == "clip") return clip(args);
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  usage("unknown command " + cmd);
}
