/*
 * Renders the configuration, variables, reports and event links as text and replaces a project
 * file with the result. Each Save builds its complete text in memory before WriteFile touches the
 * disk. WriteFile then settles the permission bits and chooses between the path-based and the
 * folder-based replacement. Event and report lists share one line builder, which writes linked
 * entries by ID alone.
 */
#include "helper/hsms/defined/gem_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "packagemanager/project_files.hpp"

namespace vorn::defined {
namespace {

// Folders and files of a project are never made world-writable.
constexpr mode_t kFileMode = 0644;

// Written beside the file and renamed over it, so a write cut short (a full disk, a process that
// ends) never leaves a part of the file in its place. A file rewritten keeps its permissions; a link
// in place of the file is refused.
base::Status WriteFile(const GemFile& file, std::string_view content) {
  // AT_SYMLINK_NOFOLLOW makes this describe a link itself; without it the link test below would
  // see the target and never match.
  struct stat st {};
  const bool exists = ::fstatat(file.dirFd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(st.st_mode)) return base::Fail(base::SystemError("open", file.shown, ELOOP));
  // The mask drops the file type bits and keeps the permission, set-ID and sticky bits: 0100640
  // becomes 0640.
  const unsigned mode = exists ? (st.st_mode & 07777) : kFileMode;
  if (file.dirFd == AT_FDCWD) return packagemanager::ReplaceFile(file.name, content, mode);
  return packagemanager::ReplaceFileAt(file.dirFd, file.name, file.shown, content, mode);
}

// Gives a nameless format a word of its own, so the third column of a value line is not left
// blank.
std::string FormatText(FormatCode code) {
  const std::string_view name = FormatName(code);
  return name.empty() ? std::string("UNKNOWN") : std::string(name);
}

// The caller's idOf picks the number from each linked entry, so one template serves reports and
// variables. Default report 2 becomes "2 Control State = 3,16,1 " and a newline; with nothing
// linked, the text after "=" is just two spaces.
template <class Item, class Ids>
std::string LinkLine(std::uint16_t id, const std::string& name, const std::vector<Item>& linked, Ids idOf) {
  std::string ids;
  for (std::size_t i = 0; i < linked.size(); ++i) {
    if (i > 0) ids += ',';
    ids += fmt::format("{}", idOf(linked[i]));
  }
  return fmt::format("{} {} = {} \n", id, name, ids);
}

}  // namespace

std::string CategoryName(ValueCategory category) {
  switch (category) {
    case SV: return "SV";
    case DVVAL: return "DVVAL";
    case ECV: return "ECV";
  }
  // Reached for a byte outside the three enumerators, such as 0 or 4.
  return fmt::format("{}", static_cast<unsigned>(category));
}

// Each line has the key=value shape that Load splits, with keys spelled as in its tables.
base::Status Save(const GemFile& file, const GemConfig& c) {
  std::string out;
  out += fmt::format("Listen={}\n", c.Listen);
  out += fmt::format("T1={}\nT2={}\nT3={}\nT4={}\nT5={}\nT6={}\nT7={}\nT8={}\n", c.T1, c.T2, c.T3, c.T4, c.T5, c.T6,
                     c.T7, c.T8);
  out += fmt::format("LogFileExt={}\n", c.LogFileExt);
  out += fmt::format("LogDir={}\n", c.LogDir);
  out += fmt::format("LogRetentionDay={}\n", c.LogRetentionDay);
  out += fmt::format("LogRotationHour={}\n", c.LogRotationHour);
  return WriteFile(file, out);
}

base::Status Save(const GemFile& file, const CEIDConfig& config) {
  std::string out;
  for (const CEID& ce : config.Items) {
    out += LinkLine(ce.ID, ce.Name, ce.Item, [](const Report& r) { return r.ID; });
  }
  return WriteFile(file, out);
}

base::Status Save(const GemFile& file, const RIDConfig& config) {
  std::string out;
  for (const Report& r : config.Items) {
    out += LinkLine(r.ID, r.Name, r.Items, [](const defined::Value& v) { return v.ID; });
  }
  return WriteFile(file, out);
}

// Takes the list by non-const reference because GetItems is not const; the items are only read. An
// item's current Value is not part of its line.
base::Status Save(const GemFile& file, HasItems& config) {
  std::string out;
  for (const defined::Value& v : config.GetItems()) {
    out += fmt::format("{} {} {} {} {}\n", v.ID, v.Key, FormatText(v.DataType), CategoryName(v.Categories),
                       v.Description);
  }
  return WriteFile(file, out);
}

// Copies the standard variables defined in another source file, so call it only once those are
// initialised; a global object's constructor elsewhere could run before them.
RIDConfig NewRIDConfig() {
  auto report = [](std::uint16_t id, std::string name, std::vector<defined::Value> items) {
    return Report{id, std::move(name), std::move(items)};
  };
  return RIDConfig{{
      report(1, "Clock", {SV_CLOCK}),
      report(2, "Control State", {SV_CONTROLSTATE, SV_PREVIOUSCONTROLSTATE, SV_CLOCK}),
      report(3, "ECID", {DVVAL_CHANGEDECID}),
      report(4, "Alarm", {DVVAL_ALCD}),
      report(5, "Limit", {DVVAL_ALARMID, DVVAL_ALCD, SV_PROCESSSTATE}),
      report(6, "PPChange", {DVVAL_PPCHANGENAME, DVVAL_PPCHANGESTATUS}),
      report(7, "Material In-Out", {DVVAL_PORTID}),
      report(8, "Spool",
             {SV_SPOOLCOUNTACTUAL, SV_SPOOLCOUNTOTAL, SV_SPOOLFULL, SV_SPOOLSTATUS, SV_SPOOLFULLTIME,
              SV_SPOOLSTARTTIME}),
      report(9, "Process State", {SV_PROCESSSTATE, SV_PREVIOUSPROCESSSTATE}),
  }};
}

}  // namespace vorn::defined
