/*
 * Turns a command line into one action on the database, the recognition targets or a running
 * server, and its outcome into an exit code. runCli() hands the arguments to runCommand(), which
 * picks a branch by the first word; parse() checks the remaining words against that branch's
 * CommandSpec. Bad arguments travel as UsageError from any depth up to runCli(), which adds the
 * usage text, and other standard exceptions end there as plain failures. Output, environment
 * lookup, the wait for a stop and password input go through CliEnvironment, so a caller can
 * replace them.
 */
#include "server/cli.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "server/content_server.h"
#include "server/database.h"
#include "server/demo_seed.h"
#include "server/reco_cli.h"
#include "server/studio/security.h"
#include "server/studio/store.h"
#include "server/studio/studio.h"

#ifndef QIRO_VERSION
#define QIRO_VERSION "0.0.0"
#endif

namespace server {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* kUsageText =
    "usage:\n"
    "  qiro-server serve --db FILE --content DIR [--host 127.0.0.1] [--port N] [--base /vopa/qiro]\n"
    "                    [--secret-file FILE]     (the secret comes from QIRO_SECRET otherwise)\n"
    "                    [--public-url URL] [--max-upload-mb N]\n"
    "  qiro-server set-version --db FILE PLATFORM VERSION\n"
    "  qiro-server list-versions --db FILE\n"
    "  qiro-server add-announcement --db FILE --title T [--content C] [--thumbnail URL]\n"
    "                    [--content-image URL] [--published 0|1]\n"
    "  qiro-server list-announcements --db FILE\n"
    "  qiro-server publish --db FILE ID 0|1\n"
    "  qiro-server list-push-tokens --db FILE\n"
    "  qiro-server seed-demo --db FILE --content DIR --base-url URL [--replace]\n"
    "  qiro-server serve ... --targets DIR [--reco-rate N]   (also answers recognition queries)\n"
    "  qiro-server client-key add|list|remove --targets DIR [NAME|KEYID]\n"
    "  qiro-server client-key copy --targets DIR --to DIR KEYID\n"
    "  qiro-server target add --targets DIR IMAGE --name NAME [--id ID] [--metadata FILE] [--width-m W]\n"
    "  qiro-server target list|remove|set-metadata --targets DIR [ID [FILE]]\n"
    "  qiro-server target rate IMAGE\n"
    "  qiro-server target query --targets DIR [--index exhaustive] IMAGE...\n"
    "  qiro-server user add --db FILE NAME       (the password is read from standard input)\n"
    "  qiro-server user passwd --db FILE NAME\n"
    "  qiro-server user list --db FILE\n"
    "  qiro-server help | --help | -h          this text\n"
    "  qiro-server --version                  the program's version\n"
    "\n"
    "commands:\n"
    "  serve               serves the version check, push registration, the announcement feed and\n"
    "                      the content files of DIR on HOST:PORT (port 0: a free one; the address\n"
    "                      it listens on is printed); with --targets also recognition queries\n"
    "  set-version         stores the current app version of PLATFORM, which the version check\n"
    "                      answers with\n"
    "  list-versions       the stored versions\n"
    "  add-announcement    a new announcement (unpublished unless --published 1)\n"
    "  list-announcements  every announcement with its id\n"
    "  publish             shows (1) or hides (0) announcement ID\n"
    "  list-push-tokens    the registered push tokens\n"
    "  seed-demo           sample announcements and content files for a demo\n"
    "  client-key          the keys recognition clients sign their queries with\n"
    "  target              the recognition targets: add, list, remove, set-metadata, rate, query\n"
    "  user                the operator studio's accounts: add, passwd, list\n"
    "\n"
    "exit codes: 0 done, 1 the command failed, 2 bad arguments\n";

// Marks a mistake in the arguments, as opposed to a command that failed: runCli() answers it with
// exit code 2 and the usage text, while other standard exceptions give 1. Since it derives from
// std::exception, its handler has to stand before the general one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One subcommand's arguments: "--name value" or "--name=value" options, "--flag" switches and
// positional arguments, in any order.
struct Arguments {
  // Keyed by the name without its dashes: "--port=80" is stored as "port" with the value "80".
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  // Null means the option was not given; "--base=" yields a pointer to an empty string instead.
  // The pointer refers into the map, so it must not outlive this object.
  const std::string* option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
  // parse() calls this once for every name in CommandSpec::required, so a command that asks again
  // for one of those names always finds a value.
  const std::string& required(const std::string& name) const {
    if (const auto* value = option(name)) return *value;
    throw UsageError("missing --" + name);
  }
};

// What one subcommand accepts. A name in required must stand in options too, because only names
// listed there are stored with a value.
struct CommandSpec {
  std::set<std::string> options = {};   // take a value
  std::set<std::string> required = {};  // options that must be given
  std::set<std::string> flags = {};     // take none
  // An exact count, not a minimum: with 2, both one and three arguments are refused.
  std::size_t positional = 0;
};

// args[0] is the command's name and serves only the count message, so reading starts at 1.
// {"publish", "--db", "a.db", "7", "1"} gives the option db = "a.db" and the positionals "7" and
// "1".
Arguments parse(const std::vector<std::string>& args, const CommandSpec& spec) {
  Arguments parsed;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" and single-dash words such as "-5" fail this test and count as positional
    // arguments.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // Splits at the first '=', so the value may hold more of them: "--title=a=b" gives title the
      // value "a=b".
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      // Repeating a flag does no harm, as the set keeps one entry; a repeated option is an error
      // below.
      if (spec.flags.count(name)) {
        if (value) throw UsageError("--" + name + " takes no value");
        parsed.flags.insert(name);
        continue;
      }
      if (!spec.options.count(name)) throw UsageError("unknown option --" + name);
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
        // The next word is taken whatever it looks like: "--title --db" makes "--db" the title.
        // The increment keeps the loop from reading that word a second time.
        value = args[++i];
      }
      // emplace() leaves an existing entry alone and reports false, which is how a duplicate is
      // noticed.
      if (!parsed.options.emplace(name, *value).second) throw UsageError("--" + name + " given twice");
    } else {
      parsed.positional.push_back(arg);
    }
  }
  // Called only for the exception it throws. It runs before the count check, so a missing option
  // is reported ahead of a wrong number of arguments.
  for (const auto& name : spec.required) parsed.required(name);
  if (parsed.positional.size() != spec.positional) {
    throw UsageError(args[0] + " takes " + std::to_string(spec.positional) + " argument" +
                     (spec.positional == 1 ? "" : "s") + ", got " + std::to_string(parsed.positional.size()));
  }
  return parsed;
}

