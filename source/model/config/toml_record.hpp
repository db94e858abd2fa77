#pragma once
// TOML for configuration records. A record lists its fields, in declared order, with
//
//   template <class V> void TomlFields(V& v) {
//     v.Field("bindip", Host);
//     v.Field("LogExpiration", LogExpiration, "log expiration days");  // with a comment line
//   }
//
// Field types: std::string, bool, std::int64_t, std::vector<std::string>, records, and
// std::vector of records (arrays of tables). Fields that are not listed are not stored.
//
// Save writes the record as TOML (our own writer: each table's plain keys first, then its tables
// and arrays of tables; a comment is written as "# <text>" on the line above its key or header;
// an empty array of tables is written as "key = []"). Load reads TOML into a record: keys present
// in the file replace fields (a table merges into its record, an array replaces the whole list),
// fields without a key keep their values, unknown keys are ignored. A syntax error or a value of
// another type is an error naming the file, line and column (and the key); the record then keeps
// every value it had.

#include <sys/types.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace vorn::config {

namespace detail {
struct FieldProbe {
  template <class T>
  void Field(std::string_view, T&, std::string_view = {}) {}
};
}  // namespace detail

template <class T>
concept TomlRecord = requires(T& t, detail::FieldProbe& p) { t.TomlFields(p); };

template <class T>
struct IsRecordList : std::false_type {};
template <TomlRecord T>
struct IsRecordList<std::vector<T>> : std::true_type {};

// ---- Writing ---------------------------------------------------------------------------------------

class TomlWriter {
 public:
  explicit TomlWriter(std::string& out) : out_(out) {}

  template <TomlRecord R>
  void Document(R& record) {
    Table(record);
  }

  template <class T>
  void Field(std::string_view key, T& value, std::string_view comment = {}) {
    if constexpr (TomlRecord<T>) {
      if (pass_ != Pass::kTables) return;
      const std::string saved = EnterPath(key);
      Header(comment, false);
      Table(value);
      path_ = saved;
    } else if constexpr (IsRecordList<T>::value) {
      if (value.empty()) {
        if (pass_ == Pass::kValues) EmptyArray(key, comment);
        return;
      }
      if (pass_ != Pass::kTables) return;
      const std::string saved = EnterPath(key);
      for (std::size_t i = 0; i < value.size(); ++i) {
        Header(i == 0 ? comment : std::string_view(), true);
        Table(value[i]);
      }
      path_ = saved;
    } else {
      if (pass_ == Pass::kValues) Plain(key, value, comment);
    }
  }

 private:
  enum class Pass { kValues, kTables };

  template <TomlRecord R>
  void Table(R& record) {
    const Pass saved = pass_;
    pass_ = Pass::kValues;
    record.TomlFields(*this);
    pass_ = Pass::kTables;
    record.TomlFields(*this);
    pass_ = saved;
  }

  // Appends the key to the dotted path and returns the old path.
  std::string EnterPath(std::string_view key);
  void Header(std::string_view comment, bool arrayOfTables);
  void EmptyArray(std::string_view key, std::string_view comment);
  void Plain(std::string_view key, const std::string& value, std::string_view comment);
  void Plain(std::string_view key, bool value, std::string_view comment);
  void Plain(std::string_view key, std::int64_t value, std::string_view comment);
  void Plain(std::string_view key, const std::vector<std::string>& value, std::string_view comment);
  void KeyLine(std::string_view key, std::string_view comment);

  std::string& out_;
  std::string path_;
  Pass pass_ = Pass::kValues;
};

// The TOML text of a record.
template <TomlRecord R>
std::string ToToml(const R& record) {
  std::string out;
  R copy = record;
  TomlWriter(out).Document(copy);
  return out;
}

// ---- Reading ---------------------------------------------------------------------------------------

// A parsed TOML document.
class TomlDocument {
 public:
  struct Impl;
  // Parses the text; `source` names it in errors ("<source>:<line>:<column>: <description>").
  static base::Result<TomlDocument> Parse(std::string_view text, std::string source);
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

class TomlReader {
 public:
  explicit TomlReader(const TomlDocument& doc);

