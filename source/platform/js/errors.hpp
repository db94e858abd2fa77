#pragma once
// Fixed error values of the script engine, compared with base::Error::Is (also when wrapped).

#include "base/error.hpp"

namespace vorn::js {

// Interrupt() stopped the script.
inline constexpr base::ErrorIdentity ErrInterrupted{"script interrupted"};
// The script ran longer than its run's time-out.
inline constexpr base::ErrorIdentity ErrDeadline{"script deadline exceeded"};
// The script's memory grew beyond the engine's limit.
inline constexpr base::ErrorIdentity ErrMemoryLimit{"script memory limit exceeded"};
// The script threw (syntax errors included); the text holds the place and the message.
inline constexpr base::ErrorIdentity ErrScript{"script error"};
// The completion value (or a part of it) has no plain form.
inline constexpr base::ErrorIdentity ErrUnsupportedValue{"unsupported script value"};
// The engine could not be set up, or was used after a failure.
inline constexpr base::ErrorIdentity ErrEngine{"script engine failure"};

}  // namespace vorn::js
