// The runner's frame log: one CSV row per frame with its timings and what it sent to the device.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> readCsv(const std::string& path, std::string* header) {
  std::ifstream in(path);
  std::getline(in, *header);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

TEST(FrameLog, OneRowPerFrameWithTimesUploadsAndDraws) {
  testsupport::TempDir dir{"qiro-frame-log"};
  const std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  struct Case {
    bool pictures;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pictures ? "with pictures" : "without pictures");
    const std::string log = (dir / (c.pictures ? "pictures.csv" : "plain.csv")).string();
    std::vector<std::string> args = {exe, "--headless", "--scene", "MainMenu", "--data-dir", (dir / "data").string(),
                                     "--seconds", "0.5", "--frame-log", log};
    if (!c.pictures) args.push_back("--no-pictures");
    ASSERT_EQ(testsupport::runProgram(args), 0);
    std::string header;
    auto rows = readCsv(log, &header);
    EXPECT_EQ(header, "frame,time,logic_ms,render_ms,upload_bytes,draws");
    ASSERT_EQ(rows.size(), 31u) << "frames at 0, 1/60, ... 0.5 s";
    double draws = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 6u) << "row " << i;
      EXPECT_EQ(std::stoull(rows[i][0]), i + 1);
      EXPECT_NEAR(std::stod(rows[i][1]), static_cast<double>(i) / 60.0, 1e-6);
      EXPECT_GE(std::stod(rows[i][2]), 0.0);
      EXPECT_GE(std::stod(rows[i][3]), 0.0);
      draws += std::stod(rows[i][5]);
      if (!c.pictures) {
        EXPECT_EQ(rows[i][4], "0");
        EXPECT_EQ(rows[i][5], "0");
      }
    }
    // With pictures, the menu is drawn: every frame makes draws (unless no context could be made).
    if (c.pictures) {
      EXPECT_GT(draws, 0.0);
    }
  }
  // A frame log that cannot be written is a bad option.
  EXPECT_EQ(testsupport::runProgram({exe, "--headless", "--no-pictures", "--seconds", "0", "--frame-log",
                                     (dir / "missing" / "x.csv").string()}),
            2);
}
