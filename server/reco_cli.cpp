/*
 * Carries out the operator's commands on a target folder, with results going to out and problems
 * to err. recoCommandSpec tells the caller which options and how many positional arguments a
 * command takes; runRecoCommand counts on that check having been made, because it indexes the
 * positional arguments without looking at their number. Rating and querying pictures are dealt
 * with before the store is opened, and the remaining commands share one open store. An operation
 * that fails returns 1, while wrong usage throws RecoUsageError.
 */
#include "server/reco_cli.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "reco/recognizer.h"
#include "reco/target_store.h"

namespace server {

namespace {

// nullopt means the file could not be opened; an empty file gives an empty vector instead, so
// callers can tell the two apart.
std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Turns control bytes into spaces so that a tab or line break in a name cannot split a row of the
// tab-separated lists. The loop variable is unsigned because a signed char would make UTF-8 bytes
// from 0x80 up negative, and they would be blanked too.
std::string cell(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c < 0x20 ? ' ' : static_cast<char>(c);
  return out;
}

// The reference points into a.options, so it is good only as long as the arguments live.
const std::string& option(const RecoArguments& a, const std::string& name) {
  auto it = a.options.find(name);
  if (it == a.options.end()) throw RecoUsageError("missing --" + name);
  return it->second;
}

// nullptr stands for an option that was not given; one given with empty text still returns a
// pointer.
const std::string* optional(const RecoArguments& a, const std::string& name) {
  auto it = a.options.find(name);
  return it == a.options.end() ? nullptr : &it->second;
}

// coverage and distinct are fractions, shown as rounded percentages: 0.734 prints as 73 %.
void printRating(std::ostream& out, const reco::Rating& r) {
  out << "rating " << r.stars << "/5 (" << r.features << " features, " << std::lround(r.coverage * 100)
      << " % covered, " << std::lround(r.distinct * 100) << " % distinct)";
  if (!r.hint.empty()) out << ": " << r.hint;
  out << '\n';
}

}  // namespace

// The values follow the field order of RecoCommand: known, allowed options, required options,
// positional count, anyPositional. A required option has to be in the allowed set as well. "target
// query" has count 0 with anyPositional set, meaning one or more pictures.
RecoCommand recoCommandSpec(const std::string& command) {
  if (command == "target add") {
    return {true, {"targets", "name", "id", "metadata", "width-m"}, {"targets", "name"}, 1, false};
  }
  if (command == "target list") return {true, {"targets"}, {"targets"}, 0, false};
  if (command == "target remove") return {true, {"targets"}, {"targets"}, 1, false};
  if (command == "target set-metadata") return {true, {"targets"}, {"targets"}, 2, false};
  if (command == "target rate") return {true, {}, {}, 1, false};
  if (command == "target query") return {true, {"targets", "index"}, {"targets"}, 0, true};
  if (command == "client-key add") return {true, {"targets"}, {"targets"}, 1, false};
  if (command == "client-key list") return {true, {"targets"}, {"targets"}, 0, false};
  if (command == "client-key remove") return {true, {"targets"}, {"targets"}, 1, false};
  if (command == "client-key copy") return {true, {"targets", "to"}, {"targets", "to"}, 1, false};
  // An unknown command is told by known staying false, not by an exception.
  return {};
}

int runRecoCommand(const std::string& command, const RecoArguments& a, std::ostream& out, std::ostream& err) {
  if (command == "target rate") {
    auto bytes = readBytes(a.positional[0]);
    if (!bytes) {
      err << "qiro-server: cannot read " << a.positional[0] << "\n";
      return 1;
    }
    try {
      printRating(out, reco::TargetStore::rate(*bytes));
    } catch (const reco::BadPicture& e) {
      err << "qiro-server: " << a.positional[0] << ": " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "target query") {
    reco::RecognizerOptions ro;
    ro.pollSeconds = 0;
    // "inverted" assigns nothing: like a missing --index, it leaves the mode that
    // RecognizerOptions starts with.
    if (const auto* index = optional(a, "index")) {
      if (*index == "exhaustive") ro.mode = reco::IndexMode::exhaustive;
      else if (*index != "inverted") throw RecoUsageError("--index must be exhaustive or inverted");
    }
    std::filesystem::path dir = option(a, "targets");
    // Looks for the database file rather than just the directory, so a mistyped path ends here
    // with a message.
    if (!std::filesystem::exists(dir / "targets.db")) {
      err << "qiro-server: " << dir.string() << " is no target folder\n";
      return 1;
    }
    reco::Recognizer recognizer(dir.string(), ro);
    // A picture that cannot be read or decoded gets an error line in its place and the loop goes
    // on. With three pictures and a broken second one, three lines come out and the exit code is
    // 1.
    int status = 0;
    for (const auto& path : a.positional) {
      auto bytes = readBytes(path);
      if (!bytes) {
        out << nlohmann::json{{"error", "cannot read " + path}}.dump() << '\n';
        status = 1;
        continue;
      }
      try {
        out << reco::replyJson(recognizer.query(*bytes)) << '\n';
      } catch (const reco::BadPicture& e) {
        // dump throws on invalid UTF-8 by default, which a file name may contain; the replace
        // handler substitutes such bytes. The indent of -1 keeps the object on one line.
        out << nlohmann::json{{"error", path + ": " + e.what()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
        status = 1;
      }
    }
    return status;
  }

  // Needed by all commands from here on. A missing --targets throws RecoUsageError, and an
  // exception from open is not caught here but reaches the caller.
  auto store = reco::TargetStore::open(option(a, "targets"));
  if (command == "target add") {
    reco::NewTarget t;
    auto bytes = readBytes(a.positional[0]);
    if (!bytes) {
      err << "qiro-server: cannot read " << a.positional[0] << "\n";
      return 1;
    }
    t.image = std::move(*bytes);
    t.name = option(a, "name");
    // Without --id the field stays unset; the id to report is read from outcome.id below in either
    // case.
    if (const auto* id = optional(a, "id")) t.id = *id;
    if (const auto* file = optional(a, "metadata")) {
      auto text = readBytes(*file);
      if (!text) {
        err << "qiro-server: cannot read " << *file << "\n";
        return 1;
      }
      t.metadata = std::string(text->begin(), text->end());
    }
    if (const auto* w = optional(a, "width-m")) {
      double value = 0;
      auto [end, ec] = std::from_chars(w->data(), w->data() + w->size(), value);
      // The parse must end exactly at the end of the text: from_chars reads 0.2 from "0.2m" and 0
      // from "0,2" without an error, and only the end pointer shows the leftover characters.
      if (ec != std::errc() || end != w->data() + w->size()) throw RecoUsageError("--width-m must be a number of metres");
      t.widthM = value;
    }
    auto outcome = store->add(t);
    if (!outcome.added) {
      err << "qiro-server: " << outcome.error << "\n";
      return 1;
    }
    // By now the target is stored, so the warnings are advice and the exit code stays 0.
    for (const auto& w : outcome.metadataWarnings) err << "qiro-server: warning: metadata: " << w << "\n";
    out << outcome.id << '\t';
    printRating(out, outcome.rating);
    return 0;
  }
  if (command == "target list") {
    // The seven column names must stay in step with the order in which the rows below are written.
    out << "id\tname\trating\twidth_m\tsize\tmetadata\tcreated_on\n";
    for (const auto& r : store->list()) {
      // "-" marks a value that is not set, which keeps it apart from a real one: metadata that is
      // present but empty shows as "0 bytes". Size counts bytes, not characters.
      std::ostringstream width;
      if (r.widthM) width << *r.widthM;
      else width << "-";
      out << r.id << '\t' << cell(r.name) << '\t' << r.rating << '\t' << width.str() << '\t' << r.width << 'x'
          << r.height << '\t' << (r.metadata ? std::to_string(r.metadata->size()) + " bytes" : "-") << '\t'
          << r.createdOn << '\n';
    }
    return 0;
  }
  if (command == "target remove") {
    if (!store->remove(a.positional[0])) {
      err << "qiro-server: no target with id " << cell(a.positional[0]) << "\n";
      return 1;
    }
    out << "target " << a.positional[0] << " removed\n";
    return 0;
  }
  if (command == "target set-metadata") {
    auto text = readBytes(a.positional[1]);
    if (!text) {
      err << "qiro-server: cannot read " << a.positional[1] << "\n";
      return 1;
    }
    std::string metadata(text->begin(), text->end());
    if (!store->setMetadata(a.positional[0], metadata)) {
      err << "qiro-server: no target with id " << cell(a.positional[0]) << "\n";
      return 1;
    }
    // Checked after the text has been stored, so a warning neither undoes the change nor alters
    // the exit code.
    for (const auto& w : reco::metadataWarnings(metadata)) err << "qiro-server: warning: metadata: " << w << "\n";
    out << "metadata of " << a.positional[0] << " set\n";
    return 0;
  }
  if (command == "client-key add") {
    auto [id, secret] = store->createClientKey(a.positional[0]);
    out << id << ' ' << secret << '\n';
    return 0;
  }
  if (command == "client-key list") {
    out << "id\tname\tcreated_on\n";
    for (const auto& k : store->listClientKeys()) out << k.id << '\t' << cell(k.name) << '\t' << k.createdOn << '\n';
    return 0;
  }
  if (command == "client-key remove") {
    if (!store->removeClientKey(a.positional[0])) {
      err << "qiro-server: no client key " << cell(a.positional[0]) << "\n";
      return 1;
    }
    out << "client key " << a.positional[0] << " removed\n";
    return 0;
  }
  if (command == "client-key copy") {
    // Folder to folder, so the secret never passes through a command line or a terminal.
    const std::string& id = a.positional[0];
    auto secret = store->clientKeySecret(id);
    if (!secret) {
      err << "qiro-server: no client key " << cell(id) << "\n";
      return 1;
    }
    // The secret was looked up by id alone, so the name has to be found in the list; it stays
    // empty if no entry matches.
    std::string name;
    for (const auto& k : store->listClientKeys())
      if (k.id == id) name = k.name;
    auto to = reco::TargetStore::open(option(a, "to"));
    // Id, name and secret are all carried over, so the key keeps its identity in the other folder.
    // A refusal is reported as a conflict and returns 1.
    if (!to->importClientKey(id, name, *secret)) {
      err << "qiro-server: " << option(a, "to") << " already holds a different client key " << cell(id) << "\n";
      return 1;
    }
    out << "client key " << id << " copied to " << option(a, "to") << "\n";
    return 0;
  }
  // Reached when no branch above matched. A command added to recoCommandSpec needs a branch here
  // as well, or it ends in this exception.
  throw RecoUsageError("unknown command " + command);
}

}  // namespace server
