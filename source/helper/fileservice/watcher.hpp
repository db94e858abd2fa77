#pragma once
// The folder watcher of the sync option. It keeps the last known bytes of every file below a folder
// in the snapshot store <root>/.fd (bucket "files", key = the file's path as the notifier reports
// it: the root's cleaned path joined with the path below it) and turns each write into the runs of
// text inserted into and deleted from the file (text_diff.hpp).
//
// One watcher runs at a time, on a task of its own; the handlers run on that task, one event at a
// time. A creation anywhere in a watched folder restarts it: the notifier and the store close, the
// store file is deleted, and the tree is watched and snapshotted again, so new folders are watched
// and new files snapshotted only through a restart. Removal calls `remove` (the snapshot keeps the
// file's entry); renames and attribute changes are ignored. Writes to the store's own files (any
// path ending in ".fd" or ".fd.lock") are ignored and those files are never snapshotted.
//
// Failures go to `err`: a store that cannot be opened or a notifier that cannot be made (then
// nothing is watched), a folder that cannot be watched (the folders walked before it stay watched,
// those after it are not), a written file that cannot be read (its snapshot stays), a failed snapshot
// transaction, a notifier error.

#include <functional>
#include <string>

#include "base/error.hpp"
#include "platform/kv/store.hpp"

namespace vorn::fileservice {

using RemoveFileHandler = std::function<void(const std::string& path)>;
using InsertHandler = std::function<void(const std::string& path, const std::string& text)>;
using DelHandler = std::function<void(const std::string& path, const std::string& text)>;
using ErrHandler = std::function<void(const base::Error& error)>;

// The snapshot store's file name and bucket.
inline constexpr std::string_view kSnapshotFile = ".fd";
inline constexpr std::string_view kSnapshotBucket = "files";

// Opens the snapshot store, scans the folder on the calling task and starts the watcher task. A
// watcher already running is stopped first. Empty handlers are skipped.
void Watcher(const std::string& root, RemoveFileHandler remove, InsertHandler insert, DelHandler del, ErrHandler err);

// Makes a new notifier the process-wide one, watches every folder below `root` (root included; a
// folder that cannot be watched ends the walk there) and snapshots every file into `store`, each in
// an update transaction of its own, printing "[READ]" and the path for each. Files that cannot be
// read are left out silently. The error when no notifier can be made (nothing is watched then).
// A watcher task running on another thread is stopped first.
base::Status NewWatcher(const kv::Store& store, const std::string& root);

// Ends the running watcher task, if any, and closes its notifier and store. Called from a handler,
// the task ends once that handler returns.
void StopWatcher();

// True while a watcher task runs.
bool WatcherRunning();

}  // namespace vorn::fileservice
