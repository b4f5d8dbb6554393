// The target folder's SQLite database (targets.db): records, client keys, counters. Inside the
// library only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reco/target_store.h"

// Wraps the one SQLite connection through which target records, client keys and query counts are
// read and written. open gives a usable object, while a default one has no connection until
// another is assigned to it. The forward declaration keeps SQLite's header out of the files that
// include this one.
struct sqlite3;

namespace reco::detail {

class Database {
 public:
  Database() = default;
  static Database open(const std::filesystem::path& dir, bool readOnly);

  bool hasTarget(const std::string& id) const;
  std::optional<TargetRecord> target(const std::string& id) const;
  std::vector<TargetRecord> listTargets() const;
  // The two lists run in parallel: imageFiles[i] names the picture of records[i].
  void insertTargets(const std::vector<TargetRecord>& records, const std::vector<std::string>& imageFiles);
  std::optional<std::string> imageFileOf(const std::string& id) const;
  void deleteTarget(const std::string& id);
  bool setMetadata(const std::string& id, const std::optional<std::string>& metadata);

  std::uint64_t trainedOn() const;
  void setTrainedOn(std::uint64_t descriptors);

  void count(const std::string& day, const std::optional<std::string>& resultTargetId);
  std::vector<DayCount> counts(const std::string& fromDay, const std::string& toDay) const;

  void insertClientKey(const std::string& id, const std::string& name, const std::string& secret);
  std::vector<ClientKey> listClientKeys() const;
  bool deleteClientKey(const std::string& id);
  std::optional<std::string> clientKeySecret(const std::string& id) const;

 private:
  // The operator is only declared here because sqlite3 is still an incomplete type.
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace reco::detail
