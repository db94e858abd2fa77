#pragma once
// The fault (NG) log of one run: faults that should not stop the start-up at once are recorded in a
// key-value store file per run, <root>/<year>_<month>_<day>/<Code>.ng, one bucket per category, one
// record per fault under its 4-byte little-endian record number (numbers run across the whole
// store). Each added fault also goes to the supervising peer (first), the log and the console.
//
// The run sets the process-wide `active` object once with SetActive(New(root)); the package-level
// functions work on it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "helper/logger/vorn_logger.hpp"
#include "model/ng/list.hpp"
#include "model/ng/types.hpp"
#include "platform/kv/store.hpp"

namespace vorn::ng {

class NGObject {
 public:
  NGObject(std::string code, std::string created, std::string path);

  const std::string& Code() const { return code_; }        // random version-4 UUID, lower case
  const std::string& Created() const { return created_; }  // RFC 3339
  std::int64_t Count() const { return count_.load(); }
  const std::string& Path() const { return path_; }

  // Opens the store file (created when missing, 0644), replacing an open one.
  base::Status Open();
  // Closes the store; later Add and Print calls report the closed store.
  base::Status Close();
  // The logger each added fault is written to (none: not written).
  void SetLogger(std::shared_ptr<logger::VornLogger> logger);

  // Stores one fault under the next record number, then writes the error entry and prints
  // "[ERROR][%s][%d] %s" in red when a logger is attached. A fault that cannot be stored (a closed
  // store) is still logged and printed, and the store's error returned.
  base::Status Add(std::string_view category, NGTYPE code, std::string_view group, std::string_view message);
  // Prints every record of the buckets whose name begins with "NG_", in key order.
  base::Status Print() const;
  // Every stored record, read through a handle of its own (the run's store may be open or closed).
  // A record that cannot be read is left out; the others are kept.
  base::Result<List> Load() const;

 private:
  kv::Store Store() const;

  std::string code_;
  std::string created_;
  std::string path_;
  std::atomic<std::int64_t> count_{0};
  std::mutex addMutex_;  // numbers are taken and counted one fault at a time
  mutable std::mutex mutex_;
  kv::Store store_;
  std::shared_ptr<logger::VornLogger> logger_;
};

// Makes `root` (with its parents) and the day folder of today, and an NGObject with a new Code and
// Count 0 whose file lies in the day folder. Null when the day folder cannot be made. The store is not
// opened.
std::shared_ptr<NGObject> New(const std::string& root);

// The process-wide fault log of the run.
void SetActive(std::shared_ptr<NGObject> object);
std::shared_ptr<NGObject> Active();

// On `active`: ErrNull {"NGObject"} when there is none (Close: none then).
base::Status Open();
base::Status Close();
base::Status Print();
// Puts "error@" + message on the supervising peer's queue first (when the link exists; waits until
// the link takes it), then adds the fault to `active`.
base::Status Add(std::string_view category, NGTYPE code, std::string_view group, std::string_view message);

// The records of the run's store for the API server. `filename` is the path of `active`'s file.
struct recent {
  std::string filename;
  base::Result<List> Load() const;
};

}  // namespace vorn::ng