  template <class T>
  void Field(std::string_view key, T& value, std::string_view = {}) {
    if (Failed()) return;
    const void* node = Find(key);
    if (!node) return;
    const std::string saved = EnterPath(key);
    Read(node, value);
    path_ = saved;
  }

  // The first type error, or Ok.
  base::Status Result() const;

 private:
  bool Failed() const { return error_.has_value(); }
  const void* Find(std::string_view key) const;
  std::string EnterPath(std::string_view key);

  template <TomlRecord R>
  void Read(const void* node, R& record) {
    if (!EnterTable(node)) return;
    const void* saved = table_;
    table_ = node;
    record.TomlFields(*this);
    table_ = saved;
  }
  template <TomlRecord R>
  void Read(const void* node, std::vector<R>& list) {
    auto size = ArraySize(node);
    if (!size) return;
    std::vector<R> out;
    out.reserve(*size);
    const std::string saved = path_;
    for (std::size_t i = 0; i < *size && !Failed(); ++i) {
      path_ = saved + "[" + std::to_string(i) + "]";
      R element{};
      Read(Element(node, i), element);
      out.push_back(std::move(element));
    }
    path_ = saved;
    if (!Failed()) list = std::move(out);
  }
  void Read(const void* node, std::string& value);
  void Read(const void* node, bool& value);
  void Read(const void* node, std::int64_t& value);
  void Read(const void* node, std::vector<std::string>& value);

  bool EnterTable(const void* node);
  std::optional<std::size_t> ArraySize(const void* node);
  const void* Element(const void* node, std::size_t i) const;
  void Mismatch(const void* node, std::string_view expected);

  TomlDocument doc_;
  const void* table_;
  std::string path_;
  std::optional<base::Error> error_;
};

// ---- Files -----------------------------------------------------------------------------------------

// Replaces `filename` with `text`: written to a new file beside it with the given mode, flushed,
// marked hidden when asked, then renamed over the old one, so readers see the old or the new file
// and never a part. A failed hidden mark is reported after the file is in place.
base::Status WriteConfigFile(const std::string& filename, std::string_view text, bool hidden, mode_t mode);

// As WriteConfigFile, but only while there is no `filename`: the new file is linked in place, so a
// file another writer made meanwhile is kept as it is. Where no hard link can be made, and over a
// link to no file, it is renamed in place. True when written, false when one was there.
base::Result<bool> CreateConfigFile(const std::string& filename, std::string_view text, bool hidden, mode_t mode);

// Opens `filename` for reading and writing, creating it empty (`mode` less the umask) when it is
// missing, and reads it whole (at most 16 MiB); the file is closed on every path.
base::Result<std::string> ReadConfigFile(const std::string& filename, mode_t mode = 0644);

// Encodes the record as TOML and writes it with WriteConfigFile.
template <TomlRecord R>
base::Status Save(const std::string& filename, const R& record, bool hidden, mode_t mode = 0644) {
  return WriteConfigFile(filename, ToToml(record), hidden, mode);
}

// Encodes the record as TOML and writes it with CreateConfigFile.
template <TomlRecord R>
base::Result<bool> SaveNew(const std::string& filename, const R& record, bool hidden, mode_t mode = 0644) {
  return CreateConfigFile(filename, ToToml(record), hidden, mode);
}

// Decodes TOML text into the record (see the top of this file).
template <TomlRecord R>
base::Status Decode(std::string_view text, const std::string& source, R& record) {
  auto doc = TomlDocument::Parse(text, source);
  if (!doc) return base::Fail(doc.error());
  R copy = record;
  TomlReader reader(*doc);
  copy.TomlFields(reader);
  if (auto s = reader.Result(); !s) return s;
  record = std::move(copy);
  return base::Ok();
}

// Reads the file with ReadConfigFile and decodes it into the record. A missing file is created empty
// (with `mode`) and decodes nothing.
template <TomlRecord R>
base::Status Load(const std::string& filename, R& record, mode_t mode = 0644) {
  auto text = ReadConfigFile(filename, mode);
  if (!text) return base::Fail(text.error());
  return Decode(*text, filename, record);
}

}  // namespace vorn::config
