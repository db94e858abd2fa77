#pragma once
// Fixed error values of the key-value store, compared with base::Error::Is (also when wrapped).

#include "base/error.hpp"

namespace vorn::kv {

// Another process held the file for longer than the lock time-out.
inline constexpr base::ErrorIdentity ErrTimeout{"timeout"};
// The handle was closed (or never opened).
inline constexpr base::ErrorIdentity ErrDatabaseNotOpen{"database not open"};
// An update on a handle opened read-only.
inline constexpr base::ErrorIdentity ErrDatabaseReadOnly{"database is in read-only mode"};
// A read-write open of a file this process holds read-only.
inline constexpr base::ErrorIdentity ErrOpenReadOnly{"database is open read-only in this process"};
// The file exists but holds no store (another format, an empty file opened read-only, truncated).
inline constexpr base::ErrorIdentity ErrNotStore{"not a store file"};
// The file's records do not follow the store's layout.
inline constexpr base::ErrorIdentity ErrCorrupt{"store file is corrupt"};
// A change inside a read-only transaction.
inline constexpr base::ErrorIdentity ErrTxNotWritable{"tx not writable"};
// A cursor used after its transaction ended.
inline constexpr base::ErrorIdentity ErrTxClosed{"tx closed"};
// A transaction begun (or the handle closed) inside a transaction of the same thread that would wait
// for itself: an update inside any transaction, a view inside an update, a close inside either.
inline constexpr base::ErrorIdentity ErrTxInProgress{"transaction already open in this thread"};
inline constexpr base::ErrorIdentity ErrBucketNotFound{"bucket not found"};
inline constexpr base::ErrorIdentity ErrBucketExists{"bucket already exists"};
inline constexpr base::ErrorIdentity ErrBucketNameRequired{"bucket name required"};
inline constexpr base::ErrorIdentity ErrKeyRequired{"key required"};
inline constexpr base::ErrorIdentity ErrKeyTooLarge{"key too large"};
inline constexpr base::ErrorIdentity ErrValueTooLarge{"value too large"};
// A value operation on a nested bucket's name, or a bucket operation on a value's key.
inline constexpr base::ErrorIdentity ErrIncompatibleValue{"incompatible value"};

}  // namespace vorn::kv