// The number has to fill the whole text: from_chars() stops at the first character it cannot use,
// so "80x" leaves end short and is refused, as are "", " 80" and "+80". A value beyond 64 bits
// sets ec and gets the same message. Both bounds are inclusive.
std::int64_t parseInteger(const std::string& text, std::int64_t min, std::int64_t max, const std::string& what) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(what + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

bool parseSwitch(const std::string& text, const std::string& what) {
  if (text == "0") return false;
  if (text == "1") return true;
  throw UsageError(what + " must be 0 or 1");
}

// Table cells for the list commands: one line per row, whatever the text holds.
std::string cell(const std::optional<std::string>& text) {
  // An absent value shows as "-", an empty one as an empty cell.
  if (!text) return "-";
  std::string out;
  // Tabs and newlines lie below 0x20 and would break the columns or rows. The loop variable is
  // unsigned because UTF-8 bytes from 0x80 up could otherwise compare as negative and be blanked.
  for (unsigned char c : *text) out += c < 0x20 ? ' ' : static_cast<char>(c);
  return out;
}

// Checks the form only; serve() warns when this is false but goes on with the secret as given.
bool looksLikeAppSecret(const std::string& secret) {
  if (secret.size() != 32) return false;
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Text files usually end in a line break, which would otherwise become part of the secret. Leading
// and inner spaces are kept.
std::string trimTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// Fills ServerOptions from the arguments, starts the server and blocks until it is told to stop.
// Options that were not given keep the ServerOptions defaults. Mistakes in the arguments throw
// UsageError, while an unreadable or empty secret and a failed start return kFailed.
int serve(const Arguments& a, CliEnvironment& env) {
  ServerOptions options;
  options.dbPath = a.required("db");
  options.contentDir = a.required("content");
  if (const auto* host = a.option("host")) options.host = *host;
  // 65535 is the highest TCP port. Port 0 leaves the choice to the system, so the address is
  // printed from srv.baseUrl() after the start and not from these options.
  if (const auto* port = a.option("port")) options.port = static_cast<int>(parseInteger(*port, 0, 65535, "--port"));
  if (const auto* base = a.option("base")) {
    // An empty base is let through and puts the routes at the root, such as "/api/version".
    if (!base->empty() && base->front() != '/') throw UsageError("--base must start with '/'");
    options.basePath = *base;
  }
  if (const auto* targets = a.option("targets")) options.targetsDir = *targets;
  if (const auto* rate = a.option("reco-rate")) {
    options.recoRatePerSecond = static_cast<double>(parseInteger(*rate, 1, 100000, "--reco-rate"));
    // The burst follows the rate: --reco-rate 50 allows 50 per second and sets a burst of 100.
    options.recoBurst = 2 * options.recoRatePerSecond;
  }

  // The file takes precedence: once --secret-file is given, QIRO_SECRET is not consulted, even if
  // the file turns out empty.
  if (const auto* file = a.option("secret-file")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      env.err << "qiro-server: cannot read the secret file " << *file << "\n";
      return kFailed;
    }
    std::stringstream text;
    text << in.rdbuf();
    options.secret = trimTrailingSpace(text.str());
  } else if (auto fromEnv = env.getenv("QIRO_SECRET")) {
    options.secret = trimTrailingSpace(*fromEnv);
  }
  // Tested after trimming, so a file or variable holding nothing but spaces and line breaks ends
  // here as well.
  if (options.secret.empty()) {
    env.err << "qiro-server: no shared secret: set QIRO_SECRET or pass --secret-file FILE (refusing to start)\n";
    return kFailed;
  }
  if (!looksLikeAppSecret(options.secret)) {
    env.err << "qiro-server: warning: the shared secret is not 32 lowercase hexadecimal characters, "
               "the form the app's setting has\n";
  }

  if (const auto* url = a.option("public-url")) {
    if (url->rfind("http://", 0) != 0 && url->rfind("https://", 0) != 0) throw UsageError("--public-url must be an http(s) URL");
    options.publicUrl = *url;
    while (!options.publicUrl.empty() && options.publicUrl.back() == '/') options.publicUrl.pop_back();
  }
  if (const auto* mb = a.option("max-upload-mb")) {
    // Shifting by 20 turns megabytes into bytes: 5 becomes 5242880. The upper bound of 1024 keeps
    // the result at 2^30, which fits even a 32-bit size_t.
    options.studioMaxUploadBytes = static_cast<std::size_t>(parseInteger(*mb, 1, 1024, "--max-upload-mb")) << 20;
  }

  // options is moved away here, so the lines below ask srv for the error and the address.
  ContentServer srv(std::move(options));
  if (!srv.start()) {
    env.err << "qiro-server: " << srv.error() << "\n";
    return kFailed;
  }
  // std::endl flushes, so a program reading this through a pipe learns the address while the
  // server is still running.
  env.out << "qiro-server listening on " << srv.baseUrl() << std::endl;
  // Requests are answered on the server's own thread while this call blocks. With no waitForStop
  // set, the server stops right after starting.
  if (env.waitForStop) env.waitForStop();
  srv.stop();
  env.err << "qiro-server: stopped\n";
  return kOk;
}

// nullopt means no line could be read and an empty string means the line was empty; userCommand()
// refuses both. A trailing '\r' from Windows line ends is dropped so that it does not become part
// of the password, but spaces stay.
std::optional<std::string> readPassword(CliEnvironment& env) {
  if (env.readPassword) return env.readPassword();
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Operator accounts of the studio: "user add|passwd --db FILE NAME", "user list --db FILE".
int userCommand(const std::vector<std::string>& args, CliEnvironment& env) {
  if (args.size() < 2) throw UsageError("user takes add, passwd or list");
  const std::string& action = args[1];
  // Joins the two words into one name, since parse() expects the command in args[0]: {"user",
  // "add", "--db", "f", "op1"} becomes {"user add", "--db", "f", "op1"}.
  std::vector<std::string> rest = {"user " + action};
  rest.insert(rest.end(), args.begin() + 2, args.end());
  if (action == "list") {
    auto a = parse(rest, {.options = {"db"}, .required = {"db"}});
    auto db = Database::open(a.required("db"));
    for (const auto& name : studio::Store(*db).userNames()) env.out << name << '\n';
    return kOk;
  }
  if (action != "add" && action != "passwd") throw UsageError("user takes add, passwd or list");
  auto a = parse(rest, {.options = {"db"}, .required = {"db"}, .positional = 1});
  const std::string& name = a.positional[0];
  // Checked before Database::open(), so a bad name ends the command without touching the database.
  if (!studio::isValidUserName(name)) throw UsageError("NAME must be 1 to 64 letters, digits, '.', '_', '-' or '@'");
  auto db = Database::open(a.required("db"));
  studio::Store store(*db);
  // add needs the account to be absent and passwd needs it to be there; this one lookup decides
  // both.
  bool exists = store.findUser(name).has_value();
  if (action == "add" && exists) {
    env.err << "qiro-server: the account " << name << " exists (change its password with user passwd)\n";
    return kFailed;
  }
  if (action == "passwd" && !exists) {
    env.err << "qiro-server: no account " << name << "\n";
    return kFailed;
  }
  // Read only after the account check has passed, so nobody types a password for a command that
  // cannot succeed. It is not accepted as an argument, where process lists and shell history would
  // show it.
  auto password = readPassword(env);
  if (!password || password->empty()) {
    env.err << "qiro-server: no password on standard input\n";
    return kFailed;
  }
  if (password->size() < 8) {
    env.err << "qiro-server: the password must have at least 8 characters\n";
    return kFailed;
  }
  if (action == "add") {
    studio::addUser(*db, name, *password);
    env.out << "added account " << name << '\n';
  } else {
    // setPassword() is handed a hash, whereas addUser() above takes the plain password, so hashing
    // happens here in this branch only.
    store.setPassword(name, studio::hashPassword(*password));
    env.out << "changed the password of " << name << " (its sessions ended)\n";
  }
  return kOk;
}

// Needs at least one argument, which runCli() makes sure of. Branches that use the database check
// their arguments before opening it, so a usage error leaves it alone.
int runCommand(const std::vector<std::string>& args, CliEnvironment& env) {
  const std::string& command = args[0];
  if (command == "serve") {
    // Members not named in the braces keep their defaults, so serve accepts no flags and no
    // positional arguments.
    return serve(parse(args, {.options = {"db", "content", "host", "port", "base", "secret-file", "targets", "reco-rate",
                                          "public-url", "max-upload-mb"},
                              .required = {"db", "content"}}),
                 env);
  }
  if (command == "set-version") {
    auto a = parse(args, {.options = {"db"}, .required = {"db"}, .positional = 2});
    const std::string& platform = a.positional[0];
    const std::string& version = a.positional[1];
    if (!isValidPlatformName(platform)) throw UsageError("PLATFORM must be 1 to 32 letters, digits, '_' or '-'");
    if (!isValidVersion(version)) throw UsageError("VERSION must be numbers separated by '.', e.g. 1.2.0");
    Database::open(a.required("db"))->setVersion(platform, version);
    return kOk;
  }
  if (command == "list-versions") {
    auto a = parse(args, {.options = {"db"}, .required = {"db"}});
    env.out << "platform\tversion\n";
    for (const auto& [platform, version] : Database::open(a.required("db"))->versions()) {
      env.out << platform << '\t' << version << '\n';
    }
    return kOk;
  }
  if (command == "add-announcement") {
    auto a = parse(args, {.options = {"db", "title", "content", "thumbnail", "content-image", "published"},
                          .required = {"db", "title"}});
    NewAnnouncement item;
    // Keeps absent and empty apart: without --thumbnail the field is nullopt, with "--thumbnail="
    // it is an empty string. Names are passed without dashes, as parse() stores them.
    auto text = [&](const char* name) -> std::optional<std::string> {
      if (const auto* value = a.option(name)) return *value;
      return std::nullopt;
    };
    item.title = text("title");
    item.content = text("content");
    item.thumbnail = text("thumbnail");
    item.contentImage = text("content-image");
    if (const auto* published = a.option("published")) item.published = parseSwitch(*published, "--published");
    // Only the result of addAnnouncement() goes to out, with no words around it, so a script can
    // use the line as it is.
    env.out << Database::open(a.required("db"))->addAnnouncement(item) << '\n';
    return kOk;
  }
  if (command == "list-announcements") {
    auto a = parse(args, {.options = {"db"}, .required = {"db"}});
    // The loop repeats this column order by hand, so a new column has to be added in both places.
    // Free text goes through cell() to keep each row on one line.
    env.out << "id\tpublished\tcreated_on\ttitle\tthumbnail\tcontent_image\n";
    for (const auto& item : Database::open(a.required("db"))->listAnnouncements()) {
      env.out << item.id << '\t' << item.published << '\t' << item.createdOn << '\t' << cell(item.title) << '\t'
              << cell(item.thumbnail) << '\t' << cell(item.contentImage) << '\n';
    }
    return kOk;
  }
  if (command == "publish") {
    auto a = parse(args, {.options = {"db"}, .required = {"db"}, .positional = 2});
    // IDs run from 1 to 2147483647, the largest signed 32-bit number. Anything else is a usage
    // error (2), while a well-formed ID that no announcement has is a failure (1).
    auto id = parseInteger(a.positional[0], 1, std::numeric_limits<std::int32_t>::max(), "ID");
    bool published = parseSwitch(a.positional[1], "the publish state");
    if (!Database::open(a.required("db"))->setPublished(id, published)) {
      env.err << "qiro-server: no announcement with id " << id << "\n";
      return kFailed;
    }
    env.out << "announcement " << id << (published ? " published" : " unpublished") << '\n';
    return kOk;
  }
  if (command == "list-push-tokens") {
    auto a = parse(args, {.options = {"db"}, .required = {"db"}});
    env.out << "token\tlength\tplatform\tregistered_on\tupdated_on\n";
    for (const auto& row : Database::open(a.required("db"))->listPushTokens()) {
      // Prints maskedToken and the length only, because push tokens must not reach out or err.
      env.out << row.maskedToken << '\t' << row.tokenLength << '\t' << cell(row.platform) << '\t' << row.registeredOn
              << '\t' << row.updatedOn << '\n';
    }
    return kOk;
  }
  if (command == "seed-demo") {
    auto a = parse(args, {.options = {"db", "content", "base-url"},
                          .required = {"db", "content", "base-url"},
                          .flags = {"replace"}});
    auto db = Database::open(a.required("db"));
    // Has to come before seedDemo(): without --replace, a database that already holds
    // announcements is left as it is. One without announcements needs no flag.
    if (!db->listAnnouncements().empty() && !a.flags.count("replace")) {
      env.err << "qiro-server: the database already holds announcements; pass --replace to replace them "
                 "with the demo ones\n";
      return kFailed;
    }
    auto seed = seedDemo(*db, a.required("content"), a.required("base-url"));
    env.out << "seeded " << seed.announcementIds.size() << " announcements and " << seed.pictures.size()
            << " pictures\n";
    return kOk;
  }
  if (command == "target" || command == "client-key") {
    // "target add ..." parses as the command "target add" with the rest of the line.
    if (args.size() < 2) throw UsageError(command + " needs a subcommand");
    std::vector<std::string> sub{command + " " + args[1]};
    sub.insert(sub.end(), args.begin() + 2, args.end());
    // The accepted options come from recoCommandSpec(), so this branch needs no change for a new
    // subcommand that is described there.
    RecoCommand spec = recoCommandSpec(sub[0]);
    if (!spec.known) throw UsageError("unknown command " + sub[0]);
    Arguments a;
    // parse() insists on an exact number of positionals, so a command taking one or more pictures
    // is sorted beforehand: {"target query", "--targets", "t", "a.jpg", "b.jpg"} puts the first
    // three words into named and the two pictures into rest. named then passes with a count of 0.
    if (spec.anyPositional) {
      CommandSpec relaxed{.options = spec.options, .required = spec.required, .flags = {}, .positional = 0};
      std::vector<std::string> named{sub[0]};
      std::vector<std::string> rest;
      for (std::size_t i = 1; i < sub.size(); ++i) {
        if (sub[i].rfind("--", 0) != 0) {
          rest.push_back(sub[i]);
          continue;
        }
        named.push_back(sub[i]);
        // An option without '=' takes the next word along as its value, as parse() will. This
        // relies on these commands having no flags: a flag would swallow the picture after it. An
        // option at the end stays alone, and parse() reports its missing value.
        if (sub[i].find('=') == std::string::npos && i + 1 < sub.size()) named.push_back(sub[++i]);
      }
      a = parse(named, relaxed);
      // The pictures go back in the order they were given.
      a.positional = rest;
      if (a.positional.empty()) throw UsageError(sub[0] + " needs at least one picture");
    } else {
      a = parse(sub, {.options = spec.options, .required = spec.required, .flags = {}, .positional = spec.positional});
    }
    RecoArguments ra{a.options, a.positional};
    // runRecoCommand() reports bad arguments with an exception type of its own; converting it here
    // gives it exit code 2 and the usage text instead of a plain failure.
    try {
      return runRecoCommand(sub[0], ra, env.out, env.err);
    } catch (const RecoUsageError& e) {
      throw UsageError(e.what());
    }
  }
  if (command == "user") return userCommand(args, env);
  if (command == "help" || command == "--help" || command == "-h") {
    env.out << kUsageText;
    return kOk;
  }
  if (command == "--version") {
    env.out << "qiro-server " << QIRO_VERSION << "\n";
    return kOk;
  }
  throw UsageError("unknown command " + command);
}

}  // namespace

const char* cliUsage() { return kUsageText; }

// args starts with the command, not the program's name. env is changed: a missing getenv is filled
// in and stays set after the call.
int runCli(const std::vector<std::string>& args, CliEnvironment& env) {
  if (!env.getenv) {
    env.getenv = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      // Building a string from a null pointer is undefined, hence the test. A variable that is set
      // but empty gives an empty string, not nullopt.
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
  }
  // runCommand() reads args[0] unchecked, so an empty list must end here.
  if (args.empty()) {
    env.err << kUsageText;
    return kUsage;
  }
  try {
    return runCommand(args, env);
  } catch (const UsageError& e) {
    env.err << "qiro-server: " << e.what() << "\n" << kUsageText;
    return kUsage;
  } catch (const std::exception& e) {
    env.err << "qiro-server: " << e.what() << "\n";
    return kFailed;
  }
}

}  // namespace server
