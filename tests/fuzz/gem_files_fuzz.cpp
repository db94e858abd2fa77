// Fuzz target of the GEM project files that a user edits and the engine start-up reads back. The
// first input byte picks the reader; the rest is the file's text:
// - even: ".gem" key=value lines read into a configuration. Its texts are trimmed, never empty and
//   hold no "=" and no line end; GetIPAndPort splits Listen at its one ":" or gives two empty texts;
//   the file that Save writes for the record reads back into the same values (the fields Save
//   writes, the others keep their defaults; a text left empty by a value of white space is written
//   as an empty value, which is no value, so it reads back as the default).
// - odd: ".sv" status-variable lines. Every entry has a name and a type without white space, the
//   format code of its type, and an ID only when the line starts with a decimal number; no more
//   entries than lines. The value lines that Save writes for the entries read back into the same
//   IDs, names and the types of the written format names.
// Nothing else may happen (no crash, leak or undefined behaviour).

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/fileservice/file_ops.hpp"
#include "helper/hsms/active_dial.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/defined/gem_files.hpp"
#include "helper/hsms/sv_list.hpp"
#include "helper/logger/logger.hpp"
#include "require.hpp"

// The application log's error lines ("Unknown key ...") go nowhere: printed, they would slow the
// run down to the console's pace.
namespace vorn::logger::detail {
void WriteErrorEntry(std::string_view, bool) {}
}  // namespace vorn::logger::detail

namespace {

using namespace vorn;

// One file in a folder of the target's own, rewritten by every Save and removed at exit. Save
// flushes the file to disk, so the folder is in memory where the machine has /dev/shm.
std::string folder;
const std::string& SavedPath() {
  static const std::string path = [] {
    std::string name = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/vorn-gem-fuzz-XXXXXX");
    Require(::mkdtemp(name.data()) != nullptr, "temporary folder made");
    folder = name;
    std::atexit([] {
      ::unlink((folder + "/file").c_str());
      ::rmdir(folder.c_str());
    });
    return name + "/file";
  }();
  return path;
}

std::string ReadSaved() {
  auto text = fileservice::ReadRegularFile(SavedPath());
  Require(text.has_value(), "saved file read back");
  return *text;
}

bool HasSpace(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto rune = base::DecodeRune(text.substr(i));
    if (base::IsSpace(rune.rune)) return true;
    i += rune.size;
  }
  return false;
}

void CheckText(const std::string& text) {
  Require(text.find('=') == std::string::npos, "a read text holds no =");
  Require(text.find('\n') == std::string::npos, "a read text holds no line feed");
  Require(base::TrimSpace(text) == text, "a read text is trimmed");
}

void CheckGem(std::string_view text) {
  defined::GemConfig config;
  const defined::GemConfig defaults;
  defined::Load(text, config);
  for (const std::string* field : {&config.Mode, &config.Listen, &config.LogFileExt, &config.LogDir}) CheckText(*field);

  const auto [ip, port] = config.GetIPAndPort();
  const std::size_t colons = static_cast<std::size_t>(std::count(config.Listen.begin(), config.Listen.end(), ':'));
  if (colons == 1) {
    Require(ip + ":" + port == config.Listen, "Listen split at its one colon");
  } else {
    Require(ip.empty() && port.empty(), "Listen without exactly one colon gives no parts");
  }

  // The port as the engine start-up takes it: after the first colon, up to a second one. Only a
  // number outside the TCP range (a sign allowed) is refused before dialling.
  if (const std::size_t colon = config.Listen.find(':'); colon != std::string::npos) {
    const std::string_view listen(config.Listen);
    const std::size_t second = listen.find(':', colon + 1);
    const std::string_view portText =
        listen.substr(colon + 1, second == std::string_view::npos ? std::string_view::npos : second - colon - 1);
    const bool negative = portText.starts_with('-');
    const std::string_view number = negative || portText.starts_with('+') ? portText.substr(1) : portText;
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    const auto value = base::ParseUint(number, 10, 16);
    const bool outside = digits && (value.err == base::NumError::outOfRange || (negative && value.value != 0));
    const auto refused = hsms::PortOutOfRange(portText, listen);
    Require(refused.has_value() == outside, "only a port number below 0 or above 65535 is out of range");
    if (refused) Require(refused->Text().find(config.Listen) != std::string::npos, "the refusal names the address");
  }

  Require(defined::Save(SavedPath(), config).has_value(), "the configuration saved");
  defined::GemConfig back;
  defined::Load(ReadSaved(), back);
  defined::GemConfig expected = defaults;
  auto orDefault = [](const std::string& read, const std::string& fallback) { return read.empty() ? fallback : read; };
  expected.Listen = orDefault(config.Listen, defaults.Listen);
  expected.T1 = config.T1;
  expected.T2 = config.T2;
  expected.T3 = config.T3;
  expected.T4 = config.T4;
  expected.T5 = config.T5;
  expected.T6 = config.T6;
  expected.T7 = config.T7;
  expected.T8 = config.T8;
  expected.LogFileExt = orDefault(config.LogFileExt, defaults.LogFileExt);
  expected.LogDir = orDefault(config.LogDir, defaults.LogDir);
  expected.LogRetentionDay = config.LogRetentionDay;
  expected.LogRotationHour = config.LogRotationHour;
  Require(back == expected, "a saved configuration reads back the same");
}

void CheckSv(std::string_view text) {
  const auto entries = hsms::ParseValueToSVIDs(text);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  Require(entries.size() <= lines, "at most one entry a line");
  std::vector<defined::Value> values;
  for (const hsms::ParsedSVID& e : entries) {
    Require(!e.Name.empty() && !e.RawType.empty(), "an entry has a name and a type");
    Require(!HasSpace(e.Name) && !HasSpace(e.RawType), "names and types hold no white space");
    Require(e.DataType == hsms::mapRawTypeToFormatCode(e.RawType), "the format code of the type");
    Require(e.ID == 0 || text.find(std::to_string(e.ID)) != std::string_view::npos, "an ID is one written");
    values.push_back(defined::Value{e.ID, e.Name, e.DataType, defined::SV, "d", {}});
  }

  defined::SVConfig list(values);
  Require(defined::Save(SavedPath(), list).has_value(), "the list saved");
  const auto back = hsms::ParseValueToSVIDs(ReadSaved());
  Require(back.size() == entries.size(), "every saved line reads back");
  for (std::size_t i = 0; i < back.size(); ++i) {
    Require(back[i].ID == entries[i].ID, "a saved ID reads back");
    Require(back[i].Name == entries[i].Name, "a saved name reads back");
    const std::string written(defined::FormatName(entries[i].DataType));
    Require(back[i].RawType == written, "the written format name reads back");
    Require(back[i].DataType == hsms::mapRawTypeToFormatCode(written), "the written type's code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    CheckGem(rest);
  } else {
    CheckSv(rest);
  }
  return 0;
}
