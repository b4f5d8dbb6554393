/*
 * Runs the command line in process with argument lists and checks the exit code, standard output
 * and standard error that come back. Commands within a test share state only through a database
 * file in a temporary directory, so the order of calls matters: a row added by one run is
 * published, listed or replaced by a later one. Exit code 2 stands for a usage error, 1 for a
 * well-formed command that could not be carried out, and 0 for success. For serve, the secret
 * comes from the environment or a file, and one test calls the running server from inside its stop
 * hook.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/cli.h"
#include "tests/server/support.h"

namespace {

using server_test::kSecret;
using server_test::runCli;

TEST(Cli, BadArgumentsPrintTheUsageAndExitWith2) {
  server_test::TempDir dir;
  std::string db = (dir / "q.db").string();
  std::string content = dir.path().string();
  // Some cases differ from a valid call by one detail: id 0 and flag 2 are out of range for
  // publish, port 70000 is above 65535, "80a" has a trailing letter, --db is given twice, and
  // --replace is a plain switch that takes no value.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"--db", db},
      {"set-version"},
      {"set-version", "--db", db, "Android"},
      {"set-version", "--db", db, "Android", "1.x"},
      {"set-version", "--db", db, "An droid", "1.0"},
      {"set-version", "Android", "1.0"},
      {"publish", "--db", db, "abc", "1"},
      {"publish", "--db", db, "3", "2"},
      {"publish", "--db", db, "0", "1"},
      {"publish", "--db", db, "3"},
      {"add-announcement", "--db", db},
      {"add-announcement", "--db", db, "--title", "t", "--published", "yes"},
      {"add-announcement", "--db", db, "--title", "t", "stray"},
      {"list-announcements"},
      {"list-announcements", "--db"},
      {"list-announcements", "--db", db, "--bogus", "x"},
      {"list-announcements", "--db", db, "--db", db},
      {"list-push-tokens", "--db", db, "extra"},
      {"list-versions", "--db=" + db, "--replace"},
      {"serve", "--db", db},
      {"serve", "--db", db, "--content", content, "--port", "70000"},
      {"serve", "--db", db, "--content", content, "--port", "80a"},
      {"serve", "--db", db, "--content", content, "--base", "vopa"},
      {"seed-demo", "--db", db, "--content", content},
      {"seed-demo", "--db", db, "--content", content, "--base-url", "http://h", "--replace=yes"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // The secret is supplied so that the serve cases fail on their arguments; a missing secret
    // would end with code 1, not 2.
    auto run = runCli(args, kSecret);
    EXPECT_EQ(run.code, 2) << shown;
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << shown;
    EXPECT_TRUE(run.out.empty()) << shown;
  }
  // None of them got as far as creating the database.
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(Cli, AdminCommandsWorkOnTheDatabase) {
  server_test::TempDir dir;
  std::string db = (dir / "q.db").string();
  auto added = runCli({"add-announcement", "--db", db, "--title", "Hello", "--content", "Body text", "--thumbnail",
                       "http://h/t.png", "--content-image=http://h/c.png", "--published", "1"});
  // Stops the test here on failure, since the ids used below assume that this row exists and got
  // id 1.
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "1\n");
  // Only a title is given, so the listing further down has to show "-" for the thumbnail and the
  // content image.
  auto draft = runCli({"add-announcement", "--db", db, "--title", "Draft"});
  EXPECT_EQ(draft.out, "2\n");

  // This call and the next swap the flags: 2 becomes published and 1 becomes unpublished. The rows
  // checked below therefore start with "2, 1" and "1, 0".
  EXPECT_EQ(runCli({"publish", "--db", db, "2", "1"}).out, "announcement 2 published\n");
  EXPECT_EQ(runCli({"publish", "--db", db, "1", "0"}).code, 0);
  // The arguments are well formed, but no row has this id, so the code is 1 and not the usage
  // error 2.
  auto missing = runCli({"publish", "--db", db, "99", "1"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no announcement with id 99"), std::string::npos);

  auto list = runCli({"list-announcements", "--db", db});
  ASSERT_EQ(list.code, 0);
  // Rows come newest first after the header, so announcement 2 is read before announcement 1.
  std::istringstream lines(list.out);
  std::string header, newest, oldest;
  std::getline(lines, header);
  std::getline(lines, newest);
  std::getline(lines, oldest);
  EXPECT_EQ(header, "id\tpublished\tcreated_on\ttitle\tthumbnail\tcontent_image");
  // Four characters cover the id, the flag and their two tabs. The creation time comes next and
  // differs between runs, so it is left out of the comparison.
  EXPECT_EQ(newest.substr(0, 4), "2\t1\t");
  EXPECT_NE(newest.find("\tDraft\t-\t-"), std::string::npos) << newest;
  EXPECT_EQ(oldest.substr(0, 4), "1\t0\t");
  EXPECT_NE(oldest.find("\tHello\thttp://h/t.png\thttp://h/c.png"), std::string::npos) << oldest;

  EXPECT_EQ(runCli({"set-version", "--db", db, "Android", "1.3.0"}).code, 0);
  EXPECT_EQ(runCli({"list-versions", "--db", db}).out, "platform\tversion\nAndroid\t1.3.0\n");
  // With no tokens stored the header line is still printed, and the command is not treated as
  // failed.
  EXPECT_EQ(runCli({"list-push-tokens", "--db", db}).out, "token\tlength\tplatform\tregistered_on\tupdated_on\n");
  EXPECT_EQ(runCli({"help"}).code, 0);
}

TEST(Cli, ServeRefusesToStartWithoutASecret) {
  server_test::TempDir dir;
  // The arguments are complete, so the missing secret is a start failure with code 1, and the
  // message must name the variable to set.
  auto run = runCli({"serve", "--db", (dir / "q.db").string(), "--content", dir.path().string()}, std::nullopt);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("QIRO_SECRET"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());

  server_test::writeFile(dir / "empty-secret", "\n");
  // The file holds nothing but a line end, which counts as no secret. The environment does hold a
  // usable one, but naming a file rules out falling back to it.
  auto empty = runCli({"serve", "--db", (dir / "q.db").string(), "--content", dir.path().string(), "--secret-file",
                       (dir / "empty-secret").string()},
                      kSecret);
  EXPECT_EQ(empty.code, 1);

  auto unreadable = runCli({"serve", "--db", (dir / "q.db").string(), "--content", dir.path().string(),
                            "--secret-file", (dir / "missing").string()});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_NE(unreadable.err.find("cannot read the secret file"), std::string::npos);
}

TEST(Cli, ServeTakesTheSecretFromItsFileAndNeverPrintsIt) {
  server_test::TempDir dir;
  std::filesystem::create_directories(dir / "content");
  // The trailing newline must be stripped when the file is read, or the request below, which sends
  // the secret without it, would not match.
  server_test::writeFile(dir / "secret", std::string(kSecret) + "\n");
  std::ostringstream out, err;
  server::CliEnvironment env{out, err, {}, {}};
  // Offers a different secret, so a successful request can only be explained by the one in the
  // file.
  env.getenv = [](const char*) -> std::optional<std::string> { return "ffffffffffffffffffffffffffffffff"; };
  int status = 0;
  // Runs while the server is listening, and serve ends once it returns. A failed ASSERT leaves
  // only this lambda, so status keeps its 0 and the check after the run fails too.
  env.waitForStop = [&] {
    std::string line = out.str();
    auto at = line.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    int port = std::stoi(line.substr(at + 17));
    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post("/base/api/version", "secretmessage=" + std::string(kSecret),
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    status = reply->status;
  };
  int code = server::runCli({"serve", "--db", (dir / "q.db").string(), "--content", (dir / "content").string(),
                             "--port", "0", "--base", "/base", "--secret-file", (dir / "secret").string()},
                            env);
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(status, 200);  // the file's secret wins over the environment's
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(out.str().rfind("qiro-server listening on http://127.0.0.1:", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find(kSecret), std::string::npos);
  EXPECT_EQ(err.str().find(kSecret), std::string::npos);
}

TEST(Cli, SeedDemoKeepsAnExistingFeedUnlessAskedToReplaceIt) {
  server_test::TempDir dir;
  std::string db = (dir / "q.db").string();
  std::string content = (dir / "content").string();
  runCli({"add-announcement", "--db", db, "--title", "Real news", "--published", "1"});
  // One existing announcement is enough for seeding to be refused, and the message must name the
  // switch that allows it.
  auto refused = runCli({"seed-demo", "--db", db, "--content", content, "--base-url", "http://h/vopa/qiro"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("--replace"), std::string::npos);
  auto replaced =
      runCli({"seed-demo", "--db", db, "--content", content, "--base-url", "http://h/vopa/qiro", "--replace"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  // Replacing drops the earlier feed as a whole, so the old title must be gone from the listing.
  EXPECT_EQ(runCli({"list-announcements", "--db", db}).out.find("Real news"), std::string::npos);
}

}  // namespace
