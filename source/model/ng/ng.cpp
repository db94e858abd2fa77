/*
 * Keeps the fault log of a run: the free functions fetch the active object and forward to it, and
 * the object writes to its store file. An object comes from New, is installed with SetActive and
 * needs Open before Add can store anything. Add numbers and stores the fault first, then logs and
 * prints it, whether or not storing worked. Load reads the file back into a List through a
 * separate handle. Separate mutexes guard the active pointer, the numbering, and the store handle
 * with the logger.
 */
#include "model/ng/ng.hpp"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <chrono>

#include "base/time_text.hpp"
#include "model/ng/peer.hpp"
#include "model/vornerr/vornerr.hpp"
#include "platform/console.hpp"
#include "platform/data_folder.hpp"

namespace vorn::ng {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kStoreMode = 0644;

// Guards only the pointer below, not the object it points to, which has locks of its own.
std::mutex activeMutex;
std::shared_ptr<NGObject> activeObject;

base::Error NoObject() { return vornerr::ErrNull{"NGObject"}; }

std::string NewCode() {
  uuid_t id;
  uuid_generate_random(id);
  // A UUID's text is 36 characters, plus the closing NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// "<year>_<month>_<day>" of the local date, without leading zeros.
std::string DayName(const base::Time& t) {
  using namespace std::chrono;
  // Adding the offset before flooring to days gives the local date: 23:30 UTC on 5 March with an
  // offset of 3600 becomes "<year>_3_6".
  const auto local = t.instant + seconds(t.offsetSeconds);
  const year_month_day ymd{floor<days>(local)};
  return fmt::format("{}_{}_{}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

void PrintRecord(std::string_view category, std::int64_t number, std::string_view text) {
  platform::PrintColour(platform::Colour::kRed, fmt::format("[ERROR][{}][{}] {}", category, number, text));
}

}  // namespace

NGObject::NGObject(std::string code, std::string created, std::string path)
    : code_(std::move(code)), created_(std::move(created)), path_(std::move(path)) {}

// Hands out a copy of the handle so that mutex_ is not held during a transaction. Close acts on
// such a copy too, and so relies on copies sharing one underlying store.
kv::Store NGObject::Store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

base::Status NGObject::Open() {
  // Opened before the old store is closed, so a failure here leaves the current handle in place.
  auto store = kv::Open(path_, kStoreMode);
  if (!store) return base::Fail(store.error());
  std::lock_guard lock(mutex_);
  (void)store_.Close();
  store_ = std::move(*store);
  return base::Ok();
}

base::Status NGObject::Close() {
  kv::Store store = Store();
  return store.Close();
}

void NGObject::SetLogger(std::shared_ptr<logger::VornLogger> logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

base::Status NGObject::Add(std::string_view category, NGTYPE code, std::string_view group,
                           std::string_view message) {
  const Item item{0, std::string(category), code, std::string(group), std::string(message)};
  const std::string json = item.Json();
  base::Status stored;
  {
    // Held from reading the count to raising it, so that two threads cannot store under the same
    // number.
    std::lock_guard order(addMutex_);
    const std::int64_t number = count_.load();
    stored = Store().Update([&](kv::Tx& tx) -> base::Status {
      auto bucket = tx.CreateBucketIfNotExists(category);
      if (!bucket) return base::Fail(bucket.error());
      return bucket->Put(RecordKey(static_cast<std::uint32_t>(number)), json);
    });
    // The count moves only after a successful write: if storing number 3 fails, the next fault is
    // tried under 3 again.
    if (stored) count_.store(number + 1);
  }
  std::shared_ptr<logger::VornLogger> log;
  {
    // Copying the pointer keeps the logger alive if SetLogger replaces it meanwhile, and lets the
    // logging run without the lock.
    std::lock_guard lock(mutex_);
    log = logger_;
  }
  if (log) {
    log->Logger().Error("", {{"message", message}, {"category", category}, {"code", static_cast<std::int32_t>(code)}});
    // The second bracket holds the fault code here, whereas Print puts the record number there.
    PrintRecord(category, code, message);
  }
  return stored;
}

// Prints each record's stored JSON as it stands, without parsing it; keys that are not 4 bytes
// long are skipped.
base::Status NGObject::Print() const {
  return Store().View([](kv::Tx& tx) -> base::Status {
    return tx.ForEach([](std::string_view name, kv::Bucket& bucket) -> base::Status {
      if (!name.starts_with("NG_")) return base::Ok();
      return bucket.ForEach([&](std::string_view key, std::string_view value) {
        if (auto number = RecordNumber(key)) PrintRecord(name, *number, value);
      });
    });
  });
}

base::Result<List> NGObject::Load() const {
  auto store = kv::Open(path_, kStoreMode);
  if (!store) return base::Fail(store.error());
  List list;
  auto s = store->View([&](kv::Tx& tx) -> base::Status {
    return tx.ForEach([&](std::string_view name, kv::Bucket& bucket) -> base::Status {
      return bucket.ForEach([&](std::string_view key, std::string_view value) {
        auto number = RecordNumber(key);
        if (!number) return;
        auto item = Item::FromJson(value);
        if (!item) return;
        // The stored JSON has no number, so it is restored from the record's key.
        item->key = *number;
        list.Items[std::string(name)].push_back(std::move(*item));
      });
    });
  });
  // Closed before either result is looked at, so a failed read does not leave the handle open. The
  // read error takes precedence over the close error.
  auto closed = store->Close();
  if (!s) return base::Fail(s.error());
  if (!closed) return base::Fail(closed.error());
  return list;
}

std::shared_ptr<NGObject> New(const std::string& root) {
  (void)platform::MakeFolders(root, kFolderMode);
  const base::Time now = base::Now();
  const std::string day = platform::JoinPath({root, DayName(now)});
  if (!platform::MakeFolders(day, kFolderMode)) return nullptr;
  std::string code = NewCode();
  const std::string path = platform::JoinPath({day, code + ".ng"});
  // The path has to be built before this, because code is moved away here.
  return std::make_shared<NGObject>(std::move(code), base::FormatRFC3339(now), path);
}

void SetActive(std::shared_ptr<NGObject> object) {
  std::lock_guard lock(activeMutex);
  activeObject = std::move(object);
}

// The returned copy keeps the object alive for the caller even if SetActive replaces it meanwhile.
std::shared_ptr<NGObject> Active() {
  std::lock_guard lock(activeMutex);
  return activeObject;
}

base::Status Open() {
  auto a = Active();
  if (!a) return base::Fail(NoObject());
  return a->Open();
}

base::Status Close() {
  auto a = Active();
  if (!a) return base::Ok();
  return a->Close();
}

base::Status Print() {
  auto a = Active();
  if (!a) return base::Fail(NoObject());
  return a->Print();
}

base::Status Add(std::string_view category, NGTYPE code, std::string_view group, std::string_view message) {
  // Comes before the lookup of the active object, so the peer gets the line even when there is
  // none and the call fails.
  if (auto peer = GetClient()) peer->SendChannel().Send("error@" + std::string(message));
  auto a = Active();
  if (!a) return base::Fail(NoObject());
  return a->Add(category, code, group, message);
}

base::Result<List> recent::Load() const {
  auto a = Active();
  if (!a) return base::Fail(NoObject());
  return a->Load();
}

}  // namespace vorn::ng
